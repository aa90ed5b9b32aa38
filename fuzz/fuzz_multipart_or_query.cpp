// Fuzzes the query-string encoder and the multipart body stream.
//
// The first byte picks the target. Query: the input becomes a nested dictionary whose keys and
// values are slices of the input; the encoded query must hold only unreserved characters and
// well-formed "%XX" escapes. Multipart: the input becomes form fields and data parts read back
// with varying read sizes and packet sizes; the bytes must match the declared content length and
// a second read of a copy.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "netclient/multipart.h"
#include "netclient/query_string.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  std::string slice() {
    std::size_t n = byte() % 24;
    std::string out;
    while (n-- && pos < size) out += static_cast<char>(data[pos++]);
    return out;
  }
  bool done() const { return pos >= size; }
};

bool allowedQueryByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == '?' || c == '=' || c == '&' || c == '%';
}

ns::Id value(Reader& r, int depth) {
  switch (depth < 3 ? r.byte() % 6 : r.byte() % 3) {
    case 0: return ns::str(r.slice());
    case 1: return ns::num(static_cast<signed char>(r.byte()));
    case 2: return ns::Null::null();
    case 3: {
      auto a = ns::MutableArray::create();
      for (int n = r.byte() % 4; n > 0; --n) a->addObject(value(r, depth + 1));
      return a;
    }
    case 4: {
      auto s = ns::MutableSet::create();
      for (int n = r.byte() % 4; n > 0; --n) s->addObject(ns::str(r.slice()));
      return s;
    }
    default: {
      auto d = ns::MutableDictionary::create();
      for (int n = r.byte() % 4; n > 0; --n) d->setObject(value(r, depth + 1), r.slice());
      return d;
    }
  }
}

void fuzzQuery(Reader& r) {
  auto params = ns::MutableDictionary::create();
  while (!r.done()) params->setObject(value(r, 0), r.slice());
  std::string query = netclient::VTQueryStringWithParameters(params);
  for (std::size_t i = 0; i < query.size(); ++i) {
    auto c = static_cast<unsigned char>(query[i]);
    if (!allowedQueryByte(c)) std::abort();
    if (c == '%' && (i + 2 >= query.size() || !std::isxdigit(static_cast<unsigned char>(query[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(query[i + 2]))))
      std::abort();
  }
}

std::string readAll(net::InputStream& stream, Reader& sizes) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  stream.open();
  while (stream.streamStatus() == net::StreamStatus::Open) {
    std::size_t want = sizes.size ? 1 + sizes.byte() % buf.size() : buf.size();
    long n = stream.read(buf.data(), want);
    if (n < 0 || static_cast<std::size_t>(n) > want) std::abort();
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n));
  }
  return out;
}

void fuzzMultipart(Reader& r) {
  netclient::VTStreamingMultipartFormData form(nullptr, 4);
  int parts = r.byte() % 8;
  for (int i = 0; i < parts; ++i) {
    switch (r.byte() % 3) {
      case 0: form.appendPartWithFormData(ns::Data::fromString(r.slice()), r.slice()); break;
      case 1:
        form.appendPartWithFileData(ns::Data::fromString(r.slice()), r.slice(), r.slice(), "application/x");
        break;
      default: form.appendPartWithHeaders({{r.slice(), r.slice()}}, ns::Data::fromString(r.slice())); break;
    }
  }
  if (r.byte() & 1) form.throttleBandwidthWithPacketSize(1 + r.byte(), 0);
  auto request = form.requestByFinalizingMultipartFormData();
  auto stream = form.bodyStream();
  auto copy = stream->copyStream();
  std::string first = readAll(*stream, r);
  if (stream->streamStatus() != net::StreamStatus::AtEnd) std::abort();
  if (first.size() != stream->contentLength()) std::abort();
  if (!copy) std::abort();
  Reader big{nullptr, 0};
  if (readAll(*copy, big) != first) std::abort();
  (void)request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  if (r.byte() & 1) fuzzMultipart(r);
  else fuzzQuery(r);
  return 0;
}
