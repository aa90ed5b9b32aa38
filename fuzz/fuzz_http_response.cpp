// Response heads as the socket and URL clients meet them. The first input byte picks the chunk
// size and the header cap of the end-of-header finder; the rest is the response.
//  - HttpResponseHeader::parse refuses the block or gives a status of three digits and fields
//    with token names and trimmed values free of LF and NUL, each found again by name.
//  - HttpHeaderAccumulator, fed in chunks, never takes more than offered, never holds more than
//    its cap, and on completion holds exactly the input up to the first CR LF CR LF.
//  - HTTPURLResponse reads Content-Type (type and charset) and Content-Length from the fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/values.h"
#include "net/http_message.hpp"
#include "net/url_response.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool hasOuterSpace(std::string_view s) {
  return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
}

void checkParse(std::string_view text, std::vector<net::HTTPURLResponse::HeaderField>& fields, long& status) {
  auto head = net::HttpResponseHeader::parse(text);
  if (!head) return;
  require(head->statusCode >= 100 && head->statusCode <= 999);
  require(head->versionMajor >= 0 && head->versionMajor <= 9 && head->versionMinor >= 0 && head->versionMinor <= 9);
  require(head->reasonPhrase.find('\n') == std::string::npos);
  for (const auto& [name, value] : head->headers.fields()) {
    require(net::isValidFieldName(name));
    require(value.find('\n') == std::string::npos);
    require(value.find('\0') == std::string::npos);
    require(!hasOuterSpace(value));
    const std::string* found = head->headers.get(name);
    require(found != nullptr);
    fields.emplace_back(name, value);
  }
  status = head->statusCode;
}

void checkAccumulator(std::string_view text, std::size_t chunk, std::size_t cap) {
  using Status = net::HttpHeaderAccumulator::Status;
  net::HttpHeaderAccumulator acc(cap);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  Status status = Status::NeedMore;
  while (at < text.size() && status == Status::NeedMore) {
    std::size_t n = chunk < text.size() - at ? chunk : text.size() - at;
    std::size_t consumed = 99999;
    status = acc.feed(bytes + at, n, consumed);
    require(consumed <= n);
    require(acc.header().size() <= cap);
    if (status == Status::NeedMore) require(consumed == n);
    at += consumed;
    require(acc.header() == text.substr(0, at));
  }
  std::size_t end = text.find("\r\n\r\n");
  if (status == Status::Complete) {
    require(end != std::string_view::npos && acc.header().size() == end + 4);
  } else if (status == Status::TooLarge) {
    require(acc.header().size() == cap && (end == std::string_view::npos || end + 4 > cap));
  } else {
    require(at == text.size() && (end == std::string_view::npos || end + 4 > text.size()));
  }
  if (status != Status::NeedMore) {
    std::size_t consumed = 99999;
    require(acc.feed(bytes, text.size(), consumed) == status && consumed == 0);
  }
}

// Field lines split at the first colon, as the URL loader's header callback splits them.
std::vector<net::HTTPURLResponse::HeaderField> rawFields(std::string_view text) {
  std::vector<net::HTTPURLResponse::HeaderField> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) out.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return out;
}

void checkURLResponse(std::vector<net::HTTPURLResponse::HeaderField> fields, long status) {
  static const auto url = ns::URL::withString("https://example.test/files/report.txt");
  auto response = net::HTTPURLResponse::create(url, status, fields);
  require(response != nullptr);
  require(response->expectedContentLength() >= -1);
  const std::string& mime = response->MIMEType();
  require(mime.find(';') == std::string::npos && !hasOuterSpace(mime));
  for (char c : mime) require(!(c >= 'A' && c <= 'Z'));
  for (char c : response->textEncodingName()) require(!(c >= 'A' && c <= 'Z'));
  for (const auto& [name, value] : fields) require(response->valueForHTTPHeaderField(name).has_value());
  auto dict = response->headerDictionary();
  require(dict && dict->count() <= fields.size());
  require(response->suggestedFilename() == "report.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + (data[0] & 31);
  std::size_t cap = std::size_t{16} << (data[0] >> 5);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<net::HTTPURLResponse::HeaderField> fields;
  long status = 200;
  checkParse(text, fields, status);
  checkAccumulator(text, chunk, cap);
  checkURLResponse(std::move(fields), status);
  checkURLResponse(rawFields(text), 200);
  return 0;
}
