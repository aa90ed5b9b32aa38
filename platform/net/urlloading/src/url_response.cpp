/*
 * Builds the response objects. URLResponse keeps the URL, MIME type, expected length and text
 * encoding. HTTPURLResponse adds status, version and the raw header list. Its constructor derives
 * the MIME type and charset from Content-Type and the expected length from Content-Length. Header
 * lookups ignore case and join repeated fields. Both kinds are treated as immutable, so copy
 * returns the same object.
 */
#include "net/url_response.h"

#include "net/http_message.hpp"
#include "foundation/ascii.h"

#include <cctype>

namespace net {

const ns::Class& URLResponse::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<URLResponse>("NSURLResponse", &ns::Object::classObject()).build();
  return cls;
}

const ns::Class& HTTPURLResponse::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<HTTPURLResponse>("NSHTTPURLResponse", &URLResponse::classObject()).build();
  return cls;
}

URLResponse::URLResponse(ns::Ref<ns::URL> url, std::string mimeType, long long expectedContentLength,
                         std::string textEncodingName)
    : url_(std::move(url)),
      mime_(std::move(mimeType)),
      expected_(expectedContentLength),
      encoding_(std::move(textEncodingName)) {}

// Uses the last path segment, so "/a/b.txt" gives "b.txt". No URL, an empty path or a trailing
// slash gives "Unknown".
std::string URLResponse::suggestedFilename() const {
  if (url_) {
    std::string path = url_->path();
    auto slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!last.empty()) return last;
  }
  return "Unknown";
}

std::string URLResponse::description() const {
  return "<" + objectClass().name() + "> { URL: " + (url_ ? url_->description() : std::string("(null)")) + " }";
}

ns::Id URLResponse::copy() const { return self(); }

HTTPURLResponse::HTTPURLResponse(ns::Ref<ns::URL> url, long statusCode, std::string httpVersion,
                                 std::vector<HeaderField> headers)
    : status_(statusCode), version_(std::move(httpVersion)), headers_(std::move(headers)) {
  // url_ is set in the body because it is not one of this class's initialized members; it belongs
  // to URLResponse.
  url_ = std::move(url);
  if (auto type = valueForHTTPHeaderField("Content-Type")) {
    std::string_view t = *type;
    // The text before the first ';' becomes the lowered MIME type, and the loop visits each
    // parameter after it. For example, Text/HTML; Charset="UTF-8" gives text/html and utf-8.
    auto semi = t.find(';');
    mime_ = ns::ascii::lowered(ns::ascii::trimmed(t.substr(0, semi)));
    while (semi != std::string_view::npos) {
      t = t.substr(semi + 1);
      semi = t.find(';');
      std::string_view param = ns::ascii::trimmed(t.substr(0, semi));
      auto eq = param.find('=');
      if (eq != std::string_view::npos && fieldNameEquals(ns::ascii::trimmed(param.substr(0, eq)), "charset")) {
        std::string_view v = ns::ascii::trimmed(param.substr(eq + 1));
        // Only a matching pair of surrounding quotes is removed. A later charset parameter
        // overrides an earlier one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        encoding_ = ns::ascii::lowered(v);
      }
    }
  }
  // A value stoll can't parse, or a negative one, leaves expected_ unchanged.
  if (auto len = valueForHTTPHeaderField("Content-Length")) {
    try {
      std::size_t used = 0;
      long long n = std::stoll(*len, &used);
      if (n >= 0) expected_ = n;
    } catch (...) {
    }
  }
}

ns::Ref<HTTPURLResponse> HTTPURLResponse::create(ns::Ref<ns::URL> url, long statusCode,
                                                 std::vector<HeaderField> headers, std::string httpVersion) {
  // The argument order differs from the constructor: headers come before the version here.
  return std::make_shared<HTTPURLResponse>(std::move(url), statusCode, std::move(httpVersion), std::move(headers));
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : headers_) {
    if (!fieldNameEquals(n, field)) continue;
    // Repeated fields are joined with ", " in list order, so two Vary fields "a" and "b" give "a,
    // b".
    if (out) *out += ", " + v;
    else out = v;
  }
  return out;
}

// Each name appears once, under its first spelling, holding the joined value of every field with
// that name. The inner scan makes this quadratic in the number of fields.
ns::Ref<ns::Dictionary> HTTPURLResponse::headerDictionary() const {
  auto d = ns::MutableDictionary::create();
  for (const auto& [n, v] : headers_) {
    std::string joined = *valueForHTTPHeaderField(n);
    bool seen = false;
    for (const auto& [k, _] : d->entries())
      if (fieldNameEquals(k->description(), n)) seen = true;
    if (!seen) d->setObject(ns::str(joined), n);
  }
  return d;
}

// Listed codes get their own phrase. Other codes fall back to a phrase for their hundreds range,
// so 418 gives "client error".
std::string HTTPURLResponse::localizedStringForStatusCode(long code) {
  switch (code) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanent redirect";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 422: return "unprocessable entity";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
  }
  if (code >= 100 && code < 200) return "informational";
  if (code >= 200 && code < 300) return "success";
  if (code >= 300 && code < 400) return "redirected";
  if (code >= 400 && code < 500) return "client error";
  if (code >= 500 && code < 600) return "server error";
  return "server error";
}

std::string HTTPURLResponse::description() const {
  return "<NSHTTPURLResponse> { URL: " + (url_ ? url_->description() : std::string("(null)")) +
         " } { Status Code: " + std::to_string(status_) + " }";
}

ns::Id HTTPURLResponse::copy() const { return self(); }

}  // namespace net
