/*
 * Provides the request value objects. URLRequest stores URL, method, headers, body and options,
 * and MutableURLRequest adds setters that validate their input. copyInto is the one place that
 * copies every field, and copy, mutableCopy and mutableRequest all rely on it, so a new field must
 * be added there. Header names compare case-insensitively through fieldNameEquals, while order and
 * spelling follow the first insertion.
 */
#include "net/url_request.h"

#include <algorithm>

#include "net/http_message.hpp"

namespace net {

bool isValidHeaderFieldName(std::string_view name) { return isValidFieldName(name); }

bool isValidHeaderFieldValue(std::string_view value) { return isValidFieldValue(value); }

// A method must be a valid token, which is the same rule as for a header field name.
bool isValidHTTPMethod(std::string_view method) { return isValidHeaderFieldName(method); }

std::string URLStringAddingQuery(const ns::URL& url, std::string_view query) {
  std::string text = url.absoluteString();
  std::string fragment;
  if (auto hash = text.find('#'); hash != std::string::npos) {
    fragment = text.substr(hash);
    text.resize(hash);
  }
  text += url.query() ? '&' : '?';
  text += query;
  return text + fragment;
}

const ns::Class& URLRequest::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<URLRequest>("NSURLRequest", &ns::Object::classObject()).build();
  return cls;
}

const ns::Class& MutableURLRequest::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<MutableURLRequest>("NSMutableURLRequest", &URLRequest::classObject()).build();
  return cls;
}

URLRequest::URLRequest(ns::Ref<ns::URL> url, double timeoutInterval)
    : url_(std::move(url)), timeout_(timeoutInterval) {}

ns::Ref<URLRequest> URLRequest::withURL(ns::Ref<ns::URL> url) { return std::make_shared<URLRequest>(std::move(url)); }

ns::Ref<MutableURLRequest> MutableURLRequest::withURL(ns::Ref<ns::URL> url) {
  return std::make_shared<MutableURLRequest>(std::move(url));
}

// Returns the first match. The setters below keep at most one entry per name, so that match is the
// only one.
std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : headers_)
    if (fieldNameEquals(name, field)) return value;
  return std::nullopt;
}

std::string URLRequest::description() const {
  return "<" + objectClass().name() + " " + (url_ ? url_->description() : std::string("(null)")) + ">";
}

void URLRequest::copyInto(URLRequest& o) const {
  o.url_ = url_;
  o.method_ = method_;
  o.headers_ = headers_;
  o.body_ = body_;
  o.bodyStream_ = bodyStream_;
  o.timeout_ = timeout_;
  o.cachePolicy_ = cachePolicy_;
  o.allowsCellular_ = allowsCellular_;
  o.handleCookies_ = handleCookies_;
  o.pipelining_ = pipelining_;
  o.serviceType_ = serviceType_;
}

ns::Id URLRequest::copy() const {
  // A plain immutable request returns itself. A subclass instance is copied into a new URLRequest,
  // so later changes can't reach the copy.
  if (objectClass().name() == "NSURLRequest") return self();
  auto r = std::make_shared<URLRequest>();
  copyInto(*r);
  return r;
}

ns::Id MutableURLRequest::copy() const {
  auto r = std::make_shared<URLRequest>();
  copyInto(*r);
  return r;
}

ns::Id URLRequest::mutableCopy() const { return mutableRequest(); }

ns::Ref<MutableURLRequest> URLRequest::mutableRequest() const {
  auto r = std::make_shared<MutableURLRequest>();
  copyInto(*r);
  return r;
}

bool MutableURLRequest::setHTTPMethod(std::string method) {
  if (!isValidHTTPMethod(method)) return false;
  method_ = std::move(method);
  return true;
}

bool MutableURLRequest::setValue(std::optional<std::string> value, std::string_view field) {
  if (!isValidHeaderFieldName(field)) return false;
  if (value && !isValidHeaderFieldValue(*value)) return false;
  // An invalid name or value returns false and changes nothing. A null value removes the field.
  // Otherwise an existing field keeps its position and spelling, and only its value is replaced.
  auto it = std::find_if(headers_.begin(), headers_.end(),
                         [&](const HeaderField& f) { return fieldNameEquals(f.first, field); });
  if (!value) {
    if (it != headers_.end()) headers_.erase(it);
    return true;
  }
  if (it != headers_.end()) it->second = std::move(*value);
  else headers_.emplace_back(std::string(field), std::move(*value));
  return true;
}

bool MutableURLRequest::addValue(std::string value, std::string_view field) {
  if (!isValidHeaderFieldName(field) || !isValidHeaderFieldValue(value)) return false;
  auto it = std::find_if(headers_.begin(), headers_.end(),
                         [&](const HeaderField& f) { return fieldNameEquals(f.first, field); });
  if (it == headers_.end()) {
    headers_.emplace_back(std::string(field), std::move(value));
  } else {
    // A repeated field is joined in place, so adding "b" to an Accept of "a" gives "a, b".
    it->second += ", ";
    it->second += value;
  }
  return true;
}

bool MutableURLRequest::setAllHTTPHeaderFields(std::vector<HeaderField> fields) {
  // Every field is checked first, so one invalid field leaves the old headers untouched.
  for (const auto& [n, v] : fields)
    if (!isValidHeaderFieldName(n) || !isValidHeaderFieldValue(v)) return false;
  headers_.clear();
  // Going through setValue merges repeated names: a later value replaces an earlier one under the
  // first spelling.
  for (auto& [n, v] : fields) setValue(std::move(v), n);
  return true;
}

void MutableURLRequest::setHTTPBody(ns::Ref<ns::Data> body) {
  body_ = std::move(body);
  // Body and body stream exclude each other. Setting one clears the other, while setting null
  // clears only itself.
  if (body_) bodyStream_ = nullptr;
}

void MutableURLRequest::setHTTPBodyStream(ns::Ref<InputStream> stream) {
  bodyStream_ = std::move(stream);
  if (bodyStream_) body_ = nullptr;
}

}  // namespace net
