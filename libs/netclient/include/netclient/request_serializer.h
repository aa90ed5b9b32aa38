// Request serializers: build URL requests from a method, a URL text and parameters, with default
// header fields, tracked request properties, and parameters in the URL query, a form body, a JSON
// body or a property-list body. The multipart operations are declared in multipart.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/archiver.h"
#include "foundation/values.h"
#include "net/url_request.h"
#include "netclient/property_list_format.h"

namespace netclient {

using ns::Id;
using ns::Ref;

inline constexpr const char* kVTURLRequestSerializationErrorDomain = "com.veltrane.error.serialization.request";
inline constexpr const char* kVTNetworkingOperationFailingURLRequestErrorKey =
    "com.veltrane.serialization.request.error.response";

// Text encodings (the platform's numbers).
enum VTStringEncoding : unsigned long {
  kVTASCIIStringEncoding = 1,
  kVTUTF8StringEncoding = 4,
  kVTISOLatin1StringEncoding = 5,
};
// `text` (UTF-8) in the given encoding; characters it cannot hold become "?".
std::string VTEncodeString(std::string_view text, unsigned long encoding);

class VTMultipartFormData;
class VTStreamingMultipartFormData;

// The interface a session manager holds its request serializer by.
class VTURLRequestSerialization {
 public:
  virtual ~VTURLRequestSerialization() = default;
  // A new request built from `request` and `parameters`, or nullptr with *error set.
  virtual Ref<net::MutableURLRequest> requestBySerializingRequest(const Ref<net::URLRequest>& request,
                                                                  const Id& parameters, Ref<ns::Error>* error) = 0;
};

enum VTHTTPRequestQueryStringSerializationStyle : unsigned long {
  VTHTTPRequestQueryStringDefaultStyle = 0,
};

using VTQueryStringSerializationBlock =
    std::function<std::optional<std::string>(const Ref<net::URLRequest>& request, const Id& parameters,
                                             Ref<ns::Error>* error)>;

// The six request properties that the serializer applies only once they have been set, in order.
const std::vector<std::string>& VTRequestSerializerObservedKeyPaths();

class VTHTTPRequestSerializer : public ns::Object, public VTURLRequestSerialization {
  NS_OBJECT_DECL(VTHTTPRequestSerializer)
 public:
  using HeaderField = std::pair<std::string, std::string>;

  VTHTTPRequestSerializer();
  static Ref<VTHTTPRequestSerializer> serializer();

  unsigned long stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(unsigned long e) { stringEncoding_ = e; }

  // Tracked properties: applied to requests only after they were set.
  bool allowsCellularAccess() const { return allowsCellularAccess_; }
  void setAllowsCellularAccess(bool v);
  unsigned long cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(unsigned long v);
  bool HTTPShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool v);
  bool HTTPShouldUsePipelining() const { return pipelining_; }
  void setHTTPShouldUsePipelining(bool v);
  unsigned long networkServiceType() const { return serviceType_; }
  void setNetworkServiceType(unsigned long v);
  double timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(double seconds);
  // Names of the tracked properties set so far.
  const std::vector<std::string>& mutableObservedChangedKeyPaths() const { return changed_; }

  const std::vector<std::string>& HTTPMethodsEncodingParametersInURI() const { return uriMethods_; }
  void setHTTPMethodsEncodingParametersInURI(std::vector<std::string> methods) { uriMethods_ = std::move(methods); }

  // Default header fields (names compared case-sensitively, as stored). A null value removes the
  // field. Names that are not tokens and values with CR, LF or NUL are refused (false).
  bool setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view field);
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  std::vector<HeaderField> HTTPRequestHeaders() const { return headers_; }
  void setAuthorizationHeaderFieldWithUsername(std::string_view username, std::string_view password);
  void clearAuthorizationHeader();

  unsigned long queryStringSerializationStyle() const { return style_; }
  void setQueryStringSerializationWithStyle(unsigned long style);
  // The custom query callback (empty: none, the encoder of this serializer builds the query).
  const VTQueryStringSerializationBlock& queryStringSerialization() const { return queryBlock_; }
  void setQueryStringSerializationWithBlock(VTQueryStringSerializationBlock block);

  // A new request for `method` and `URLString` with the parameters serialized, or nullptr with
  // *error set. A method that is not a token (CR, LF, NUL, space) is refused with an error.
  Ref<net::MutableURLRequest> requestWithMethod(std::string_view method, std::string_view URLString,
                                                const Id& parameters, Ref<ns::Error>* error);
  Ref<net::MutableURLRequest> requestBySerializingRequest(const Ref<net::URLRequest>& request, const Id& parameters,
                                                          Ref<ns::Error>* error) override;

  // Multipart form requests (multipart.cpp).
  Ref<net::MutableURLRequest> multipartFormRequestWithMethod(std::string_view method, std::string_view URLString,
                                                             const Ref<ns::Dictionary>& parameters,
                                                             const std::function<void(VTMultipartFormData&)>& block,
                                                             Ref<ns::Error>* error);
  // Writes the body stream of `request` to `fileURL` on a background queue, then calls
  // `completionHandler` on the main queue with the error or nullptr. Returns at once a copy of the
  // request without body stream.
  Ref<net::MutableURLRequest> requestWithMultipartFormRequest(const Ref<net::URLRequest>& request,
                                                              const Ref<ns::URL>& fileURL,
                                                              std::function<void(Ref<ns::Error>)> completionHandler);

  // Keyed archiving (through the class's "encodeWithCoder:" and "initWithCoder:") and copying.
  static bool supportsSecureCoding() { return true; }
  virtual void encodeWithCoder(ns::KeyedArchiver& coder) const;
  virtual void initWithCoder(ns::KeyedUnarchiver& coder);
  ns::Id copy() const override;

 protected:
  // Copies header map, style and query callback into a fresh instance (the copying rule).
  void copySerializationInto(VTHTTPRequestSerializer& other) const;
  // Adds each default header field that the request does not have yet (compared ignoring case).
  void applyDefaultHeaders(net::MutableURLRequest& request) const;
  bool encodesParametersInURI(std::string_view method) const;
  virtual Ref<VTHTTPRequestSerializer> makeEmpty() const;

 private:
  void markChanged(const std::string& name);

  unsigned long stringEncoding_ = kVTUTF8StringEncoding;
  bool allowsCellularAccess_ = false;
  unsigned long cachePolicy_ = 0;
  bool handleCookies_ = false;
  bool pipelining_ = false;
  unsigned long serviceType_ = 0;
  double timeout_ = 0;
  std::vector<std::string> changed_;
  std::vector<std::string> uriMethods_{"GET", "HEAD", "DELETE"};
  unsigned long style_ = VTHTTPRequestQueryStringDefaultStyle;
  VTQueryStringSerializationBlock queryBlock_;
  std::vector<HeaderField> headers_;
};

class VTJSONRequestSerializer : public VTHTTPRequestSerializer {
  NS_OBJECT_DECL(VTJSONRequestSerializer)
 public:
  static Ref<VTJSONRequestSerializer> serializer();
  static Ref<VTJSONRequestSerializer> serializerWithWritingOptions(unsigned long options);

  unsigned long writingOptions() const { return writingOptions_; }
  void setWritingOptions(unsigned long o) { writingOptions_ = o; }

  Ref<net::MutableURLRequest> requestBySerializingRequest(const Ref<net::URLRequest>& request, const Id& parameters,
                                                          Ref<ns::Error>* error) override;
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  void initWithCoder(ns::KeyedUnarchiver& coder) override;
  ns::Id copy() const override;

 protected:
  Ref<VTHTTPRequestSerializer> makeEmpty() const override;

 private:
  unsigned long writingOptions_ = 0;
};

class VTPropertyListRequestSerializer : public VTHTTPRequestSerializer {
  NS_OBJECT_DECL(VTPropertyListRequestSerializer)
 public:
  static Ref<VTPropertyListRequestSerializer> serializer();
  static Ref<VTPropertyListRequestSerializer> serializerWithFormat(unsigned long format, unsigned long writeOptions);

  unsigned long format() const { return format_; }
  void setFormat(unsigned long f) { format_ = f; }
  unsigned long writeOptions() const { return writeOptions_; }
  void setWriteOptions(unsigned long o) { writeOptions_ = o; }

  Ref<net::MutableURLRequest> requestBySerializingRequest(const Ref<net::URLRequest>& request, const Id& parameters,
                                                          Ref<ns::Error>* error) override;
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  void initWithCoder(ns::KeyedUnarchiver& coder) override;
  ns::Id copy() const override;

 protected:
  Ref<VTHTTPRequestSerializer> makeEmpty() const override;

 private:
  unsigned long format_ = kVTPropertyListXMLFormat_v1_0;
  unsigned long writeOptions_ = 0;
};

}  // namespace netclient
