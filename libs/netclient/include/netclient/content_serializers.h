// Response serializers for other kinds of body: an XML parser, an XML document, a property list,
// an image, and a compound serializer that tries a list of serializers in turn. Each validates the
// response as VTHTTPResponseSerializer does and, like the JSON serializer, still decodes after a
// status error but not after an unacceptable content type.
#pragma once

#include <memory>
#include <vector>

#include "netclient/image.h"
#include "netclient/property_list_format.h"
#include "netclient/response_serializer.h"
#include "netclient/xml_document.h"

namespace netclient {

// Property-list reading options, by their platform numbers.
inline constexpr unsigned long kVTPropertyListImmutable = 0;
inline constexpr unsigned long kVTPropertyListMutableContainers = 1;
inline constexpr unsigned long kVTPropertyListMutableContainersAndLeaves = 2;

// "application/xml", "text/xml"; the result is an XMLParser over the body, not yet run.
class VTXMLParserResponseSerializer : public VTHTTPResponseSerializer {
  NS_OBJECT_DECL(VTXMLParserResponseSerializer)
 public:
  VTXMLParserResponseSerializer();
  static Ref<VTXMLParserResponseSerializer> serializer();
  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;
};

// "application/xml", "text/xml"; the result is an XMLDocument, or none with the reading error.
class VTXMLDocumentResponseSerializer : public VTHTTPResponseSerializer {
  NS_OBJECT_DECL(VTXMLDocumentResponseSerializer)
 public:
  VTXMLDocumentResponseSerializer();
  static Ref<VTXMLDocumentResponseSerializer> serializer();
  static Ref<VTXMLDocumentResponseSerializer> serializerWithXMLDocumentOptions(unsigned long options);

  unsigned long options() const;
  void setOptions(unsigned long options);

  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  void initWithCoder(ns::KeyedUnarchiver& coder) override;
  ns::Id copy() const override;

 private:
  ns::Guarded<unsigned long> options_;
};

// "application/x-plist"; the result is the property list read with `readOptions`.
class VTPropertyListResponseSerializer : public VTHTTPResponseSerializer {
  NS_OBJECT_DECL(VTPropertyListResponseSerializer)
 public:
  VTPropertyListResponseSerializer();
  static Ref<VTPropertyListResponseSerializer> serializer();
  static Ref<VTPropertyListResponseSerializer> serializerWithFormat(unsigned long format, unsigned long readOptions);

  // Only stored, archived and copied.
  unsigned long format() const;
  void setFormat(unsigned long format);
  unsigned long readOptions() const;
  void setReadOptions(unsigned long options);

  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  void initWithCoder(ns::KeyedUnarchiver& coder) override;
  ns::Id copy() const override;

 private:
  ns::Guarded<unsigned long> format_{kVTPropertyListXMLFormat_v1_0};
  ns::Guarded<unsigned long> readOptions_{kVTPropertyListImmutable};
};

// The image types below; the result is an Image of the body's size in pixels holding its bitmap.
// A body that cannot be decoded, or whose image is over the pixel bound, gives none and the
// decoding error (attached to any validation error).
class VTImageResponseSerializer : public VTHTTPResponseSerializer {
  NS_OBJECT_DECL(VTImageResponseSerializer)
 public:
  VTImageResponseSerializer();
  static Ref<VTImageResponseSerializer> serializer();
  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;
  ns::Id copy() const override;
};

// Tries its serializers in order (those that are not VTHTTPResponseSerializer are skipped); the
// first object returned wins. When none returns one: the body bytes, validated against 200 to
// 299 and any content type.
class VTCompoundResponseSerializer : public VTHTTPResponseSerializer {
  NS_OBJECT_DECL(VTCompoundResponseSerializer)
 public:
  using Serializers = std::vector<std::shared_ptr<VTURLResponseSerialization>>;

  VTCompoundResponseSerializer() = default;
  static Ref<VTCompoundResponseSerializer> compoundSerializerWithResponseSerializers(Serializers serializers);

  Serializers responseSerializers() const;
  void setResponseSerializers(Serializers serializers);

  Id responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                               Ref<ns::Error>* error) override;
  void encodeWithCoder(ns::KeyedArchiver& coder) const override;
  void initWithCoder(ns::KeyedUnarchiver& coder) override;
  // A new compound serializer sharing the same serializers.
  ns::Id copy() const override;

 private:
  ns::Guarded<Serializers> serializers_;
};

// Registers the serializer classes (for decoding archives by class name). Idempotent.
void VTRegisterContentSerializerClasses();

}  // namespace netclient
