/*
 * Turns an HTTP reply into a result object plus errors. validateResponse checks an HTTP reply's
 * status code and MIME type against optional accepted sets and builds errors in the serialization
 * domain, chaining a later error onto an earlier one through the underlying-error key.
 * responseObjectForResponse runs that check first; the JSON subclass then parses the body and can
 * strip null dictionary values. The free helpers combine and search those error chains. Settings
 * are archived through encodeWithCoder/initWithCoder and carried over by copy().
 */
#include "netclient/response_serializer.h"

#include "keyed_coding.h"

#include <cstdio>

#include "foundation/json.h"
#include "net/url_error.h"
#include "netclient/localized.h"

namespace netclient {

namespace {

// Only the first "%@" is replaced; a format without one comes back unchanged.
std::string formatText(const std::string& format, const std::string& a) {
  std::string out = format;
  if (auto p = out.find("%@"); p != std::string::npos) out.replace(p, 2, a);
  return out;
}

// The error's user info holds the text, the reply's URL, the reply itself, the body when it is
// non-empty and, when given, an earlier error as the underlying one. response must not be null,
// since its URL is read unconditionally.
Ref<ns::Error> responseError(long long code, const std::string& text, const Ref<net::URLResponse>& response,
                             const Ref<ns::Data>& data, const Ref<ns::Error>& underlying) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(text), ns::kLocalizedDescriptionKey);
  info->setObject(response->URL(), net::kURLErrorFailingURLErrorKey);
  info->setObject(response, kVTNetworkingOperationFailingURLResponseErrorKey);
  if (data && data->length()) info->setObject(data, kVTNetworkingOperationFailingURLResponseDataErrorKey);
  if (underlying) info->setObject(underlying, ns::kUnderlyingErrorKey);
  return ns::Error::create(kVTURLResponseSerializationErrorDomain, code, info);
}

}  // namespace

Ref<ns::Error> VTErrorByAttachingUnderlyingError(const Ref<ns::Error>& error, const Ref<ns::Error>& underlying) {
  // With one side null the other is returned as is, so two nulls give null.
  if (!error) return underlying;
  if (!underlying) return error;
  // An error that already has an underlying error is returned unchanged, and underlying is
  // dropped.
  if (error->userInfo() && error->userInfo()->objectForKey(ns::kUnderlyingErrorKey)) return error;
  // The original error is left untouched: a new one gets its domain, code and every user-info
  // entry, plus the underlying key.
  auto info = ns::MutableDictionary::create();
  if (error->userInfo())
    for (const auto& [k, v] : error->userInfo()->entries()) info->setObject(v, k);
  info->setObject(underlying, ns::kUnderlyingErrorKey);
  return ns::Error::create(error->domain(), error->code(), info);
}

bool VTErrorChainHasCode(const Ref<ns::Error>& error, long long code, const std::string& domain) {
  // The chain is followed iteratively and cut at a sane depth, so a cyclic chain cannot hang.
  Ref<ns::Error> e = error;
  for (int depth = 0; e && depth < 64; ++depth) {
    // The first error matching both domain and code ends the search; a link whose underlying value
    // is not an error also ends it.
    if (e->domain() == domain && e->code() == code) return true;
    e = e->userInfo() ? ns::cast<ns::Error>(e->userInfo()->objectForKey(ns::kUnderlyingErrorKey)) : nullptr;
  }
  return false;
}

// Only dictionary values are dropped when null or missing; arrays keep their null items, and
// non-container values come back untouched. Example: {"a": null, "b": [null, {"c": null}]} becomes
// {"b": [null, {}]}.
Id VTJSONObjectWithoutNullValues(const Id& object, unsigned long readingOptions) {
  const bool mutableContainers = readingOptions & kVTJSONReadingMutableContainers;
  if (auto array = ns::cast<ns::Array>(object)) {
    auto out = ns::MutableArray::create();
    for (const auto& item : *array) out->addObject(VTJSONObjectWithoutNullValues(item, readingOptions));
    // With the mutable-containers option the rebuilt container stays mutable; otherwise an
    // immutable copy is returned.
    return mutableContainers ? Id(out) : out->copy();
  }
  if (auto dict = ns::cast<ns::Dictionary>(object)) {
    auto out = ns::MutableDictionary::create();
    for (const auto& [k, v] : dict->entries()) {
      if (!v || ns::isNull(v)) continue;
      if (ns::cast<ns::Array>(v) || ns::cast<ns::Dictionary>(v))
        out->setObject(VTJSONObjectWithoutNullValues(v, readingOptions), k);
      else out->setObject(v, k);
    }
    return mutableContainers ? Id(out) : out->copy();
  }
  return object;
}

// ---- VTHTTPResponseSerializer -------------------------------------------------------------------

const ns::Class& VTHTTPResponseSerializer::classObject() {
  // Built once, on the first call, and shared by every instance afterwards.
  static const ns::Class& cls =
      ns::ClassBuilder<VTHTTPResponseSerializer>("VTHTTPResponseSerializer", &ns::Object::classObject())
          .conformsTo("VTURLResponseSerialization")
          .method("encodeWithCoder:", detail::encodeWithCoderMethod<VTHTTPResponseSerializer>())
          .classMethod("initWithCoder:", detail::initWithCoderByNewInstance<VTHTTPResponseSerializer>())
          .build();
  return cls;
}

VTHTTPResponseSerializer::VTHTTPResponseSerializer() {
  StatusCodes codes;
  // The default accepted codes are 200 through 299, a hundred values; 300 is excluded.
  for (long c = 200; c < 300; ++c) codes.insert(c);
  statusCodes_.set(std::move(codes));
}

Ref<VTHTTPResponseSerializer> VTHTTPResponseSerializer::serializer() {
  return std::make_shared<VTHTTPResponseSerializer>();
}

unsigned long VTHTTPResponseSerializer::stringEncoding() const { return stringEncoding_.get(); }

void VTHTTPResponseSerializer::setStringEncoding(unsigned long encoding) { stringEncoding_.set(encoding); }

std::optional<VTHTTPResponseSerializer::StatusCodes> VTHTTPResponseSerializer::acceptableStatusCodes() const {
  return statusCodes_.get();
}
void VTHTTPResponseSerializer::setAcceptableStatusCodes(std::optional<StatusCodes> codes) {
  statusCodes_.set(std::move(codes));
}
std::optional<VTHTTPResponseSerializer::ContentTypes> VTHTTPResponseSerializer::acceptableContentTypes() const {
  return contentTypes_.get();
}
void VTHTTPResponseSerializer::setAcceptableContentTypes(std::optional<ContentTypes> types) {
  contentTypes_.set(std::move(types));
}

bool VTHTTPResponseSerializer::validateResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                                                Ref<ns::Error>* error) const {
  auto http = ns::cast<net::HTTPURLResponse>(response);
  // Replies that are not HTTP are never checked and always pass.
  if (!http) return true;
  const std::string& mime = http->MIMEType();
  // An unset set accepts every value; a set content type must match the MIME type exactly.
  const bool typeAccepted =
      contentTypes_.with([&](const std::optional<ContentTypes>& types) { return !types || types->count(mime); });
  const bool codeAccepted = statusCodes_.with([&](const std::optional<StatusCodes>& codes) {
    return !codes || codes->count(http->statusCode());
  });
  bool valid = true;
  Ref<ns::Error> validationError;
  const bool hasBody = data && data->length() > 0;

  // A reply with no MIME type and no body is exempt from the content-type check. Without a body or
  // a URL, a rejected type is still reported by the return value, but no error object is built for
  // it.
  if (!typeAccepted && !(mime.empty() && !hasBody)) {
    if (hasBody && http->URL()) {
      std::string format = VTLocalizedString("Request failed: unacceptable content-type: %@");
      validationError =
          responseError(net::kURLErrorCannotDecodeContentData, formatText(format, mime), http, data, validationError);
    }
    valid = false;
  }
  // The status-code error takes any content-type error as its underlying one, so both failures
  // stay in one chain. Example: a 404 reply of type text/xml with a body, checked by the JSON
  // serializer, yields a bad-server-response error whose underlying error is the
  // cannot-decode-content error.
  if (!codeAccepted && http->URL()) {
    std::string format = VTLocalizedString("Request failed: %@ (%ld)");
    std::string text = formatText(format, net::HTTPURLResponse::localizedStringForStatusCode(http->statusCode()));
    // "%ld" is filled in by hand after "%@", so for a 404 the text ends with the status text
    // followed by " (404)".
    if (auto p = text.find("%ld"); p != std::string::npos) text.replace(p, 3, std::to_string(http->statusCode()));
    validationError = responseError(net::kURLErrorBadServerResponse, text, http, data, validationError);
    valid = false;
  }
  // *error is written only on failure, and then possibly with null (see the content-type case
  // above).
  if (!valid && error) *error = validationError;
  return valid;
}

Id VTHTTPResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                                                       Ref<ns::Error>* error) {
  // The validation result is ignored here: the raw body is returned even when the check fails and
  // *error is set.
  validateResponse(response, data, error);
  return data;
}

void VTHTTPResponseSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // Only the two accepted sets are archived, and each only when set; a missing key decodes back as
  // unset.
  auto codes = acceptableStatusCodes();
  auto types = acceptableContentTypes();
  if (codes) {
    // The platform's index set, as a list of the codes.
    std::vector<Id> items;
    for (long c : *codes) items.push_back(ns::num(c));
    coder.encodeObject(ns::Array::create(std::move(items)), "acceptableStatusCodes");
  }
  if (types) {
    std::vector<Id> items;
    for (const auto& t : *types) items.push_back(ns::str(t));
    coder.encodeObject(ns::Set::create(std::move(items)), "acceptableContentTypes");
  }
}

void VTHTTPResponseSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  std::optional<StatusCodes> codes;
  // Items that are not numbers are skipped. An absent key leaves the codes unset, which replaces
  // the constructor's 200–299 default, so the decoded serializer accepts every status.
  if (auto a = ns::cast<ns::Array>(coder.decodeObjectOfClasses({&ns::Array::classObject(), &ns::Number::classObject()},
                                                               "acceptableStatusCodes"))) {
    codes.emplace();
    for (const auto& v : *a)
      if (auto n = ns::cast<ns::Number>(v)) codes->insert(static_cast<long>(n->longLongValue()));
  }
  std::optional<ContentTypes> types;
  // Same for content types: non-string items are skipped, and an absent key leaves every type
  // accepted.
  if (auto set = ns::cast<ns::Set>(coder.decodeObjectOfClasses({&ns::Set::classObject(), &ns::String::classObject()},
                                                               "acceptableContentTypes"))) {
    types.emplace();
    for (const auto& v : set->allObjects())
      if (auto t = ns::cast<ns::String>(v)) types->insert(t->utf8());
  }
  setAcceptableStatusCodes(std::move(codes));
  setAcceptableContentTypes(std::move(types));
}

ns::Id VTHTTPResponseSerializer::copy() const {
  // A new instance of this object's own class, so a subclass copy keeps its type; the plain
  // factory is the fallback when that does not give a serializer of this kind.
  auto other = ns::cast<VTHTTPResponseSerializer>(objectClass().newInstance());
  if (!other) other = serializer();
  other->setAcceptableStatusCodes(acceptableStatusCodes());
  other->setAcceptableContentTypes(acceptableContentTypes());
  return other;
}

// ---- VTJSONResponseSerializer -------------------------------------------------------------------

const ns::Class& VTJSONResponseSerializer::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<VTJSONResponseSerializer>("VTJSONResponseSerializer", &VTHTTPResponseSerializer::classObject())
          .build();
  return cls;
}

VTJSONResponseSerializer::VTJSONResponseSerializer() {
  // These five types replace the base class's unset content-type set; the status codes keep the
  // 200–299 default.
  contentTypes_.set(ContentTypes{"application/json", "text/json", "text/javascript", "text/plain", "text/html"});
}

// Reading options 0.
Ref<VTJSONResponseSerializer> VTJSONResponseSerializer::serializer() { return serializerWithReadingOptions(0); }

Ref<VTJSONResponseSerializer> VTJSONResponseSerializer::serializerWithReadingOptions(unsigned long options) {
  auto s = std::make_shared<VTJSONResponseSerializer>();
  s->readingOptions_.set(options);
  return s;
}

unsigned long VTJSONResponseSerializer::readingOptions() const { return readingOptions_.get(); }
void VTJSONResponseSerializer::setReadingOptions(unsigned long options) { readingOptions_.set(options); }
bool VTJSONResponseSerializer::removesKeysWithNullValues() const { return removesNulls_.get(); }
void VTJSONResponseSerializer::setRemovesKeysWithNullValues(bool v) { removesNulls_.set(v); }

Id VTJSONResponseSerializer::responseObjectForResponse(const Ref<net::URLResponse>& response, const Ref<ns::Data>& data,
                                                       Ref<ns::Error>* error) {
  // A failed check stops parsing only when the caller gave no error slot or the chain holds a
  // content-type error. A status-code failure alone still parses the body, so a JSON body of, say,
  // a 500 reply is returned along with the error.
  if (!validateResponse(response, data, error)) {
    if (!error ||
        VTErrorChainHasCode(*error, net::kURLErrorCannotDecodeContentData, kVTURLResponseSerializationErrorDomain))
      return nullptr;
  }
  // An absent or empty body, or one that is a single space, yields null without any decode error.
  if (!data || data->length() == 0 || (data->length() == 1 && data->bytes()[0] == ' ')) return nullptr;
  const unsigned long options = readingOptions();
  Ref<ns::Error> decodeError;
  Id object = ns::json::parse(*data, static_cast<unsigned>(options), &decodeError);
  // Null values are removed only after a successful parse.
  if (object && removesKeysWithNullValues()) object = VTJSONObjectWithoutNullValues(object, options);
  // A decode error becomes the outer error with the validation error attached beneath it; without
  // a decode error, the validation error (or whatever the slot already held) is kept.
  if (error) *error = VTErrorByAttachingUnderlyingError(decodeError, *error);
  return object;
}

void VTJSONResponseSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  VTHTTPResponseSerializer::encodeWithCoder(coder);
  // Written after the base class's sets: the options as an unsigned number, the flag as a boolean.
  coder.encodeObject(ns::Number::withUnsignedLongLong(readingOptions()), "readingOptions");
  coder.encodeObject(ns::boolean(removesKeysWithNullValues()), "removesKeysWithNullValues");
}

void VTJSONResponseSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  VTHTTPResponseSerializer::initWithCoder(coder);
  // Keys absent from the archive leave the current values.
  if (auto n = ns::cast<ns::Number>(coder.decodeObjectOfClass(ns::Number::classObject(), "readingOptions")))
    setReadingOptions(n->unsignedLongLongValue());
  if (auto n = ns::cast<ns::Number>(coder.decodeObjectOfClass(ns::Number::classObject(), "removesKeysWithNullValues")))
    setRemovesKeysWithNullValues(n->boolValue());
}

ns::Id VTJSONResponseSerializer::copy() const {
  // The copy carries the reading options and the null-removal flag.
  auto other = serializerWithReadingOptions(readingOptions());
  other->setRemovesKeysWithNullValues(removesKeysWithNullValues());
  return other;
}

}  // namespace netclient
