/*
 * Builds multipart/form-data request bodies that are streamed rather than held in memory.
 * VTStreamingMultipartFormData collects parts, each a VTHTTPBodyPart holding headers, a boundary
 * and a body source (data, file URL or input stream) with a declared length.
 * requestByFinalizingMultipartFormData marks the first and last parts, installs a
 * VTMultipartBodyStream as the request body, and sets Content-Type and Content-Length from the
 * same byte counts the parts will produce. Reading the stream walks the parts in order, each going
 * through boundary, headers, body and closing boundary, optionally throttled to one packet per
 * delay. The serializer methods build such requests from parameters, or copy a request's body
 * stream into a file on a background queue.
 */
#include "netclient/multipart.h"

#include "body_copy.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dispatch/dispatch.h"
#include "net/system_info.h"
#include "net/url_error.h"
#include "netclient/localized.h"
#include "netclient/query_string.h"
#include "netclient/request_serializer.h"

namespace netclient {

namespace {

constexpr const char* kCRLF = "\r\n";

// Retries until getrandom reports all four bytes written, so a short or interrupted call never
// leaves part of the value unset.
std::uint32_t random32() {
  std::uint32_t v = 0;
  while (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
  }
  return v;
}

// Puts the text under the localized-description key of a URL-domain error.
Ref<ns::Error> urlError(long code, const std::string& text) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(text), ns::kLocalizedDescriptionKey);
  return ns::Error::create(net::kURLErrorDomain, code, info);
}

// The reason is passed through VTLocalizedString, so the English text is the lookup key, and is
// stored as the failure reason, always with the bad-URL code in the serializer's domain.
Ref<ns::Error> requestSerializationError(const std::string& reason) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(VTLocalizedString(reason)), ns::kLocalizedFailureReasonErrorKey);
  return ns::Error::create(kVTURLRequestSerializationErrorDomain, net::kURLErrorBadURL, info);
}

// Text after the last slash, or the whole path when there is none; a path ending in a slash gives
// an empty name.
std::string lastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last component is searched, so a dot in a directory name is ignored: "/a.b/c" gives "",
// "x.tar.gz" gives "gz".
std::string pathExtension(const std::string& path) {
  std::string last = lastPathComponent(path);
  auto dot = last.find_last_of('.');
  return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

}  // namespace

// Nine prefix characters plus two 8-digit uppercase hex words make 25 characters, which fits the
// 32-byte buffer; values 0x1A2B and 0xFF give "Boundary+00001A2B000000FF".
std::string VTCreateMultipartFormBoundary() {
  char text[32];
  std::snprintf(text, sizeof text, "Boundary+%08X%08X", random32(), random32());
  return text;
}

// Percent-escapes the double quote, CR and LF so a name cannot end the quoted parameter or start a
// new header line: a"b becomes a%22b.
std::string VTEscapedDispositionName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// ---- VTHTTPBodyPart -----------------------------------------------------------------------------

const ns::Class& VTHTTPBodyPart::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<VTHTTPBodyPart>("VTHTTPBodyPart", &ns::Object::classObject()).build();
  return cls;
}

VTHTTPBodyPart::VTHTTPBodyPart() = default;

VTHTTPBodyPart::~VTHTTPBodyPart() {
  if (stream_) stream_->close();
}

// The first part opens the body with "--boundary" and CRLF; every later part begins with a CRLF
// that ends the previous part's body, so body bytes carry no trailing line break of their own.
std::string VTHTTPBodyPart::leadingBoundary() const {
  return hasInitialBoundary ? "--" + boundary + kCRLF : std::string(kCRLF) + "--" + boundary + kCRLF;
}

// Only the part marked last closes the body, with the two trailing hyphens; the others add nothing
// here.
std::string VTHTTPBodyPart::finalBoundary() const {
  return hasFinalBoundary ? std::string(kCRLF) + "--" + boundary + "--" + kCRLF : std::string();
}

// One "name: value" line per header in stored order, then the empty line that separates headers
// from the body.
std::string VTHTTPBodyPart::stringForHeaders() const {
  std::string out;
  for (const auto& [name, value] : headers) out += name + ": " + value + kCRLF;
  out += kCRLF;
  return out;
}

// Must equal the bytes read() produces, since the sum over all parts becomes Content-Length.
// Example in UTF-8: a first-and-last part with a 25-character boundary, no headers and 0 body
// bytes counts 29 + 2 + 0 + 33.
std::uint64_t VTHTTPBodyPart::contentLength() const {
  return VTEncodeString(leadingBoundary(), stringEncoding).size() +
         VTEncodeString(stringForHeaders(), stringEncoding).size() + bodyContentLength +
         VTEncodeString(finalBoundary(), stringEncoding).size();
}

// True until the part has been read through or has failed, whether or not its source has bytes at
// this moment.
bool VTHTTPBodyPart::hasBytesAvailable() const { return !finished_ && !error_; }

// Created on first use and kept, so the body phase opens and later closes the same stream. Data
// and file URLs get new streams, an input-stream body is used itself, and any other or null body
// reads as empty.
Ref<net::InputStream> VTHTTPBodyPart::inputStream() {
  if (!stream_) {
    if (auto data = ns::cast<ns::Data>(body)) stream_ = net::InputStream::withData(data);
    else if (auto url = ns::cast<ns::URL>(body)) stream_ = net::InputStream::withURL(url);
    else if (auto stream = ns::cast<net::InputStream>(body)) stream_ = stream;
    if (!stream_) stream_ = net::InputStream::withData(ns::Data::create());
  }
  return stream_;
}

// Copies what is left of one phase's text from phaseOffset_ and moves on once it is used up, which
// happens at once for empty text. Example: 10 bytes at offset 6 with room for 100 copies 4 and
// switches phase.
long VTHTTPBodyPart::readData(std::string_view data, std::uint8_t* buffer, std::size_t maxLength) {
  const std::size_t left = phaseOffset_ < data.size() ? data.size() - phaseOffset_ : 0;
  const std::size_t n = std::min(maxLength, left);
  if (n > 0) std::memcpy(buffer, data.data() + phaseOffset_, n);
  phaseOffset_ += n;
  if (phaseOffset_ >= data.size()) transitionToNextPhase();
  return static_cast<long>(n);
}

// Steps from boundary to headers to body to final boundary to finished, preparing each phase's
// text or opening and closing the body source.
bool VTHTTPBodyPart::transitionToNextPhase() {
  // Phase changes run on the reading thread: nothing here waits for another thread.
  phaseOffset_ = 0;
  switch (phase_) {
    case kEncapsulationBoundaryPhase:
      phase_ = kHeaderPhase;
      phaseText_ = VTEncodeString(stringForHeaders(), stringEncoding);
      break;
    case kHeaderPhase:
      phase_ = kBodyPhase;
      // The source is opened only after the headers have been read out, so a file is not opened
      // before its part is reached.
      inputStream()->open();
      break;
    case kBodyPhase:
      inputStream()->close();
      phase_ = kFinalBoundaryPhase;
      phaseText_ = VTEncodeString(finalBoundary(), stringEncoding);
      // A part that is not last has no final boundary, so it goes straight on to finished rather
      // than stopping at an empty phase.
      if (phaseText_.empty()) transitionToNextPhase();
      break;
    case kFinalBoundaryPhase:
      // Read to its end: the part rests at the start with its source closed.
      phase_ = kEncapsulationBoundaryPhase;
      phaseText_.clear();
      finished_ = true;
      break;
  }
  return true;
}

// Stores the error, or a body-stream-exhausted error when the source gave none, and closes the
// source; from then on read() returns -1 at once.
long VTHTTPBodyPart::fail(Ref<ns::Error> error) {
  error_ =
      error ? std::move(error) : urlError(net::kURLErrorRequestBodyStreamExhausted, "The request body stream failed.");
  if (stream_) stream_->close();
  return -1;
}

// Fills the buffer across phases until it is full, the part is finished or its source has nothing
// ready; returns the count placed, or -1 on failure, dropping any bytes placed in this call.
long VTHTTPBodyPart::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (error_) return -1;
  std::size_t placed = 0;
  // Set once at the very start, because the boundary text depends on hasInitialBoundary, which the
  // multipart stream fixes when it opens.
  if (phase_ == kEncapsulationBoundaryPhase && phaseOffset_ == 0 && phaseText_.empty())
    phaseText_ = VTEncodeString(leadingBoundary(), stringEncoding);
  while (placed < maxLength && !finished_) {
    if (phase_ == kEncapsulationBoundaryPhase || phase_ == kHeaderPhase || phase_ == kFinalBoundaryPhase) {
      placed += static_cast<std::size_t>(readData(phaseText_, buffer + placed, maxLength - placed));
      continue;
    }
    // Body phase: never more than the declared length; a source ending early is an error.
    const std::uint64_t remaining = bodyContentLength - bodyRead_;
    // A declared length of 0 skips the body without reading the source.
    if (remaining == 0) {
      transitionToNextPhase();
      continue;
    }
    auto stream = inputStream();
    auto status = stream->streamStatus();
    if (status == net::StreamStatus::Error) return fail(stream->streamError());
    // Example: declared 10 bytes, the source gives 4 and reaches its end; the next pass finds
    // AtEnd with 6 remaining and fails with the declared length in the message.
    if (status == net::StreamStatus::AtEnd || status == net::StreamStatus::Closed)
      return fail(urlError(net::kURLErrorRequestBodyStreamExhausted,
                           "The body part ended before its declared length of " + std::to_string(bodyContentLength) +
                               " bytes."));
    if (!stream->hasBytesAvailable()) break;  // nothing right now
    // Capped by the remaining declared length, so bytes beyond it are never read and the closing
    // boundary lands where Content-Length expects it.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, maxLength - placed));
    long n = stream->read(buffer + placed, want);
    if (n < 0) return fail(stream->streamError());
    // Zero bytes at end of stream falls through, and the next pass reports the early end.
    if (n == 0 && stream->streamStatus() != net::StreamStatus::AtEnd) break;
    bodyRead_ += static_cast<std::uint64_t>(n);
    placed += static_cast<std::size_t>(n);
    // A short read from a source that is still open means it has no more ready; stopping here
    // avoids a read that could wait.
    if (n > 0 && static_cast<std::size_t>(n) < want && stream->streamStatus() == net::StreamStatus::Open) break;
  }
  return static_cast<long>(placed);
}

// Copies the settings but none of the reading state, so the copy starts from its first boundary. A
// part whose body is an input stream returns null, which makes copyStream return null.
ns::Id VTHTTPBodyPart::copy() const {
  if (ns::cast<net::InputStream>(body)) return nullptr;
  auto part = std::make_shared<VTHTTPBodyPart>();
  part->stringEncoding = stringEncoding;
  part->headers = headers;
  part->boundary = boundary;
  part->body = body;
  part->bodyContentLength = bodyContentLength;
  part->hasInitialBoundary = hasInitialBoundary;
  part->hasFinalBoundary = hasFinalBoundary;
  return part;
}

// ---- VTMultipartBodyStream ----------------------------------------------------------------------

const ns::Class& VTMultipartBodyStream::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTMultipartBodyStream>("VTMultipartBodyStream", &net::InputStream::classObject())
          .factory([] { return std::make_shared<VTMultipartBodyStream>(4); })
          .build();
  return cls;
}

VTMultipartBodyStream::VTMultipartBodyStream(unsigned long stringEncoding) : encoding_(stringEncoding) {}

void VTMultipartBodyStream::appendHTTPBodyPart(Ref<VTHTTPBodyPart> part) { parts_.push_back(std::move(part)); }

// Clears every flag, then marks the first part to open and the last to close; a single part gets
// both. Run again on open, finalize and copy so parts appended since are marked correctly.
void VTMultipartBodyStream::setInitialAndFinalBoundaries() {
  if (parts_.empty()) return;
  for (auto& p : parts_) p->hasInitialBoundary = p->hasFinalBoundary = false;
  parts_.front()->hasInitialBoundary = true;
  parts_.back()->hasFinalBoundary = true;
}

// Correct only after setInitialAndFinalBoundaries, as each part's length counts its boundaries.
std::uint64_t VTMultipartBodyStream::contentLength() const {
  std::uint64_t total = 0;
  for (const auto& p : parts_) total += p->contentLength();
  return total;
}

// Opens only from NotOpen. The part list is copied into reading_, so parts appended later are not
// read in this pass.
void VTMultipartBodyStream::open() {
  std::lock_guard lock(stateMutex_);
  if (status_ != net::StreamStatus::NotOpen) return;
  status_ = net::StreamStatus::Open;
  setInitialAndFinalBoundaries();
  reading_ = parts_;
  nextPart_ = 0;
  current_ = nullptr;
}

// Only a part in its body phase has its source open, so only then is it closed here.
void VTMultipartBodyStream::close() {
  std::lock_guard lock(stateMutex_);
  status_ = net::StreamStatus::Closed;
  if (current_ && current_->phase() == VTHTTPBodyPart::kBodyPhase && current_->inputStream())
    current_->inputStream()->close();
}

// Bytes are copied outside stateMutex_; the lock guards only the status, error and throttle time.
long VTMultipartBodyStream::read(std::uint8_t* buffer, std::size_t length) {
  {
    std::lock_guard lock(stateMutex_);
    if (status_ == net::StreamStatus::Error) return -1;
    if (status_ != net::StreamStatus::Open) return 0;
    // While throttled, a read returns 0 without touching the parts.
    if (notBefore_ && dispatch::now() < *notBefore_) return 0;
    notBefore_.reset();
  }
  // At most one packet per call: with a 1024-byte packet, a 4096-byte buffer gets 1024 bytes at
  // most.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(length, numberOfBytesInPacket));
  if (limit == 0) return 0;
  std::size_t placed = 0;
  while (placed < limit) {
    if (!current_ || !current_->hasBytesAvailable()) {
      // Every part is read through: the stream reports AtEnd and returns what this call placed.
      if (nextPart_ >= reading_.size()) {
        std::lock_guard lock(stateMutex_);
        status_ = net::StreamStatus::AtEnd;
        break;
      }
      current_ = reading_[nextPart_++];
      continue;
    }
    long n = current_->read(buffer + placed, limit - placed);
    // The part's error becomes the stream's, and bytes placed earlier in this call are not
    // returned.
    if (n < 0) {
      std::lock_guard lock(stateMutex_);
      error_ = current_->error();
      status_ = net::StreamStatus::Error;
      return -1;
    }
    placed += static_cast<std::size_t>(n);
    // After any bytes, with a delay set, the next read must wait: a 1024-byte packet with a
    // 0.5-second delay gives about 2048 bytes a second.
    if (n > 0 && delay > 0) {
      std::lock_guard lock(stateMutex_);
      notBefore_ =
          dispatch::now() + std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(delay));
      break;
    }
    // No bytes while the part is unfinished means its source is waiting; a finished part instead
    // moves on to the next.
    if (n == 0 && current_->hasBytesAvailable()) break;  // the part's source has nothing right now
  }
  return static_cast<long>(placed);
}

// False while throttled, though reading resumes later; availableAt tells when.
bool VTMultipartBodyStream::hasBytesAvailable() const {
  std::lock_guard lock(stateMutex_);
  if (status_ != net::StreamStatus::Open) return false;
  return !notBefore_ || dispatch::now() >= *notBefore_;
}

net::StreamStatus VTMultipartBodyStream::streamStatus() const {
  std::lock_guard lock(stateMutex_);
  return status_;
}

ns::Ref<ns::Error> VTMultipartBodyStream::streamError() const {
  std::lock_guard lock(stateMutex_);
  return error_;
}

std::optional<std::chrono::steady_clock::time_point> VTMultipartBodyStream::availableAt() const {
  std::lock_guard lock(stateMutex_);
  return notBefore_;
}

// Builds an unopened stream from fresh copies of the parts, with the same encoding and boundaries
// marked again; packet size and delay are not copied here. Null if any part cannot be copied.
ns::Ref<net::InputStream> VTMultipartBodyStream::copyStream() const {
  auto other = std::make_shared<VTMultipartBodyStream>(encoding_);
  for (const auto& p : parts_) {
    auto part = ns::cast<VTHTTPBodyPart>(p->copy());
    if (!part) return nullptr;
    other->appendHTTPBodyPart(part);
  }
  other->setInitialAndFinalBoundaries();
  return other;
}

// ---- VTStreamingMultipartFormData ---------------------------------------------------------------

const ns::Class& VTStreamingMultipartFormData::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTStreamingMultipartFormData>("VTStreamingMultipartFormData", &ns::Object::classObject())
          .conformsTo("VTMultipartFormData")
          .build();
  return cls;
}

// Each form gets a new random boundary and its own body stream.
VTStreamingMultipartFormData::VTStreamingMultipartFormData(const Ref<net::URLRequest>& request,
                                                           unsigned long stringEncoding)
    : encoding_(stringEncoding),
      boundary_(VTCreateMultipartFormBoundary()),
      bodyStream_(std::make_shared<VTMultipartBodyStream>(stringEncoding)) {
  setRequest(request);
}

// Rewrites the boundary of parts already appended too, so every part matches the one named in
// Content-Type.
void VTStreamingMultipartFormData::setBoundary(std::string boundary) {
  boundary_ = std::move(boundary);
  for (const auto& part : bodyStream_->HTTPBodyParts()) part->boundary = boundary_;
}

void VTStreamingMultipartFormData::setRequest(const Ref<net::URLRequest>& request) {
  // A mutable copy, so finalizing never changes the caller's request; null gives an empty request.
  request_ = request ? request->mutableRequest() : std::make_shared<net::MutableURLRequest>();
}

// Each part takes the current boundary and encoding; its declared length is only checked against
// the body when the body is read.
void VTStreamingMultipartFormData::appendPart(std::vector<std::pair<std::string, std::string>> headers, Id body,
                                              std::uint64_t length) {
  auto part = std::make_shared<VTHTTPBodyPart>();
  part->stringEncoding = encoding_;
  part->headers = std::move(headers);
  part->boundary = boundary_;
  part->body = std::move(body);
  part->bodyContentLength = length;
  bodyStream_->appendHTTPBodyPart(part);
}

// File name and MIME type come from the path: "/tmp/photo.jpg" gives "photo.jpg" and the type for
// "jpg", or application/octet-stream when no type is known.
bool VTStreamingMultipartFormData::appendPartWithFileURL(const Ref<ns::URL>& fileURL, std::string_view name,
                                                         Ref<ns::Error>* error) {
  std::string path = fileURL ? fileURL->path() : std::string();
  std::string fileName = lastPathComponent(path);
  std::string mime = net::preferredMIMETypeForExtension(pathExtension(path)).value_or("application/octet-stream");
  return appendPartWithFileURL(fileURL, name, fileName, mime, error);
}

bool VTStreamingMultipartFormData::appendPartWithFileURL(const Ref<ns::URL>& fileURL, std::string_view name,
                                                         std::string_view fileName, std::string_view mimeType,
                                                         Ref<ns::Error>* error) {
  // Checks run in order: MIME type, file URL, existence, then stat; the first failure sets error
  // and nothing is appended.
  if (!net::isValidHeaderFieldValue(mimeType)) {
    if (error) *error = requestSerializationError("Invalid MIME type");
    return false;
  }
  if (!fileURL || !fileURL->isFileURL()) {
    if (error) *error = requestSerializationError("Expected URL to be a file URL");
    return false;
  }
  const std::string path = fileURL->path();
  if (::access(path.c_str(), F_OK) != 0) {
    if (error) *error = requestSerializationError("File URL not reachable.");
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = net::posixError(errno, path);
    return false;
  }
  // The length is the file's size now; if the file changes before it is read, the body stops at
  // this size or the read fails when the file ends early.
  appendPart({{"Content-Disposition", "form-data; name=\"" + VTEscapedDispositionName(name) + "\"; filename=\"" +
                                          VTEscapedDispositionName(fileName) + "\""},
              {"Content-Type", std::string(mimeType)}},
             fileURL, static_cast<std::uint64_t>(st.st_size));
  return true;
}

bool VTStreamingMultipartFormData::appendPartWithInputStream(Ref<net::InputStream> stream, std::string_view name,
                                                             std::string_view fileName, std::int64_t length,
                                                             std::string_view mimeType) {
  // A length of 0 or less declares an empty body, so the stream is opened and closed but none of
  // it is read.
  if (!net::isValidHeaderFieldValue(mimeType)) return false;
  appendPart({{"Content-Disposition", "form-data; name=\"" + VTEscapedDispositionName(name) + "\"; filename=\"" +
                                          VTEscapedDispositionName(fileName) + "\""},
              {"Content-Type", std::string(mimeType)}},
             std::move(stream), length > 0 ? static_cast<std::uint64_t>(length) : 0);
  return true;
}

bool VTStreamingMultipartFormData::appendPartWithFileData(Ref<ns::Data> data, std::string_view name,
                                                          std::string_view fileName, std::string_view mimeType) {
  if (!net::isValidHeaderFieldValue(mimeType)) return false;
  std::uint64_t length = data ? data->length() : 0;
  appendPart({{"Content-Disposition", "form-data; name=\"" + VTEscapedDispositionName(name) + "\"; filename=\"" +
                                          VTEscapedDispositionName(fileName) + "\""},
              {"Content-Type", std::string(mimeType)}},
             data ? Id(data) : Id(ns::Data::create()), length);
  return true;
}

// A plain field with no filename or Content-Type header and no validation, so it always appends;
// null data is sent empty.
void VTStreamingMultipartFormData::appendPartWithFormData(Ref<ns::Data> data, std::string_view name) {
  std::uint64_t length = data ? data->length() : 0;
  appendPart({{"Content-Disposition", "form-data; name=\"" + VTEscapedDispositionName(name) + "\""}},
             data ? Id(data) : Id(ns::Data::create()), length);
}

bool VTStreamingMultipartFormData::appendPartWithHeaders(std::vector<std::pair<std::string, std::string>> headers,
                                                         Ref<ns::Data> body) {
  // One invalid name or value rejects the whole list and appends nothing.
  for (const auto& [n, v] : headers)
    if (!net::isValidHeaderFieldName(n) || !net::isValidHeaderFieldValue(v)) return false;
  std::uint64_t length = body ? body->length() : 0;
  appendPart(std::move(headers), body ? Id(body) : Id(ns::Data::create()), length);
  return true;
}

void VTStreamingMultipartFormData::throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, double delay) {
  bodyStream_->numberOfBytesInPacket = numberOfBytes;
  bodyStream_->delay = delay;
}

Ref<net::MutableURLRequest> VTStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
  // With no parts, the request is returned as it was, with no body stream or multipart headers.
  if (bodyStream_->isEmpty()) return request_;
  // Boundaries are marked before the length is summed, since the sum depends on them.
  bodyStream_->setInitialAndFinalBoundaries();
  request_->setHTTPBodyStream(bodyStream_);
  request_->setValue("multipart/form-data; boundary=" + boundary_, "Content-Type");
  request_->setValue(std::to_string(bodyStream_->contentLength()), "Content-Length");
  return request_;
}

// ---- The serializer's multipart operations ------------------------------------------------------

Ref<net::MutableURLRequest> VTHTTPRequestSerializer::multipartFormRequestWithMethod(
    std::string_view method, std::string_view URLString, const Ref<ns::Dictionary>& parameters,
    const std::function<void(VTMultipartFormData&)>& block, Ref<ns::Error>* error) {
  auto request = requestWithMethod(method, URLString, nullptr, error);
  if (!request) return nullptr;
  auto formData = std::make_shared<VTStreamingMultipartFormData>(request, kVTUTF8StringEncoding);
  if (parameters) {
    // Parameter parts come before any the block appends. Data values are sent as is, null values
    // as empty, anything else as its query text form in the serializer's encoding, while the
    // form's headers and boundaries use UTF-8.
    for (const auto& pair : VTQueryPairsFromParameters(parameters)) {
      Ref<ns::Data> data;
      if (auto d = ns::cast<ns::Data>(pair.value)) data = d;
      else if (!pair.value || ns::isNull(pair.value)) data = ns::Data::create();
      else data = ns::Data::fromString(VTEncodeString(VTQueryTextForm(pair.value), stringEncoding()));
      formData->appendPartWithFormData(data, VTQueryTextForm(pair.field));
    }
  }
  if (block) block(*formData);
  return formData->requestByFinalizingMultipartFormData();
}

namespace detail {

// Returns null when every byte read has been written, otherwise the first error; both streams are
// closed on every path. An input already at its end, closed or unopened copies nothing and reports
// no error.
Ref<ns::Error> copyBodyStream(net::InputStream& input, net::OutputStream& output) {
  Ref<ns::Error> error;
  input.open();
  output.open();
  std::uint8_t buffer[1024];
  for (;;) {
    if (output.streamStatus() == net::StreamStatus::Error) {
      error = output.streamError();
      break;
    }
    auto status = input.streamStatus();
    if (status == net::StreamStatus::Error) {
      error = input.streamError();
      break;
    }
    if (status == net::StreamStatus::AtEnd || status == net::StreamStatus::Closed ||
        status == net::StreamStatus::NotOpen)
      break;
    long n = input.read(buffer, sizeof buffer);
    if (n < 0) {
      error = input.streamError();
      break;
    }
    if (n == 0) {
      // An open stream with nothing ready, such as a throttled multipart stream, is polled every
      // millisecond.
      if (input.streamStatus() == net::StreamStatus::Open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // A short write leaves bytes over: write until every byte read has gone out.
    long written = 0;
    while (written < n) {
      long w = output.write(buffer + written, static_cast<std::size_t>(n - written));
      if (w <= 0) {
        error = output.streamError() ? output.streamError()
                                     : urlError(net::kURLErrorCannotWriteToFile, "The file could not be written.");
        break;
      }
      written += w;
    }
    if (error) break;
  }
  input.close();
  output.close();
  return error;
}

}  // namespace detail

// Returns at once with a copy of the request minus its body stream. The request's own stream is
// read into the file on a global queue, and the handler gets the result, null on success, on the
// main queue.
Ref<net::MutableURLRequest> VTHTTPRequestSerializer::requestWithMultipartFormRequest(
    const Ref<net::URLRequest>& request, const Ref<ns::URL>& fileURL,
    std::function<void(Ref<ns::Error>)> completionHandler) {
  auto input = request->HTTPBodyStream();
  auto output = net::OutputStream::withURL(fileURL, false);
  dispatch::globalQueue().async([input, output, fileURL, completion = std::move(completionHandler)] {
    Ref<ns::Error> error;
    if (!input) {
      error = urlError(net::kURLErrorBadURL, "The request has no body stream.");
    } else if (!output) {
      error = urlError(net::kURLErrorCannotCreateFile, "Expected URL to be a file URL");
    } else {
      error = detail::copyBodyStream(*input, *output);
    }
    if (completion) dispatch::mainQueue().async([completion, error] { completion(error); });
  });
  auto copy = request->mutableRequest();
  copy->setHTTPBodyStream(nullptr);
  return copy;
}

}  // namespace netclient
