// Responses of the URL loading system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/values.h"

namespace net {

class URLResponse : public ns::Object {
  NS_OBJECT_DECL(URLResponse)
 public:
  URLResponse() = default;
  URLResponse(ns::Ref<ns::URL> url, std::string mimeType, long long expectedContentLength,
              std::string textEncodingName);

  const ns::Ref<ns::URL>& URL() const { return url_; }
  // Lower-case type/subtype without parameters; empty when unknown.
  const std::string& MIMEType() const { return mime_; }
  // -1 when unknown.
  long long expectedContentLength() const { return expected_; }
  const std::string& textEncodingName() const { return encoding_; }
  // The last path component of the URL, else "Unknown".
  std::string suggestedFilename() const;
  std::string description() const override;
  ns::Id copy() const override;

 protected:
  ns::Ref<ns::URL> url_;
  std::string mime_;
  long long expected_ = -1;
  std::string encoding_;
};

class HTTPURLResponse final : public URLResponse {
  NS_OBJECT_DECL(HTTPURLResponse)
 public:
  using HeaderField = std::pair<std::string, std::string>;
  HTTPURLResponse() = default;
  HTTPURLResponse(ns::Ref<ns::URL> url, long statusCode, std::string httpVersion, std::vector<HeaderField> headers);
  static ns::Ref<HTTPURLResponse> create(ns::Ref<ns::URL> url, long statusCode, std::vector<HeaderField> headers,
                                         std::string httpVersion = "HTTP/1.1");

  long statusCode() const { return status_; }
  const std::string& httpVersion() const { return version_; }
  const std::vector<HeaderField>& allHeaderFields() const { return headers_; }
  // Lookup ignores ASCII case; repeated fields are joined with ", ".
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  // The header fields as a dictionary of texts.
  ns::Ref<ns::Dictionary> headerDictionary() const;

  // The platform's short text for a status code ("not found", "internal server error", ...).
  static std::string localizedStringForStatusCode(long statusCode);

  std::string description() const override;
  ns::Id copy() const override;

 private:
  long status_ = 0;
  std::string version_;
  std::vector<HeaderField> headers_;
};

}  // namespace net
