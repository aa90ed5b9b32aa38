/*
 * Tests the multipart form builder, its body stream and parts, and the serializer calls that wrap
 * them. Requests come from VTHTTPRequestSerializer or from a VTStreamingMultipartFormData built
 * directly. Once requestByFinalizingMultipartFormData has run, the body stream is drained and
 * checked against an exact wire layout, counted lengths, or what an external Python script parses
 * back. ScriptedStream scripts read-side failures and TrickleWriter scripts short or stalled
 * writes. Throttling runs on a manual clock, and writing the body to a file completes through the
 * dispatch main loop.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dispatch/dispatch.h"
#include "foundation/json.h"
#include "net/url_error.h"
#include "netclient/multipart.h"
#include "netclient/request_serializer.h"
#include "test_support.h"

#include "../src/body_copy.h"

using namespace netclient;

namespace {

ns::Ref<ns::Dictionary> dict(std::initializer_list<std::pair<std::string, ns::Id>> e) {
  return ns::Dictionary::create(e);
}

// Yields null when the request has no body stream or its stream is not a VTMultipartBodyStream,
// because dynamic_pointer_cast returns null on a failed cast.
ns::Ref<VTMultipartBodyStream> streamOf(const ns::Ref<net::MutableURLRequest>& r) {
  return std::dynamic_pointer_cast<VTMultipartBodyStream>(r->HTTPBodyStream());
}

// Returns everything after "boundary=" (9 characters, hence eq + 9) up to the end of the header.
// It returns an empty string if the Content-Type header is absent or has no boundary parameter.
std::string boundaryOf(const ns::Ref<net::MutableURLRequest>& r) {
  auto type = r->valueForHTTPHeaderField("Content-Type").value_or("");
  auto eq = type.find("boundary=");
  return eq == std::string::npos ? "" : type.substr(eq + 9);
}

// A stream that yields `bytes` and then fails, or ends early, as told.
class ScriptedStream : public net::InputStream {
 public:
  ScriptedStream(std::string bytes, bool failAtEnd) : bytes_(std::move(bytes)), failAtEnd_(failAtEnd) {}
  void open() override { status_ = net::StreamStatus::Open; }
  void close() override { status_ = net::StreamStatus::Closed; }
  // Copies at most max bytes from the current offset. Once every byte has been served, the stream
  // either fails with -1 and Error status, or returns 0 with AtEnd, as set by failAtEnd. With 10
  // bytes and 7-byte reads it returns 7, then 3, then -1 or 0.
  long read(std::uint8_t* buf, std::size_t max) override {
    if (offset_ == bytes_.size()) {
      if (failAtEnd_) {
        status_ = net::StreamStatus::Error;
        return -1;
      }
      status_ = net::StreamStatus::AtEnd;
      return 0;
    }
    std::size_t n = std::min(max, bytes_.size() - offset_);
    std::memcpy(buf, bytes_.data() + offset_, n);
    offset_ += n;
    return static_cast<long>(n);
  }
  // Stays true only while Open, so it turns false as soon as read hits the end or the failure.
  bool hasBytesAvailable() const override { return status_ == net::StreamStatus::Open; }
  net::StreamStatus streamStatus() const override { return status_; }
  // Code 42 is what the failure test looks for to prove the part's own error reaches the body
  // stream.
  ns::Ref<ns::Error> streamError() const override {
    return status_ == net::StreamStatus::Error ? ns::Error::withDescription("test.stream", 42, "read failed") : nullptr;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  bool failAtEnd_;
  net::StreamStatus status_ = net::StreamStatus::NotOpen;
};

struct ParsedPart {
  std::string name, filename, type, bytes;
};

// Writes the body to a temporary file and runs parse_multipart.py with the Content-Type and that
// path. It expects a JSON dictionary whose "defects" array is empty and whose "parts" array holds
// name, filename, content_type and hex for each part. It throws if the output is not a dictionary.
std::vector<ParsedPart> parseWithPython(const std::string& contentType, const std::string& body) {
  testsupport::TempFolder dir;
  nctest::writeFile(dir.file("body"), body);
  auto out = ns::cast<ns::Dictionary>(ns::json::parse(nctest::runPython("parse_multipart.py",
                                                                        {contentType, dir.file("body")})));
  if (!out) throw std::runtime_error("bad parser output");
  EXPECT_EQ(ns::cast<ns::Array>(out->objectForKey("defects"))->count(), 0u) << out->description();
  std::vector<ParsedPart> parts;
  for (const auto& item : *ns::cast<ns::Array>(out->objectForKey("parts"))) {
    auto d = ns::cast<ns::Dictionary>(item);
    auto text = [&](const char* k) {
      auto v = d->objectForKey(k);
      return ns::cast<ns::String>(v) ? ns::cast<ns::String>(v)->utf8() : std::string("<none>");
    };
    std::string hex = text("hex"), raw;
    // Turns each pair of hex digits into one byte. An odd trailing digit is dropped because the
    // loop needs i + 1 < size.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    parts.push_back({text("name"), text("filename"), text("content_type"), raw});
  }
  return parts;
}

}  // namespace

TEST(Multipart, OneFieldGivesExactlyTheWireLayout) {
  auto s = VTHTTPRequestSerializer::serializer();
  // The number 1 goes out as the text "1" in the part body, as the expected layout below shows.
  auto r = s->multipartFormRequestWithMethod("POST", "http://h/up", dict({{"a", ns::num(1)}}), nullptr, nullptr);
  ASSERT_TRUE(r);
  std::string b = boundaryOf(r);
  ASSERT_EQ(b.size(), 25u);
  // rfind with start position 0 matches only at the very beginning, so this checks that
  // "Boundary+" is a prefix.
  EXPECT_EQ(b.rfind("Boundary+", 0), 0u);
  std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b + "--\r\n";
  std::string body = nctest::drain(*streamOf(r));
  EXPECT_EQ(body, expected);
  // Content-Length has to equal the bytes the stream actually yields, so the declared length and
  // the wire bytes agree.
  EXPECT_EQ(r->valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(r->valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + b);
}

TEST(Multipart, PythonEmailParserReadsBackNamesFilesAndBytes) {
  testsupport::TempFolder dir;
  std::string fileBytes;
  // 70000 bytes, many times the 10-byte reads used to drain the body below, so the file part is
  // served across many reads.
  for (int i = 0; i < 70000; ++i) fileBytes += static_cast<char>((i * 7919) & 0xFF);
  nctest::writeFile(dir.file("photo.png"), fileBytes);
  nctest::writeFile(dir.file("notes.unknownext"), "abc");
  // A NUL, a CRLF, "--" and 0xFF inside data check that body bytes pass through untouched, even
  // where they look like line or boundary syntax.
  std::string binary("\x00\r\n--\xff", 6);

  auto s = VTHTTPRequestSerializer::serializer();
  ns::Ref<ns::Error> error;
  auto r = s->multipartFormRequestWithMethod(
      "POST", "http://h/up",
      dict({{"u", dict({{"n", ns::str("x")}})}, {"z", ns::Null::null()}, {"raw", ns::Data::fromString(binary)}}),
      [&](VTMultipartFormData& form) {
        EXPECT_TRUE(form.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("photo.png")), "file", &error));
        EXPECT_TRUE(form.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("notes.unknownext")), "doc", &error));
        form.appendPartWithFileData(ns::Data::fromString("hello"), "quote\"d\r\nname", "a\"b.txt", "text/plain");
        form.appendPartWithInputStream(net::InputStream::withData(ns::Data::fromString("streamed")), "s", "s.bin", 8,
                                       "application/x-s");
        // A header value carrying CRLF is refused and adds no part. That is why seven parts come
        // back: three from the parameters and four from the appends that succeeded.
        EXPECT_FALSE(form.appendPartWithHeaders({{"X-Bad", "v\r\nInjected: 1"}}, ns::Data::fromString("x")));
      },
      &error);
  ASSERT_TRUE(r);
  EXPECT_FALSE(error);
  // Drained in 10-byte reads, so every phase and part change falls in the middle of a read.
  std::string body = nctest::drain(*streamOf(r), 10);
  EXPECT_EQ(r->valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
  // Once a part has been fed from a caller's stream, copyStream returns null because that stream
  // cannot be read again.
  EXPECT_FALSE(streamOf(r)->copyStream()) << "the stream part cannot be sent twice";

  auto parts = parseWithPython(*r->valueForHTTPHeaderField("Content-Type"), body);
  ASSERT_EQ(parts.size(), 7u);
  // Parameter parts come first, in key order raw, u, z. The nested dictionary is flattened to
  // "u[n]", and Null becomes an empty body.
  EXPECT_EQ(parts[0].name, "raw");
  EXPECT_EQ(parts[0].bytes, binary);
  EXPECT_EQ(parts[1].name, "u[n]");
  EXPECT_EQ(parts[1].bytes, "x");
  EXPECT_EQ(parts[2].name, "z");
  EXPECT_EQ(parts[2].bytes, "");
  EXPECT_EQ(parts[3].name, "file");
  EXPECT_EQ(parts[3].filename, "photo.png");
  EXPECT_EQ(parts[3].type, "image/png");
  EXPECT_EQ(parts[3].bytes, fileBytes);
  // A file extension with no known type falls back to application/octet-stream.
  EXPECT_EQ(parts[4].type, "application/octet-stream");
  // Quotes, CR and LF in names cannot break out of the parameter.
  EXPECT_EQ(parts[5].name, "quote%22d%0D%0Aname");
  EXPECT_EQ(parts[5].filename, "a%22b.txt");
  EXPECT_EQ(parts[5].bytes, "hello");
  EXPECT_EQ(parts[6].bytes, "streamed");
}

TEST(Multipart, FileURLErrors) {
  // The failed appends below leave no part behind, so finalizing returns the request without a
  // body stream or Content-Type.
  VTStreamingMultipartFormData form(net::URLRequest::withURL(ns::URL::withString("http://h/")), kVTUTF8StringEncoding);
  ns::Ref<ns::Error> error;
  // An http URL is refused before anything on disk is checked. The test pins the error domain, the
  // code and the failure reason.
  EXPECT_FALSE(form.appendPartWithFileURL(ns::URL::withString("http://h/file.txt"), "f", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kVTURLRequestSerializationErrorDomain);
  EXPECT_EQ(error->code(), -1000);
  EXPECT_EQ(error->userInfo()->objectForKey(ns::kLocalizedFailureReasonErrorKey)->description(),
            "Expected URL to be a file URL");
  error = nullptr;
  // A file URL to a path that does not exist fails with its own reason.
  EXPECT_FALSE(form.appendPartWithFileURL(ns::URL::fileURLWithPath("/nonexistent/for/sure.bin"), "f", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->userInfo()->objectForKey(ns::kLocalizedFailureReasonErrorKey)->description(),
            "File URL not reachable.");
  EXPECT_TRUE(form.bodyStream()->isEmpty());
  // No part: the request comes back unchanged.
  auto r = form.requestByFinalizingMultipartFormData();
  EXPECT_FALSE(r->HTTPBodyStream());
  EXPECT_EQ(r->valueForHTTPHeaderField("Content-Type"), std::nullopt);
}

TEST(Multipart, BoundariesDifferBetweenBuilders) {
  VTStreamingMultipartFormData a(nullptr, 4), b(nullptr, 4);
  // Each builder makes its own boundary, so two forms never share one.
  EXPECT_NE(a.boundary(), b.boundary());
}

TEST(MultipartBodyStream, BoundariesAroundOneAndThreeParts) {
  for (int count : {1, 3}) {
    VTStreamingMultipartFormData form(nullptr, 4);
    for (int i = 0; i < count; ++i) form.appendPartWithFormData(ns::Data::fromString(std::to_string(i)), "f");
    form.requestByFinalizingMultipartFormData();
    const auto& parts = form.bodyStream()->HTTPBodyParts();
    for (int i = 0; i < count; ++i) {
      // Only the first part writes the opening boundary and only the last writes the closing one.
      // With one part, both flags are true on the same part.
      EXPECT_EQ(parts[i]->hasInitialBoundary, i == 0);
      EXPECT_EQ(parts[i]->hasFinalBoundary, i == count - 1);
    }
    std::string body = nctest::drain(*form.bodyStream());
    EXPECT_EQ(body.size(), form.bodyStream()->contentLength());
    // The end is told by the status: a 0 from an open stream only means "nothing now".
    EXPECT_EQ(form.bodyStream()->streamStatus(), net::StreamStatus::AtEnd);
    // 29 + 31 * (count - 1) + 33 boundary bytes around the parts.
    std::size_t headers = count * std::string("Content-Disposition: form-data; name=\"f\"\r\n\r\n").size();
    // If the boundary is 25 characters, as the first test checks, the opening "--" + boundary +
    // CRLF is 29 bytes, each boundary between parts (CRLF "--" boundary CRLF) is 31, and the
    // closing one with its trailing "--" is 33. The last term adds one byte for each body, "0",
    // "1" or "2".
    EXPECT_EQ(body.size(), 29 + 31 * (count - 1) + 33 + headers + count);
  }
}

// A part walks boundary, headers, body and final boundary in turn, however small the reads, and
// rests at the start once read; each phase's text is taken from where the last read stopped.
TEST(MultipartBodyStream, PartsWalkTheirPhasesInTurn) {
  auto makePart = [](bool last) {
    auto part = std::make_shared<VTHTTPBodyPart>();
    part->boundary = "B";
    part->headers = {{"A", "1"}};
    part->body = ns::Data::fromString("xyz");
    part->bodyContentLength = 3;
    part->hasInitialBoundary = true;
    part->hasFinalBoundary = last;
    return part;
  };
  auto part = makePart(true);
  std::string wire;
  // Records each phase change, so the vector shows the order of phases rather than the count of
  // bytes.
  std::vector<int> phases{part->phase()};
  std::uint8_t byte;
  while (part->hasBytesAvailable()) {
    // One-byte reads make every phase boundary fall between two reads.
    ASSERT_EQ(part->read(&byte, 1), 1);
    wire += static_cast<char>(byte);
    if (part->phase() != phases.back()) phases.push_back(part->phase());
  }
  EXPECT_EQ(wire, "--B\r\nA: 1\r\n\r\nxyz\r\n--B--\r\n");
  EXPECT_EQ(wire.size(), part->contentLength());
  // The final 1 is the part going back to its first phase after the closing boundary, ready to be
  // read again from the start.
  EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 4, 1}));
  EXPECT_EQ(part->read(&byte, 1), 0) << "read to its end";

  part = makePart(false);
  std::uint8_t buf[8] = {};
  // readData serves a phase's text from the part's own offset, so a second call with the same text
  // goes on where the first one stopped.
  EXPECT_EQ(part->readData("abc", buf, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ab");
  EXPECT_EQ(part->phase(), VTHTTPBodyPart::kEncapsulationBoundaryPhase);
  EXPECT_EQ(part->readData("abc", buf, 8), 1) << "from the offset on";
  EXPECT_EQ(buf[0], 'c');
  EXPECT_EQ(part->phase(), VTHTTPBodyPart::kHeaderPhase) << "a used-up text moves on";
  EXPECT_TRUE(part->transitionToNextPhase());
  EXPECT_EQ(part->phase(), VTHTTPBodyPart::kBodyPhase);
  // Entering the body phase opens the body's input stream, and leaving that phase closes it.
  EXPECT_EQ(part->inputStream()->streamStatus(), net::StreamStatus::Open);
  EXPECT_TRUE(part->transitionToNextPhase());
  EXPECT_EQ(part->phase(), VTHTTPBodyPart::kEncapsulationBoundaryPhase) << "no final boundary: passed at once";
  EXPECT_EQ(part->inputStream()->streamStatus(), net::StreamStatus::Closed);
}

// A part let go while its body is being read closes the stream it read from, the caller's own
// stream included; a part whose stream was never made leaves the caller's stream as it is.
TEST(MultipartBodyStream, ALostPartClosesItsStream) {
  auto caller = net::InputStream::withData(ns::Data::fromString("xyz"));
  auto part = std::make_shared<VTHTTPBodyPart>();
  part->boundary = "B";
  part->body = caller;
  part->bodyContentLength = 3;
  part->hasInitialBoundary = true;
  std::uint8_t buf[16];
  // "--B\r\n" plus the blank line that ends the (empty) headers is 7 bytes. Reading 8 therefore
  // takes one body byte, leaving the part in its body phase with the caller's stream open.
  const long head = static_cast<long>(std::string("--B\r\n\r\n").size());
  ASSERT_EQ(part->read(buf, static_cast<std::size_t>(head) + 1), head + 1);
  ASSERT_EQ(part->phase(), VTHTTPBodyPart::kBodyPhase);
  EXPECT_EQ(caller->streamStatus(), net::StreamStatus::Open);
  part.reset();
  EXPECT_EQ(caller->streamStatus(), net::StreamStatus::Closed);

  auto untouched = net::InputStream::withData(ns::Data::fromString("abc"));
  auto idle = std::make_shared<VTHTTPBodyPart>();
  // The part never reads here, so its body stream is never opened, and dropping the part leaves it
  // NotOpen.
  idle->body = untouched;
  idle.reset();
  EXPECT_EQ(untouched->streamStatus(), net::StreamStatus::NotOpen);
}

TEST(MultipartBodyStream, PacketSizeAndDelayRunOnTheProcessClock) {
  dispatch::ScopedManualClock clock;
  VTStreamingMultipartFormData form(nullptr, 4);
  form.appendPartWithFormData(ns::Data::fromString(std::string(100, 'x')), "f");
  // Packets of at most 16 bytes, each followed by a 0.2 s hold that is checked against the manual
  // clock rather than by sleeping.
  form.throttleBandwidthWithPacketSize(16, 0.2);
  form.requestByFinalizingMultipartFormData();
  auto& stream = *form.bodyStream();
  stream.open();
  std::uint8_t buf[100];
  std::string body;
  int waits = 0;
  while (stream.streamStatus() == net::StreamStatus::Open) {
    long n = stream.read(buf, sizeof buf);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 16);
    body.append(reinterpret_cast<char*>(buf), n);
    // A packet that ends the stream is followed by no wait. Only packets that leave the stream
    // Open start a hold.
    if (n > 0 && stream.streamStatus() == net::StreamStatus::Open) {
      // Held back until 0.2 s have passed: no bytes, no sleeping.
      EXPECT_FALSE(stream.hasBytesAvailable());
      EXPECT_EQ(stream.read(buf, sizeof buf), 0);
      ASSERT_TRUE(stream.availableAt());
      EXPECT_EQ(*stream.availableAt() - dispatch::now(), std::chrono::milliseconds(200));
      clock.advance(std::chrono::milliseconds(199));
      EXPECT_FALSE(stream.hasBytesAvailable());
      // The hold ends exactly at 200 ms: 199 ms is not enough, and 1 ms more releases it.
      clock.advance(std::chrono::milliseconds(1));
      EXPECT_TRUE(stream.hasBytesAvailable());
      ++waits;
    }
  }
  EXPECT_EQ(body.size(), stream.contentLength());
  // The body has 100 data bytes plus headers and boundaries, so at 16 bytes per packet it needs at
  // least 7 packets and at least 6 holds.
  EXPECT_GT(waits, 5);
}

TEST(MultipartBodyStream, FailuresAreReportedNotTakenForTheEnd) {
  // Builds a body whose first part is plain data and whose second part reads from the given
  // source, with the given declared length.
  auto build = [](ns::Ref<net::InputStream> source, std::int64_t declared) {
    auto form = std::make_shared<VTStreamingMultipartFormData>(nullptr, 4);
    form->appendPartWithFormData(ns::Data::fromString("a"), "first");
    form->appendPartWithInputStream(std::move(source), "s", "s.bin", declared, "application/octet-stream");
    form->requestByFinalizingMultipartFormData();
    return form;
  };
  // Reads in 7-byte chunks until the status leaves Open. It returns false on a negative read, so
  // an error is never taken for the end of the body.
  auto readAll = [](VTMultipartBodyStream& stream, std::string& out) {
    stream.open();
    std::uint8_t buf[7];
    for (;;) {
      long n = stream.read(buf, sizeof buf);
      if (n < 0) return false;
      out.append(reinterpret_cast<char*>(buf), n);
      if (stream.streamStatus() != net::StreamStatus::Open) return true;
    }
  };

  {  // The part's source fails: the stream reports the error.
    auto form = build(std::make_shared<ScriptedStream>("0123456789", true), 20);
    std::string out;
    EXPECT_FALSE(readAll(*form->bodyStream(), out));
    EXPECT_EQ(form->bodyStream()->streamStatus(), net::StreamStatus::Error);
    ASSERT_TRUE(form->bodyStream()->streamError());
    EXPECT_EQ(form->bodyStream()->streamError()->code(), 42);
  }
  {  // The source ends before the declared length.
    auto form = build(std::make_shared<ScriptedStream>("0123456789", false), 20);
    std::string out;
    EXPECT_FALSE(readAll(*form->bodyStream(), out));
    ASSERT_TRUE(form->bodyStream()->streamError());
    // 10 bytes against 20 declared: the shortfall is reported as an exhausted body stream and not
    // as a short body that ends cleanly.
    EXPECT_EQ(form->bodyStream()->streamError()->code(), net::kURLErrorRequestBodyStreamExhausted);
  }
  {  // The source has more than declared: only the declared bytes go out.
    auto form = build(std::make_shared<ScriptedStream>("0123456789", false), 4);
    std::string out;
    EXPECT_TRUE(readAll(*form->bodyStream(), out));
    EXPECT_EQ(out.size(), form->bodyStream()->contentLength());
    // With 4 declared, "0123" is followed at once by the CRLF and the closing boundary, and the
    // remaining source bytes are never sent.
    EXPECT_NE(out.find("0123\r\n--"), std::string::npos);
    EXPECT_EQ(out.find("4567"), std::string::npos);
  }
  {  // A file that shrank after it was appended fails instead of sending a short body.
    testsupport::TempFolder dir;
    nctest::writeFile(dir.file("f.bin"), std::string(1000, 'x'));
    VTStreamingMultipartFormData form(nullptr, 4);
    ASSERT_TRUE(form.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("f.bin")), "f", nullptr));
    form.requestByFinalizingMultipartFormData();
    // The length was taken when the file was appended, so rewriting the file to 10 bytes after
    // finalizing leaves the stream 990 bytes short.
    nctest::writeFile(dir.file("f.bin"), std::string(10, 'x'));
    std::string out;
    EXPECT_FALSE(readAll(*form.bodyStream(), out));
  }
}

TEST(MultipartBodyStream, CopiesReproduceTheBodyButNeverShareAStream) {
  testsupport::TempFolder dir;
  nctest::writeFile(dir.file("f.txt"), "file-bytes");
  VTStreamingMultipartFormData form(nullptr, 4);
  form.appendPartWithFormData(ns::Data::fromString("v"), "k");
  ASSERT_TRUE(form.appendPartWithFileURL(ns::URL::fileURLWithPath(dir.file("f.txt")), "f", nullptr));
  form.requestByFinalizingMultipartFormData();
  std::string first = nctest::drain(*form.bodyStream(), 10);
  EXPECT_EQ(first.size(), form.bodyStream()->contentLength());
  auto again = form.bodyStream()->copyStream();
  ASSERT_TRUE(again);
  // A copy starts NotOpen, with its own streams, however far the original has been read.
  EXPECT_EQ(again->streamStatus(), net::StreamStatus::NotOpen);
  EXPECT_EQ(nctest::drain(*again, 1 << 20), first) << "small and large reads give the same body";

  // Appending a caller's stream makes the whole body unrepeatable, so copyStream returns null from
  // then on.
  form.appendPartWithInputStream(net::InputStream::withData(ns::Data::fromString("once")), "s", "s", 4, "a/b");
  EXPECT_FALSE(form.bodyStream()->copyStream()) << "a caller's stream can be read once only";

  // Reading after close gives nothing.
  form.bodyStream()->close();
  std::uint8_t buf[8];
  EXPECT_EQ(form.bodyStream()->read(buf, sizeof buf), 0);
}

TEST(Multipart, WritingTheBodyToAFile) {
  testsupport::TempFolder dir;
  std::string big(300000, 'q');
  auto s = VTHTTPRequestSerializer::serializer();
  auto r = s->multipartFormRequestWithMethod(
      "POST", "http://h/", nullptr,
      [&](VTMultipartFormData& f) { f.appendPartWithFileData(ns::Data::fromString(big), "b", "b.bin", "a/b"); },
      nullptr);
  // The expected bytes come from a copy, so the request's own stream is still unread when it is
  // written to the file.
  std::string expected = nctest::drain(*streamOf(r)->copyStream());
  bool done = false;
  ns::Ref<ns::Error> result;
  auto plain =
      s->requestWithMultipartFormRequest(r, ns::URL::fileURLWithPath(dir.file("body")), [&](ns::Ref<ns::Error> e) {
        result = e;
        done = true;
      });
  // The returned request carries no body stream; the body goes to the file, and the callback
  // reports the result through the main loop.
  EXPECT_FALSE(plain->HTTPBodyStream());
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return done; }, std::chrono::seconds(30)));
  EXPECT_FALSE(result);
  EXPECT_EQ(nctest::readFile(dir.file("body")), expected);

  done = false;
  // A path in a directory that does not exist makes the write fail, and the error arrives through
  // the callback.
  s->requestWithMultipartFormRequest(r, ns::URL::fileURLWithPath(dir.file("missing/dir/body")),
                                     [&](ns::Ref<ns::Error> e) {
                                       result = e;
                                       done = true;
                                     });
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return done; }, std::chrono::seconds(30)));
  EXPECT_TRUE(result);
}

// A writer that takes only a few bytes per call, as a pipe or a socket may: the copy must offer
// the rest again instead of dropping it. Behind it is a real file.
class TrickleWriter : public net::OutputStream {
 public:
  TrickleWriter(std::string path, long failAfter = -1)
      : net::OutputStream(std::move(path), false), failAfter_(failAfter) {}
  // Once failAfter bytes have been accepted, every call returns -1. Before that, each call takes 1
  // to 7 bytes in turn, from 1 + calls % 7: call 0 takes 1, call 6 takes 7, and call 7 takes 1
  // again.
  long write(const std::uint8_t* buffer, std::size_t length) override {
    if (failAfter_ >= 0 && accepted_ >= failAfter_) return -1;  // stops taking bytes, without an error of its own
    const std::size_t take = std::min<std::size_t>(length, 1 + calls++ % 7);
    if (take < length) ++shortWrites;
    long n = net::OutputStream::write(buffer, take);
    if (n > 0) accepted_ += n;
    return n;
  }
  long calls = 0;
  long shortWrites = 0;

 private:
  long failAfter_;
  long accepted_ = 0;
};

TEST(Multipart, ShortWritesWhileCopyingTheBodyLoseNoByte) {
  testsupport::TempFolder dir;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
  auto s = VTHTTPRequestSerializer::serializer();
  auto r = s->multipartFormRequestWithMethod(
      "POST", "http://h/", ns::Dictionary::create({{"field", ns::str("value")}}),
      [&](VTMultipartFormData& f) {
        f.appendPartWithFileData(ns::Data::fromString(bytes), "file", "f.bin", "application/octet-stream");
      },
      nullptr);
  ASSERT_TRUE(r);
  // The expected bytes come from a copy, leaving the request's own stream unread for
  // copyBodyStream.
  const std::string expected = nctest::drain(*streamOf(r)->copyStream());

  TrickleWriter out(dir.file("body"));
  // copyBodyStream returns no error on success. It must offer the part each short write left over
  // again, until every byte has been taken.
  EXPECT_FALSE(detail::copyBodyStream(*streamOf(r), out));
  // At no more than 7 bytes per call, a body of over 20000 bytes needs thousands of writes, and
  // most of them fall short.
  EXPECT_GT(out.shortWrites, 1000) << "the writer did cut writes short";
  const std::string written = nctest::readFile(dir.file("body"));
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_EQ(written, expected);
  auto parts = parseWithPython(*r->valueForHTTPHeaderField("Content-Type"), written);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].bytes, "value");
  EXPECT_EQ(parts[1].filename, "f.bin");
  EXPECT_EQ(parts[1].bytes, bytes);

  // A writer that stops taking bytes midway fails the copy; it is never taken for the end.
  auto again = streamOf(r)->copyStream();
  ASSERT_TRUE(again);
  TrickleWriter stuck(dir.file("stuck"), 5000);
  // After 5000 bytes the writer returns -1. The copy has to turn that into a write error rather
  // than stop quietly.
  auto error = detail::copyBodyStream(*again, stuck);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), net::kURLErrorCannotWriteToFile);
}
