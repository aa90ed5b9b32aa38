/*
 * Response serializers that turn a validated HTTP response body into an XML event parser, an XML
 * document, a property list or an image, plus a compound serializer that asks a list of
 * serializers in turn. Each responseObjectForResponse first goes through stopsAfterValidation,
 * then decodes the body, and combines the decoding error with whatever validation left in *error.
 * Settings live in property holders. encodeWithCoder and initWithCoder write and read them under
 * matching string keys after the base class's own fields. copy() rebuilds through the factory
 * methods, and VTRegisterContentSerializerClasses forces every class object into existence.
 */
#include "netclient/content_serializers.h"

#include "foundation/property_list.h"
#include "keyed_coding.h"
#include "net/url_error.h"

namespace netclient {

namespace {

// Shared by both XML serializers; each constructor installs this list as its accepted content
// types.
const VTHTTPResponseSerializer::ContentTypes kXMLTypes{"application/xml", "text/xml"};

// The common first step: validation, and whether decoding stops there (an invalid response with
// no error out-parameter, or with an unacceptable content type in the error chain).
bool stopsAfterValidation(const VTHTTPResponseSerializer& s, const Ref<net::URLResponse>& response,
                          const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  // A valid response always goes on to decoding. An invalid one stops only when the caller passed
  // no error out-parameter or the error chain holds the cannot-decode code in the serialization
  // domain. An invalid response for any other reason is still decoded, and its validation error
  // stays in *error for the decoder to combine with its own.
  if (s.validateResponse(response, data, error)) return false;
  return !error ||
         VTErrorChainHasCode(*error, net::kURLErrorCannotDecodeContentData, kVTURLResponseSerializationErrorDomain);
}

// A missing key, or an object that is not a number, gives the fallback; callers pass the same
// defaults the factories use, so an archive without the key reads back as a default serializer.
unsigned long decodeUnsigned(ns::KeyedUnarchiver& coder, std::string_view key, unsigned long fallback) {
  auto n = ns::cast<ns::Number>(coder.decodeObjectOfClass(ns::Number::classObject(), key));
  return n ? static_cast<unsigned long>(n->unsignedLongLongValue()) : fallback;
}

// Containers (and with `leaves` strings and data too) made mutable, all the way down.
Id mutableTree(const Id& value, bool leaves) {
  // Arrays and dictionaries are rebuilt as mutable ones, recursing into every element, while
  // dictionary keys are reused untouched. Example: with leaves false, {"a": ["x"]} becomes a
  // mutable dictionary holding a mutable array holding the original "x"; with leaves true, that
  // "x" is replaced by its mutableCopy().
  if (auto a = ns::cast<ns::Array>(value)) {
    auto out = ns::MutableArray::create();
    for (const auto& item : *a) out->addObject(mutableTree(item, leaves));
    return out;
  }
  if (auto d = ns::cast<ns::Dictionary>(value)) {
    auto out = ns::MutableDictionary::create();
    for (const auto& [k, v] : d->entries()) out->setObject(mutableTree(v, leaves), k);
    return out;
  }
  // Only strings and data count as leaves; every other value, such as a number, is returned as it
  // is in both modes.
  if (leaves && (ns::cast<ns::String>(value) || ns::cast<ns::Data>(value))) return value->mutableCopy();
  return value;
}

}  // namespace

// ---- XML parser ---------------------------------------------------------------------------------

const ns::Class& VTXMLParserResponseSerializer::classObject() {
  // A function-local static, so the class is built once, on the first call, with the HTTP response
  // serializer as its superclass; the other classObject() functions here follow the same pattern.
  static const ns::Class& cls =
      ns::ClassBuilder<VTXMLParserResponseSerializer>("VTXMLParserResponseSerializer",
                                                      &VTHTTPResponseSerializer::classObject())
          .build();
  return cls;
}

VTXMLParserResponseSerializer::VTXMLParserResponseSerializer() { contentTypes_.set(kXMLTypes); }

Ref<VTXMLParserResponseSerializer> VTXMLParserResponseSerializer::serializer() {
  return std::make_shared<VTXMLParserResponseSerializer>();
}

Id VTXMLParserResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response,
                                                            const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  // The bytes are not parsed here: the caller gets an XMLParser that reads nothing until its
  // parse() runs, so malformed XML is reported only then, through the parser.
  if (stopsAfterValidation(*this, response, data, error)) return nullptr;
  if (!data) return nullptr;
  return std::make_shared<XMLParser>(data);
}

// ---- XML document -------------------------------------------------------------------------------

const ns::Class& VTXMLDocumentResponseSerializer::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTXMLDocumentResponseSerializer>("VTXMLDocumentResponseSerializer",
                                                        &VTHTTPResponseSerializer::classObject())
          .build();
  return cls;
}

VTXMLDocumentResponseSerializer::VTXMLDocumentResponseSerializer() { contentTypes_.set(kXMLTypes); }

Ref<VTXMLDocumentResponseSerializer> VTXMLDocumentResponseSerializer::serializer() {
  return serializerWithXMLDocumentOptions(0);
}

Ref<VTXMLDocumentResponseSerializer> VTXMLDocumentResponseSerializer::serializerWithXMLDocumentOptions(
    unsigned long options) {
  auto s = std::make_shared<VTXMLDocumentResponseSerializer>();
  s->options_.set(options);
  return s;
}

unsigned long VTXMLDocumentResponseSerializer::options() const { return options_.get(); }
void VTXMLDocumentResponseSerializer::setOptions(unsigned long options) { options_.set(options); }

Id VTXMLDocumentResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response,
                                                              const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  if (stopsAfterValidation(*this, response, data, error)) return nullptr;
  Ref<ns::Error> readError;
  auto document = XMLDocument::documentWithData(data, options(), &readError);
  // *error is replaced by the combination of the read error and the validation error even when the
  // document was read, and the document is returned whether or not it is null.
  if (error) *error = VTErrorByAttachingUnderlyingError(readError, *error);
  return document;
}

void VTXMLDocumentResponseSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  VTHTTPResponseSerializer::encodeWithCoder(coder);
  coder.encodeObject(ns::Number::withUnsignedLongLong(options()), "options");
}

void VTXMLDocumentResponseSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  VTHTTPResponseSerializer::initWithCoder(coder);
  // An archive without "options" gives 0, the same as serializer().
  setOptions(decodeUnsigned(coder, "options", 0));
}

// Only the options are carried over; all other state comes from the constructor, as in a freshly
// made serializer.
ns::Id VTXMLDocumentResponseSerializer::copy() const { return serializerWithXMLDocumentOptions(options()); }

// ---- Property list ------------------------------------------------------------------------------

const ns::Class& VTPropertyListResponseSerializer::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTPropertyListResponseSerializer>("VTPropertyListResponseSerializer",
                                                         &VTHTTPResponseSerializer::classObject())
          .build();
  return cls;
}

VTPropertyListResponseSerializer::VTPropertyListResponseSerializer() {
  contentTypes_.set(ContentTypes{"application/x-plist"});
}

Ref<VTPropertyListResponseSerializer> VTPropertyListResponseSerializer::serializer() {
  // The defaults are XML property-list format 1.0 and immutable results; initWithCoder falls back
  // to the same two values.
  return serializerWithFormat(kVTPropertyListXMLFormat_v1_0, kVTPropertyListImmutable);
}

Ref<VTPropertyListResponseSerializer> VTPropertyListResponseSerializer::serializerWithFormat(
    unsigned long format, unsigned long readOptions) {
  auto s = std::make_shared<VTPropertyListResponseSerializer>();
  s->format_.set(format);
  s->readOptions_.set(readOptions);
  return s;
}

unsigned long VTPropertyListResponseSerializer::format() const { return format_.get(); }
void VTPropertyListResponseSerializer::setFormat(unsigned long format) { format_.set(format); }
unsigned long VTPropertyListResponseSerializer::readOptions() const { return readOptions_.get(); }
void VTPropertyListResponseSerializer::setReadOptions(unsigned long options) { readOptions_.set(options); }

Id VTPropertyListResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response,
                                                               const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  if (stopsAfterValidation(*this, response, data, error)) return nullptr;
  if (!data) return nullptr;
  Ref<ns::Error> readError;
  // The format out-parameter is nullptr, so the format found in the data is not reported, and
  // format() plays no part in reading.
  Id plist = ns::PropertyListSerialization::propertyListWithData(*data, nullptr, &readError);
  const unsigned long options = readOptions();
  // kVTPropertyListImmutable keeps the result as read, kVTPropertyListMutableContainersAndLeaves
  // makes containers, strings and data mutable, and any other value makes only containers mutable.
  // A failed read leaves plist null and skips this step.
  if (plist && options != kVTPropertyListImmutable)
    plist = mutableTree(plist, options == kVTPropertyListMutableContainersAndLeaves);
  if (error) *error = VTErrorByAttachingUnderlyingError(readError, *error);
  return plist;
}

void VTPropertyListResponseSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  VTHTTPResponseSerializer::encodeWithCoder(coder);
  coder.encodeObject(ns::Number::withUnsignedLongLong(format()), "format");
  coder.encodeObject(ns::Number::withUnsignedLongLong(readOptions()), "readOptions");
}

void VTPropertyListResponseSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  VTHTTPResponseSerializer::initWithCoder(coder);
  setFormat(decodeUnsigned(coder, "format", kVTPropertyListXMLFormat_v1_0));
  setReadOptions(decodeUnsigned(coder, "readOptions", kVTPropertyListImmutable));
}

ns::Id VTPropertyListResponseSerializer::copy() const { return serializerWithFormat(format(), readOptions()); }

// ---- Image --------------------------------------------------------------------------------------

const ns::Class& VTImageResponseSerializer::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTImageResponseSerializer>("VTImageResponseSerializer", &VTHTTPResponseSerializer::classObject())
          .build();
  return cls;
}

VTImageResponseSerializer::VTImageResponseSerializer() {
  contentTypes_.set(ContentTypes{"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico", "image/x-icon",
                                 "image/bmp", "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap"});
}

Ref<VTImageResponseSerializer> VTImageResponseSerializer::serializer() {
  return std::make_shared<VTImageResponseSerializer>();
}

Id VTImageResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response,
                                                        const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  if (stopsAfterValidation(*this, response, data, error)) return nullptr;
  Ref<ns::Error> decodeError;
  // The body is decoded into one bitmap representation; on failure the decode error is combined
  // with any validation error and nothing is returned.
  auto rep = BitmapImageRep::imageRepWithData(data, &decodeError);
  if (!rep) {
    if (error) *error = VTErrorByAttachingUnderlyingError(decodeError, *error);
    return nullptr;
  }
  // The size is the representation's pixel width and height: 640 by 480 pixels gives a 640.0 by
  // 480.0 image, and that representation is its only one.
  auto image = std::make_shared<Image>(ImageSize{static_cast<double>(rep->pixelsWide()),
                                                 static_cast<double>(rep->pixelsHigh())});
  image->addRepresentation(rep);
  return image;
}

// The image serializer has no settings of its own, so a copy is simply a new default serializer.
ns::Id VTImageResponseSerializer::copy() const { return serializer(); }

// ---- Compound -----------------------------------------------------------------------------------

const ns::Class& VTCompoundResponseSerializer::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<VTCompoundResponseSerializer>("VTCompoundResponseSerializer",
                                                                               &VTHTTPResponseSerializer::classObject())
                                    .build();
  return cls;
}

Ref<VTCompoundResponseSerializer> VTCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
    Serializers serializers) {
  auto s = std::make_shared<VTCompoundResponseSerializer>();
  s->setResponseSerializers(std::move(serializers));
  return s;
}

VTCompoundResponseSerializer::Serializers VTCompoundResponseSerializer::responseSerializers() const {
  return serializers_.get();
}

void VTCompoundResponseSerializer::setResponseSerializers(Serializers serializers) {
  serializers_.set(std::move(serializers));
}

Id VTCompoundResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response,
                                                           const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  // Candidates are tried in list order, and the first non-null object wins, with that candidate's
  // own error combined into the caller's. Entries that are not HTTP response serializers are
  // skipped, and the errors of candidates that returned nothing are dropped.
  for (const auto& candidate : responseSerializers()) {
    auto* http = dynamic_cast<VTHTTPResponseSerializer*>(candidate.get());
    if (!http) continue;
    Ref<ns::Error> own;
    if (Id object = http->responseObjectForResponse(response, data, &own)) {
      if (error) *error = VTErrorByAttachingUnderlyingError(own, *error);
      return object;
    }
  }
  // When no candidate produced an object, the compound's own base-class handling decides both the
  // result and *error.
  return VTHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

void VTCompoundResponseSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  VTHTTPResponseSerializer::encodeWithCoder(coder);
  std::vector<Id> items;
  for (const auto& s : responseSerializers())
    if (auto object = std::dynamic_pointer_cast<ns::Object>(s)) items.push_back(object);
  coder.encodeObject(ns::Array::create(std::move(items)), "responseSerializers");
}

void VTCompoundResponseSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  VTHTTPResponseSerializer::initWithCoder(coder);
  Serializers list;
  // The array class and the HTTP response serializer class are the ones allowed for this key.
  // Decoded items that are not response serializers are dropped, and a missing or wrong-typed
  // value leaves an empty list.
  if (auto a = ns::cast<ns::Array>(coder.decodeObjectOfClasses(
          {&ns::Array::classObject(), &VTHTTPResponseSerializer::classObject()}, "responseSerializers")))
    for (const auto& item : *a)
      if (auto s = std::dynamic_pointer_cast<VTURLResponseSerialization>(item)) list.push_back(std::move(s));
  setResponseSerializers(std::move(list));
}

ns::Id VTCompoundResponseSerializer::copy() const {
  // The new compound gets its own list but shares the same member serializer objects, so changing
  // one member's settings affects both compounds.
  return compoundSerializerWithResponseSerializers(responseSerializers());
}

// Each classObject() call forces that class's one-time build, so all these classes exist before
// anything, such as decoding an archive, looks them up.
void VTRegisterContentSerializerClasses() {
  VTHTTPResponseSerializer::classObject();
  VTJSONResponseSerializer::classObject();
  VTXMLParserResponseSerializer::classObject();
  VTXMLDocumentResponseSerializer::classObject();
  VTPropertyListResponseSerializer::classObject();
  VTImageResponseSerializer::classObject();
  VTCompoundResponseSerializer::classObject();
  XMLParser::classObject();
  XMLDocument::classObject();
  Image::classObject();
  BitmapImageRep::classObject();
}

}  // namespace netclient
