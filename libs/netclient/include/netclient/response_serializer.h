// Response serializers: validate a finished response's status code and MIME type and turn its
// body into the object handed to the caller (the bytes unchanged, or decoded JSON).
#pragma once

#include <optional>
#include <set>
#include <string>

#include "foundation/archiver.h"
#include "foundation/guarded.h"
#include "foundation/values.h"
#include "net/url_response.h"

namespace netclient {

using ns::Id;
using ns::Ref;

inline constexpr const char* kVTURLResponseSerializationErrorDomain = "com.veltrane.error.serialization.response";
inline constexpr const char* kVTNetworkingOperationFailingURLResponseErrorKey =
    "com.veltrane.serialization.response.error.response";
inline constexpr const char* kVTNetworkingOperationFailingURLResponseDataErrorKey =
    "com.veltrane.serialization.response.error.data";

// JSON reading options: bit 1 gives mutable containers.
inline constexpr unsigned long kVTJSONReadingMutableContainers = 1;

// The interface a session manager holds its response serializer by. Implementations must be
// safe to call from several threads at once.
class VTURLResponseSerialization {
 public:
  virtual ~VTURLResponseSerialization() = default;
  virtual Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                                       Ref<ns::Error>* error) = 0;
};

// `error` with `underlying` attached under the underlying-error key (see the rules in the .cpp).
Ref<ns::Error> VTErrorByAttachingUnderlyingError(const Ref<ns::Error>& error, const Ref<ns::Error>& underlying);
// True when `error` or one of its underlying errors has this code and domain.
bool VTErrorChainHasCode(const Ref<ns::Error>& error, long long code, const std::string& domain);
// A copy of `object` without dictionary keys whose value is null (recursively).
Id VTJSONObjectWithoutNullValues(const Id& object, unsigned long readingOptions);

class VTHTTPResponseSerializer : public ns::Object, public VTURLResponseSerialization {
  NS_OBJECT_DECL(VTHTTPResponseSerializer)
 public:
  using StatusCodes = std::set<long>;
  using ContentTypes = std::set<std::string>;

  VTHTTPResponseSerializer();
  static Ref<VTHTTPResponseSerializer> serializer();

  // UTF-8 (4) unless set; kept for callers, nothing in the serializers reads it.
  unsigned long stringEncoding() const;
  void setStringEncoding(unsigned long encoding);

  // nullopt: any status code / any content type. Settings are guarded, so changing them while a
  // response is processed is safe (the response sees the old or the new set).
  std::optional<StatusCodes> acceptableStatusCodes() const;
  void setAcceptableStatusCodes(std::optional<StatusCodes> codes);
  std::optional<ContentTypes> acceptableContentTypes() const;
  void setAcceptableContentTypes(std::optional<ContentTypes> types);

  // True when the response is acceptable; otherwise *error receives the last error made (none
  // when no error applies: an unacceptable type with an empty body, a response without URL).
  bool validateResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data, Ref<ns::Error>* error) const;
  // The body bytes unchanged, after validation.
  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;

  static bool supportsSecureCoding() { return true; }
  virtual void encodeWithCoder(ns::KeyedArchiver& coder) const;
  virtual void initWithCoder(ns::KeyedUnarchiver& coder);
  ns::Id copy() const override;

 protected:
  // Settings any thread may read and set while replies are decoded.
  ns::Guarded<unsigned long> stringEncoding_{4};
  ns::Guarded<std::optional<StatusCodes>> statusCodes_;
  ns::Guarded<std::optional<ContentTypes>> contentTypes_;
};

class VTJSONResponseSerializer : public VTHTTPResponseSerializer {
  NS_OBJECT_DECL(VTJSONResponseSerializer)
 public:
  VTJSONResponseSerializer();
  static Ref<VTJSONResponseSerializer> serializer();
  static Ref<VTJSONResponseSerializer> serializerWithReadingOptions(unsigned long options);

  unsigned long readingOptions() const;
  void setReadingOptions(unsigned long options);
  bool removesKeysWithNullValues() const;
  void setRemovesKeysWithNullValues(bool v);

  // Validation, then JSON decoding (the foundation's parser, with its nesting limit).
  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;

  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  void initWithCoder(ns::KeyedUnarchiver& coder) override;
  ns::Id copy() const override;

 private:
  ns::Guarded<unsigned long> readingOptions_;
  ns::Guarded<bool> removesNulls_;
};

}  // namespace netclient
