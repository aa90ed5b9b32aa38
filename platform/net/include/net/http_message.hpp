// HTTP/1.1 message pieces shared by the socket clients: an ordered header-field list with
// case-insensitive names, a request builder that refuses header injection, and a response-header
// parser with an incremental end-of-header finder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// True when the two field names are equal ignoring ASCII case.
bool fieldNameEquals(std::string_view a, std::string_view b);

// True when `name` is a valid field name (RFC 9110 token).
bool isValidFieldName(std::string_view name);

// True when `value` can be placed in a field without changing the message's framing: no CR, LF
// or NUL. (Other control characters are let through as obsolete text, like most clients do.)
bool isValidFieldValue(std::string_view value);

// Header fields in insertion order. `set` replaces the value of a field already present (compared
// without case) and keeps its position; `add` appends another field of the same name.
class HttpHeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  bool remove(std::string_view name);
  // The first field of that name, if any.
  const std::string* get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name) != nullptr; }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// An HTTP/1.1 request head (no body handling beyond Content-Length given by the caller).
class HttpRequest {
 public:
  HttpRequest(std::string method, std::string target);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  HttpHeaderFields& headers() { return headers_; }
  const HttpHeaderFields& headers() const { return headers_; }

  // The request line and fields followed by the empty line. Returns nothing when the method,
  // target or a field would break the message (CR, LF, NUL, a space in the target, a bad name).
  std::optional<std::string> serialize() const;

 private:
  std::string method_;
  std::string target_;
  HttpHeaderFields headers_;
};

// A parsed status line and header block.
struct HttpResponseHeader {
  int versionMajor = 1;
  int versionMinor = 1;
  int statusCode = 0;
  std::string reasonPhrase;
  HttpHeaderFields headers;

  // Parses a complete header block (status line, fields, the terminating empty line may be
  // included or not). Accepts CRLF and bare LF line ends; folded (obsolete) continuation lines
  // are joined with a space. Returns nothing for a malformed block.
  static std::optional<HttpResponseHeader> parse(std::string_view block);
};

// Collects response bytes until the end of the header (CR LF CR LF) is seen, without ever
// letting the header grow beyond a cap. Bytes after the header are left to the caller.
class HttpHeaderAccumulator {
 public:
  enum class Status { NeedMore, Complete, TooLarge };

  explicit HttpHeaderAccumulator(std::size_t maxHeaderBytes = 16 * 1024) : max_(maxHeaderBytes) {}

  // Takes bytes from `data`; `consumed` is set to how many belong to the header. On Complete,
  // the remaining input is the first data after the header.
  Status feed(const std::uint8_t* data, std::size_t size, std::size_t& consumed);

  Status status() const { return status_; }
  // The header block including the final CR LF CR LF.
  const std::string& header() const { return buffer_; }
  void reset();

 private:
  std::size_t max_;
  std::string buffer_;
  Status status_ = Status::NeedMore;
};

}  // namespace net
