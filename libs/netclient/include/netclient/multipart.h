// Multipart form bodies: body parts that yield their boundary, header lines and body bytes in
// turn, a body stream that reads the parts one after the other (nothing is assembled in memory),
// and the form builder that makes the parts and finishes the request.
//
// Wire layout (B is the boundary, CRLF the bytes 13 10): "--" B CRLF before the first part,
// CRLF "--" B CRLF before every later part, "Name: value" CRLF per header and one more CRLF, the
// part's bytes, and CRLF "--" B "--" CRLF after the last part.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/values.h"
#include "net/input_stream.h"
#include "net/url_request.h"

namespace netclient {

using ns::Id;
using ns::Ref;

// "Boundary+%08X%08X" from two random 32-bit numbers.
std::string VTCreateMultipartFormBoundary();
// Escapes a field or file name for a quoted Content-Disposition parameter: `"` as %22, CR as
// %0D and LF as %0A.
std::string VTEscapedDispositionName(std::string_view name);

class VTHTTPBodyPart : public ns::Object {
  NS_OBJECT_DECL(VTHTTPBodyPart)
 public:
  using HeaderField = std::pair<std::string, std::string>;
  enum Phase : int { kEncapsulationBoundaryPhase = 1, kHeaderPhase = 2, kBodyPhase = 3, kFinalBoundaryPhase = 4 };

  VTHTTPBodyPart();
  // Closes the part's stream when one was made, a caller's stream included.
  ~VTHTTPBodyPart() override;

  unsigned long stringEncoding = 4;
  std::vector<HeaderField> headers;
  std::string boundary;
  // Data, a file URL, or an input stream.
  Id body;
  // The number of body bytes the part declares: never more is sent, and a source that ends
  // before it is an error.
  std::uint64_t bodyContentLength = 0;
  bool hasInitialBoundary = false;
  bool hasFinalBoundary = false;

  std::string stringForHeaders() const;
  std::uint64_t contentLength() const;
  // True until the part has been read to its end (or failed).
  bool hasBytesAvailable() const;
  // Places up to `maxLength` bytes; -1 on failure (see error()). Fewer bytes than asked, even 0,
  // with hasBytesAvailable() still true means the body source has nothing right now.
  long read(std::uint8_t* buffer, std::size_t maxLength);
  Ref<ns::Error> error() const { return error_; }
  // Made on first use: data gives a byte stream, a file URL a file stream, a stream itself.
  Ref<net::InputStream> inputStream();
  // 1 leading boundary, 2 header lines, 3 body, 4 final boundary; a part read to its end rests
  // in phase 1.
  Phase phase() const { return phase_; }
  // Copies the current phase's text from the phase's read offset on, at most `maxLength` bytes,
  // and moves to the next phase when the text is used up; returns the bytes placed.
  long readData(std::string_view data, std::uint8_t* buffer, std::size_t maxLength);
  // 1 -> 2 -> 3 (opens the body source) -> 4 (closes it) -> 1; the read offset starts again at 0.
  // A phase with an empty text (no final boundary) is passed at once. Always true.
  bool transitionToNextPhase();

  // A part with the same headers, body and length, ready to be read from the start; nullptr for
  // a part whose body is a caller-supplied stream (it can be read only once).
  ns::Id copy() const override;

 private:
  std::string leadingBoundary() const;
  std::string finalBoundary() const;
  long fail(Ref<ns::Error> error);

  Phase phase_ = kEncapsulationBoundaryPhase;
  std::size_t phaseOffset_ = 0;
  std::string phaseText_;
  std::uint64_t bodyRead_ = 0;
  bool finished_ = false;
  Ref<net::InputStream> stream_;
  Ref<ns::Error> error_;
};

// The body stream handed to the URL loading system. Statuses: not open, open, at end (after the
// final boundary), closed, error (a part failed: streamError() tells why).
class VTMultipartBodyStream : public net::InputStream {
  NS_OBJECT_DECL(VTMultipartBodyStream)
 public:
  explicit VTMultipartBodyStream(unsigned long stringEncoding = 4);

  void appendHTTPBodyPart(Ref<VTHTTPBodyPart> part);
  void setInitialAndFinalBoundaries();
  bool isEmpty() const { return parts_.empty(); }
  // The parts in the order they are sent. A stream reads the list it had when it was opened:
  // a replaced list is what the next copy (or a stream not yet open) sends.
  const std::vector<Ref<VTHTTPBodyPart>>& HTTPBodyParts() const { return parts_; }
  void setHTTPBodyParts(std::vector<Ref<VTHTTPBodyPart>> parts) { parts_ = std::move(parts); }
  // Sum of the parts' lengths on the wire (their declared body lengths included).
  std::uint64_t contentLength() const;
  // The text encoding given at creation; copies of the stream are made with it. Each part
  // encodes its own boundary and headers with its own.
  unsigned long stringEncoding() const { return encoding_; }
  void setStringEncoding(unsigned long stringEncoding) { encoding_ = stringEncoding; }

  // Throttling: at most `numberOfBytesInPacket` bytes per read call, and after each chunk taken
  // from a part no further bytes until `delay` has passed on the process clock. The stream never
  // sleeps: meanwhile read returns 0 with the status still open, and availableAt() tells when.
  std::uint64_t numberOfBytesInPacket = 9223372036854775807ULL;
  double delay = 0;
  // Held for whoever sets them: the stream itself never reads or writes them, and a copy starts
  // without them.
  Ref<net::InputStream> inputStream;
  Ref<net::OutputStream> outputStream;
  Ref<ns::MutableData> buffer;
  // Stored only and not owned: the stream signals no events, its reader polls it.
  std::weak_ptr<ns::Object> delegate;

  // The stream has no buffer of its own to lend and no properties to read or set.
  bool getBuffer(std::uint8_t** /*buffer*/, std::size_t* /*length*/) const { return false; }
  Id propertyForKey(std::string_view /*key*/) const { return nullptr; }
  bool setProperty(const Id& /*property*/, std::string_view /*key*/) { return false; }

  void open() override;
  void close() override;
  long read(std::uint8_t* buffer, std::size_t maxLength) override;
  bool hasBytesAvailable() const override;
  net::StreamStatus streamStatus() const override;
  ns::Ref<ns::Error> streamError() const override;
  std::optional<std::chrono::steady_clock::time_point> availableAt() const override;
  // A fresh stream over copies of the parts; nullptr when one of them cannot be copied.
  ns::Ref<net::InputStream> copyStream() const override;
  ns::Id copy() const override { return copyStream(); }

 private:
  unsigned long encoding_;
  std::vector<Ref<VTHTTPBodyPart>> parts_;
  std::vector<Ref<VTHTTPBodyPart>> reading_;  // the parts as they were at open
  std::size_t nextPart_ = 0;
  Ref<VTHTTPBodyPart> current_;
  mutable std::mutex stateMutex_;  // status, error and throttle time may be read from other threads
  net::StreamStatus status_ = net::StreamStatus::NotOpen;
  Ref<ns::Error> error_;
  std::optional<std::chrono::steady_clock::time_point> notBefore_;
};

// The builder interface through which a caller's callback adds parts.
class VTMultipartFormData {
 public:
  virtual ~VTMultipartFormData() = default;
  virtual bool appendPartWithFileURL(const Ref<ns::URL>& fileURL, std::string_view name, Ref<ns::Error>* error) = 0;
  // The MIME type becomes the part's "Content-Type": one with CR, LF or NUL is refused (false,
  // nothing added; for a file URL *error tells why), as are such header values below.
  virtual bool appendPartWithFileURL(const Ref<ns::URL>& fileURL, std::string_view name, std::string_view fileName,
                                     std::string_view mimeType, Ref<ns::Error>* error) = 0;
  virtual bool appendPartWithInputStream(Ref<net::InputStream> stream, std::string_view name, std::string_view fileName,
                                         std::int64_t length, std::string_view mimeType) = 0;
  virtual bool appendPartWithFileData(Ref<ns::Data> data, std::string_view name, std::string_view fileName,
                                      std::string_view mimeType) = 0;
  virtual void appendPartWithFormData(Ref<ns::Data> data, std::string_view name) = 0;
  // Refuses (false, nothing added) header names that are not tokens and values with CR, LF, NUL.
  virtual bool appendPartWithHeaders(std::vector<std::pair<std::string, std::string>> headers, Ref<ns::Data> body) = 0;
  virtual void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, double delay) = 0;
};

class VTStreamingMultipartFormData : public ns::Object, public VTMultipartFormData {
  NS_OBJECT_DECL(VTStreamingMultipartFormData)
 public:
  VTStreamingMultipartFormData() : VTStreamingMultipartFormData(nullptr, 4) {}
  VTStreamingMultipartFormData(const Ref<net::URLRequest>& request, unsigned long stringEncoding);

  // The request being built, stored as a copy; finalizing completes and returns it.
  const Ref<net::MutableURLRequest>& request() const { return request_; }
  void setRequest(const Ref<net::URLRequest>& request);
  // Given to every part made from now on (their boundaries and header lines).
  unsigned long stringEncoding() const { return encoding_; }
  void setStringEncoding(unsigned long encoding) { encoding_ = encoding; }
  // The boundary of the whole body, made once at creation. Replaced, it goes to the parts
  // already appended too, so the body stays one form.
  const std::string& boundary() const { return boundary_; }
  void setBoundary(std::string boundary);
  // The parts in order; finalizing makes it the request's body stream.
  const Ref<VTMultipartBodyStream>& bodyStream() const { return bodyStream_; }
  void setBodyStream(Ref<VTMultipartBodyStream> bodyStream) { bodyStream_ = std::move(bodyStream); }

  bool appendPartWithFileURL(const Ref<ns::URL>& fileURL, std::string_view name, Ref<ns::Error>* error) override;
  bool appendPartWithFileURL(const Ref<ns::URL>& fileURL, std::string_view name, std::string_view fileName,
                             std::string_view mimeType, Ref<ns::Error>* error) override;
  bool appendPartWithInputStream(Ref<net::InputStream> stream, std::string_view name, std::string_view fileName,
                                 std::int64_t length, std::string_view mimeType) override;
  bool appendPartWithFileData(Ref<ns::Data> data, std::string_view name, std::string_view fileName,
                              std::string_view mimeType) override;
  void appendPartWithFormData(Ref<ns::Data> data, std::string_view name) override;
  bool appendPartWithHeaders(std::vector<std::pair<std::string, std::string>> headers, Ref<ns::Data> body) override;
  void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, double delay) override;

  // The request with the body stream, "Content-Type" and "Content-Length" set; unchanged when no
  // part was added.
  Ref<net::MutableURLRequest> requestByFinalizingMultipartFormData();

 private:
  void appendPart(std::vector<std::pair<std::string, std::string>> headers, Id body, std::uint64_t length);

  Ref<net::MutableURLRequest> request_;
  unsigned long encoding_;
  std::string boundary_;
  Ref<VTMultipartBodyStream> bodyStream_;
};

}  // namespace netclient
