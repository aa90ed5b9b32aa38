// URL requests as the URL loading system takes them: URL, method, header fields (case-insensitive
// lookup), a body as bytes or as a stream, and the per-request settings (time-out, cache policy,
// cookies, pipelining, cellular access, service type).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/values.h"
#include "net/input_stream.h"

namespace net {

// NSURLRequestCachePolicy.
enum URLRequestCachePolicy : unsigned long {
  kURLRequestUseProtocolCachePolicy = 0,
  kURLRequestReloadIgnoringLocalCacheData = 1,
  kURLRequestReturnCacheDataElseLoad = 2,
  kURLRequestReturnCacheDataDontLoad = 3,
};

// NSURLRequestNetworkServiceType (carried, not acted on: Linux has no such classes of traffic).
enum URLRequestNetworkServiceType : unsigned long {
  kNetworkServiceTypeDefault = 0,
};

// The time-out a request carries unless one is set.
inline constexpr double kDefaultRequestTimeoutInterval = 60.0;

// True when `name` is an RFC 9110 token (the only names a header field may have).
bool isValidHeaderFieldName(std::string_view name);
// True when `value` holds no CR, LF or NUL (which would change the message's framing).
bool isValidHeaderFieldValue(std::string_view value);
// True when `method` is a non-empty token.
bool isValidHTTPMethod(std::string_view method);

// The text of `url` with `query` added to its query: after "&" when it has one, else after "?",
// and always before a "#fragment" (which a server never sees).
std::string URLStringAddingQuery(const ns::URL& url, std::string_view query);

class MutableURLRequest;

class URLRequest : public ns::Object {
  NS_OBJECT_DECL(URLRequest)
 public:
  using HeaderField = std::pair<std::string, std::string>;

  URLRequest() = default;
  explicit URLRequest(ns::Ref<ns::URL> url, double timeoutInterval = kDefaultRequestTimeoutInterval);
  static ns::Ref<URLRequest> withURL(ns::Ref<ns::URL> url);

  const ns::Ref<ns::URL>& URL() const { return url_; }
  const std::string& HTTPMethod() const { return method_; }
  // Field lookup ignores ASCII case; nullopt when the field is absent.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  // The fields in the order they were first set.
  const std::vector<HeaderField>& allHTTPHeaderFields() const { return headers_; }
  const ns::Ref<ns::Data>& HTTPBody() const { return body_; }
  const ns::Ref<InputStream>& HTTPBodyStream() const { return bodyStream_; }
  double timeoutInterval() const { return timeout_; }
  unsigned long cachePolicy() const { return cachePolicy_; }
  bool allowsCellularAccess() const { return allowsCellular_; }
  bool HTTPShouldHandleCookies() const { return handleCookies_; }
  bool HTTPShouldUsePipelining() const { return pipelining_; }
  unsigned long networkServiceType() const { return serviceType_; }

  std::string description() const override;
  // An immutable request with the same contents (a body stream is shared, not duplicated).
  ns::Id copy() const override;
  ns::Id mutableCopy() const override;
  ns::Ref<MutableURLRequest> mutableRequest() const;

 protected:
  void copyInto(URLRequest& other) const;

  ns::Ref<ns::URL> url_;
  std::string method_ = "GET";
  std::vector<HeaderField> headers_;
  ns::Ref<ns::Data> body_;
  ns::Ref<InputStream> bodyStream_;
  double timeout_ = kDefaultRequestTimeoutInterval;
  unsigned long cachePolicy_ = kURLRequestUseProtocolCachePolicy;
  bool allowsCellular_ = true;
  bool handleCookies_ = true;
  bool pipelining_ = false;
  unsigned long serviceType_ = kNetworkServiceTypeDefault;
};

class MutableURLRequest : public URLRequest {
  NS_OBJECT_DECL(MutableURLRequest)
 public:
  using URLRequest::URLRequest;
  static ns::Ref<MutableURLRequest> withURL(ns::Ref<ns::URL> url);

  void setURL(ns::Ref<ns::URL> url) { url_ = std::move(url); }
  // Refuses (returns false, changes nothing) a method that is not a token: CR, LF, NUL, spaces.
  bool setHTTPMethod(std::string method);
  // Sets (or with nullopt removes) a field; a field already present under another case is
  // replaced in place. Refuses names that are not tokens and values with CR, LF or NUL.
  bool setValue(std::optional<std::string> value, std::string_view field);
  // Appends ", value" to a field already present, else sets it. Same refusals as setValue.
  bool addValue(std::string value, std::string_view field);
  // Replaces every field; refuses the whole set when one field is invalid.
  bool setAllHTTPHeaderFields(std::vector<HeaderField> fields);
  // Setting a body removes any body stream, and the other way round.
  void setHTTPBody(ns::Ref<ns::Data> body);
  void setHTTPBodyStream(ns::Ref<InputStream> stream);
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }
  void setCachePolicy(unsigned long policy) { cachePolicy_ = policy; }
  void setAllowsCellularAccess(bool v) { allowsCellular_ = v; }
  void setHTTPShouldHandleCookies(bool v) { handleCookies_ = v; }
  void setHTTPShouldUsePipelining(bool v) { pipelining_ = v; }
  void setNetworkServiceType(unsigned long v) { serviceType_ = v; }

  ns::Id copy() const override;
};

}  // namespace net
