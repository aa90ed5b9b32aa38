/*
 * Builds URL requests from a method, a URL text and parameters. The base serializer keeps default
 * headers (Accept-Language and User-Agent are filled at construction), request properties that
 * reach a request only once they have been set, the methods whose parameters go into the URL, and
 * a query style or custom block. requestWithMethod creates the request and applies the set
 * properties. requestBySerializingRequest then adds the headers and either appends the query to
 * the URL or writes it as a form body. The JSON and property-list subclasses replace the body step
 * for other methods and defer to the base class for URI methods.
 */
#include "netclient/request_serializer.h"

#include "keyed_coding.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <typeinfo>

#include "crypto/crypto.h"
#include "foundation/bundle.h"
#include "foundation/json.h"
#include "foundation/property_list.h"
#include "net/system_info.h"
#include "net/url_request.h"
#include "net/url_error.h"
#include "netclient/localized.h"
#include "netclient/query_string.h"
#include "text_transform.h"
#include "foundation/ascii.h"

namespace netclient {

namespace {

// Weights fall from 1 by 0.1 per language and the loop stops after the entry with q at or below
// 0.5, so at most six languages appear; ["en", "fr"] gives "en;q=1, fr;q=0.9".
std::string acceptLanguage() {
  std::string out;
  auto languages = net::preferredLanguages();
  for (std::size_t i = 0; i < languages.size(); ++i) {
    float q = 1.0f - 0.1f * static_cast<float>(i);
    char qText[16];
    std::snprintf(qText, sizeof qText, "%0.1g", static_cast<double>(q));
    if (!out.empty()) out += ", ";
    out += languages[i] + ";q=" + qText;
    if (q <= 0.5f) break;
  }
  return out;
}

// The first of `keys` that the main bundle's information holds as a text; "(null)" when none does.
std::string infoText(std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto text = ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey(key))) return text->utf8();
  return "(null)";
}

// "<executable or identifier>/<short version or bundle version> (Linux <system version>)". A text
// that is not ASCII goes through the ICU transform to ASCII, and stays as it is when the transform
// cannot run.
std::string userAgent() {
  std::string text = infoText({"CFBundleExecutable", "CFBundleIdentifier"}) + "/" +
                     infoText({"CFBundleShortVersionString", "CFBundleVersion"}) + " (Linux " +
                     net::operatingSystemVersionString() + ")";
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    if (auto ascii = VTTransformToASCII(text)) text = std::move(*ascii);
  }
  return text;
}

// The reason is localized and stored as the failure reason of an error in the
// request-serialization domain.
Ref<ns::Error> requestError(long code, const std::string& reason) {
  auto info = ns::MutableDictionary::create();
  info->setObject(ns::str(VTLocalizedString(reason)), ns::kLocalizedFailureReasonErrorKey);
  return ns::Error::create(kVTURLRequestSerializationErrorDomain, code, info);
}

// A declared property over a serializer's own getter and setter, so that it can be read and set
// by name (key-value coding) and the setter keeps its rules (a tracked property is marked as set).
template <class T, class S>
ns::ClassBuilder<T>& scalarProperty(ns::ClassBuilder<T>& builder, std::string name, S (T::*get)() const,
                                    void (T::*set)(S)) {
  return builder.property(
      name, ns::scalarEncoding<S>(), [get](const T& t) -> Id { return ns::boxScalar((t.*get)()); },
      [set, name](T& t, const Id& value) -> Ref<ns::Error> {
        S out{};
        if (auto error = ns::unboxScalar<S>(value, out, name)) return error;
        (t.*set)(out);
        return nullptr;
      });
}

// The method names of a set or an array of texts (none for nil, which no method matches);
// nullopt for anything else.
std::optional<std::vector<std::string>> methodNames(const Id& value) {
  std::vector<Id> items;
  if (!value) return std::vector<std::string>{};
  if (auto set = ns::cast<ns::Set>(value)) items = set->allObjects();
  else if (auto array = ns::cast<ns::Array>(value)) items.assign(array->begin(), array->end());
  else return std::nullopt;
  std::vector<std::string> names;
  for (const auto& item : items) {
    auto text = ns::cast<ns::String>(item);
    // A single non-text item rejects the whole value.
    if (!text) return std::nullopt;
    names.push_back(text->utf8());
  }
  return names;
}

}  // namespace

// Only ASCII and Latin-1 are re-encoded; any other encoding returns the UTF-8 bytes unchanged.
// Each UTF-8 sequence is decoded from its lead byte, and a code point below the limit becomes one
// byte while anything else becomes '?'. For example "é" (C3 A9) decodes to 0xE9, which Latin-1
// keeps as one byte and ASCII turns into "?".
std::string VTEncodeString(std::string_view text, unsigned long encoding) {
  if (encoding != kVTASCIIStringEncoding && encoding != kVTISOLatin1StringEncoding) return std::string(text);
  const unsigned limit = encoding == kVTASCIIStringEncoding ? 0x80 : 0x100;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    unsigned cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) cp = c & 7, len = 4;
    else if (c >= 0xE0) cp = c & 15, len = 3;
    else if (c >= 0xC0) cp = c & 31, len = 2;
    // A sequence cut short at the end of the text is decoded from the bytes that are present.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 63);
    out += cp < limit ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

// requestWithMethod applies the set properties in this fixed order.
const std::vector<std::string>& VTRequestSerializerObservedKeyPaths() {
  static const std::vector<std::string> names{"allowsCellularAccess",    "cachePolicy",
                                              "HTTPShouldHandleCookies", "HTTPShouldUsePipelining",
                                              "networkServiceType",      "timeoutInterval"};
  return names;
}

// ---- VTHTTPRequestSerializer --------------------------------------------------------------------

const ns::Class& VTHTTPRequestSerializer::classObject() {
  // The class object is built once, on the first call, by a function-local static. It declares the
  // protocol conformance, the archiving hooks and every named property.
  static const ns::Class& cls = []() -> const ns::Class& {
    using S = VTHTTPRequestSerializer;
    ns::ClassBuilder<S> b("VTHTTPRequestSerializer", &ns::Object::classObject());
    b.conformsTo("VTURLRequestSerialization")
        .method("encodeWithCoder:", detail::encodeWithCoderMethod<S>())
        .classMethod("initWithCoder:", detail::initWithCoderByNewInstance<S>());
    scalarProperty(b, "stringEncoding", &S::stringEncoding, &S::setStringEncoding);
    scalarProperty(b, "allowsCellularAccess", &S::allowsCellularAccess, &S::setAllowsCellularAccess);
    scalarProperty(b, "cachePolicy", &S::cachePolicy, &S::setCachePolicy);
    scalarProperty(b, "HTTPShouldHandleCookies", &S::HTTPShouldHandleCookies, &S::setHTTPShouldHandleCookies);
    scalarProperty(b, "HTTPShouldUsePipelining", &S::HTTPShouldUsePipelining, &S::setHTTPShouldUsePipelining);
    scalarProperty(b, "networkServiceType", &S::networkServiceType, &S::setNetworkServiceType);
    scalarProperty(b, "timeoutInterval", &S::timeoutInterval, &S::setTimeoutInterval);
    // Reading gives a set of method texts; writing accepts a set or an array of texts, or nil for
    // an empty list, and reports a type mismatch for anything else.
    b.property(
        "HTTPMethodsEncodingParametersInURI", "@\"NSSet\"",
        [](const S& s) -> Id {
          std::vector<Id> names;
          for (const auto& m : s.HTTPMethodsEncodingParametersInURI()) names.push_back(ns::str(m));
          return ns::Set::create(std::move(names));
        },
        [](S& s, const Id& value) -> Ref<ns::Error> {
          auto names = methodNames(value);
          if (!names) return ns::detail::typeMismatch("HTTPMethodsEncodingParametersInURI", *value);
          s.setHTTPMethodsEncodingParametersInURI(std::move(*names));
          return nullptr;
        });
    return b.build();
  }();
  return cls;
}

VTHTTPRequestSerializer::VTHTTPRequestSerializer() {
  headers_.emplace_back("Accept-Language", acceptLanguage());
  headers_.emplace_back("User-Agent", userAgent());
}

Ref<VTHTTPRequestSerializer> VTHTTPRequestSerializer::serializer() {
  return std::make_shared<VTHTTPRequestSerializer>();
}

// Subclasses override this so that copy() starts from a fresh instance of the same class.
Ref<VTHTTPRequestSerializer> VTHTTPRequestSerializer::makeEmpty() const { return serializer(); }

// Each name is recorded once, in the order it was first set.
void VTHTTPRequestSerializer::markChanged(const std::string& name) {
  if (std::find(changed_.begin(), changed_.end(), name) == changed_.end()) changed_.push_back(name);
}

void VTHTTPRequestSerializer::setAllowsCellularAccess(bool v) {
  allowsCellularAccess_ = v;
  markChanged("allowsCellularAccess");
}
void VTHTTPRequestSerializer::setCachePolicy(unsigned long v) {
  cachePolicy_ = v;
  markChanged("cachePolicy");
}
void VTHTTPRequestSerializer::setHTTPShouldHandleCookies(bool v) {
  handleCookies_ = v;
  markChanged("HTTPShouldHandleCookies");
}
void VTHTTPRequestSerializer::setHTTPShouldUsePipelining(bool v) {
  pipelining_ = v;
  markChanged("HTTPShouldUsePipelining");
}
void VTHTTPRequestSerializer::setNetworkServiceType(unsigned long v) {
  serviceType_ = v;
  markChanged("networkServiceType");
}
void VTHTTPRequestSerializer::setTimeoutInterval(double seconds) {
  timeout_ = seconds;
  markChanged("timeoutInterval");
}

// Returns false and changes nothing when the name, or a given value, is invalid. A nil value
// removes the field, an existing field keeps its position with the new value, and a new field is
// appended. Names are matched exactly, including case.
bool VTHTTPRequestSerializer::setValueForHTTPHeaderField(std::optional<std::string> value, std::string_view field) {
  if (!net::isValidHeaderFieldName(field)) return false;
  if (value && !net::isValidHeaderFieldValue(*value)) return false;
  auto it = std::find_if(headers_.begin(), headers_.end(), [&](const HeaderField& f) { return f.first == field; });
  if (!value) {
    if (it != headers_.end()) headers_.erase(it);
  } else if (it != headers_.end()) {
    it->second = std::move(*value);
  } else {
    headers_.emplace_back(std::string(field), std::move(*value));
  }
  return true;
}

std::optional<std::string> VTHTTPRequestSerializer::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [n, v] : headers_)
    if (n == field) return v;
  return std::nullopt;
}

void VTHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(std::string_view username,
                                                                      std::string_view password) {
  // Credentials "user" and "pass" give "Basic dXNlcjpwYXNz".
  std::string credentials = std::string(username) + ":" + std::string(password);
  setValueForHTTPHeaderField("Basic " + crypto::base64Encode(credentials), "Authorization");
}

void VTHTTPRequestSerializer::clearAuthorizationHeader() { setValueForHTTPHeaderField(std::nullopt, "Authorization"); }

// Choosing a style drops any custom block; setting a block leaves the style in place, but the
// block takes precedence while it is set.
void VTHTTPRequestSerializer::setQueryStringSerializationWithStyle(unsigned long style) {
  style_ = style;
  queryBlock_ = nullptr;
}

void VTHTTPRequestSerializer::setQueryStringSerializationWithBlock(VTQueryStringSerializationBlock block) {
  queryBlock_ = std::move(block);
}

bool VTHTTPRequestSerializer::encodesParametersInURI(std::string_view method) const {
  // The method is upper-cased before the lookup, so "get" matches a list entry "GET".
  std::string m = ns::ascii::uppered(method);
  return std::find(uriMethods_.begin(), uriMethods_.end(), m) != uriMethods_.end();
}

// A header already on the request wins; defaults fill only the fields it lacks.
void VTHTTPRequestSerializer::applyDefaultHeaders(net::MutableURLRequest& request) const {
  for (const auto& [field, value] : headers_)
    if (!request.valueForHTTPHeaderField(field)) request.setValue(value, field);
}

Ref<net::MutableURLRequest> VTHTTPRequestSerializer::requestWithMethod(std::string_view method,
                                                                       std::string_view URLString, const Id& parameters,
                                                                       Ref<ns::Error>* error) {
  auto request = std::make_shared<net::MutableURLRequest>(ns::URL::withString(URLString));
  // A method the request rejects ends with a bad-URL error and no request.
  if (!request->setHTTPMethod(std::string(method))) {
    if (error) *error = requestError(net::kURLErrorBadURL, "Invalid HTTP method");
    return nullptr;
  }
  // Only properties the caller has set are copied, so unset ones keep the request's own defaults.
  for (const auto& name : VTRequestSerializerObservedKeyPaths()) {
    if (std::find(changed_.begin(), changed_.end(), name) == changed_.end()) continue;
    if (name == "allowsCellularAccess") request->setAllowsCellularAccess(allowsCellularAccess_);
    else if (name == "cachePolicy") request->setCachePolicy(cachePolicy_);
    else if (name == "HTTPShouldHandleCookies") request->setHTTPShouldHandleCookies(handleCookies_);
    else if (name == "HTTPShouldUsePipelining") request->setHTTPShouldUsePipelining(pipelining_);
    else if (name == "networkServiceType") request->setNetworkServiceType(serviceType_);
    else if (name == "timeoutInterval") request->setTimeoutInterval(timeout_);
  }
  auto result = requestBySerializingRequest(request, parameters, error);
  if (!result) return nullptr;
  // A fresh request that nothing else holds is the copy already.
  const auto* made = result.get();
  // The exact type check sends subclasses of MutableURLRequest, and results that are shared
  // elsewhere, through mutableRequest().
  if (result.use_count() == 1 && typeid(*made) == typeid(net::MutableURLRequest)) return result;
  return result->mutableRequest();
}

Ref<net::MutableURLRequest> VTHTTPRequestSerializer::requestBySerializingRequest(const Ref<net::URLRequest>& request,
                                                                                 const Id& parameters,
                                                                                 Ref<ns::Error>* error) {
  auto mutableRequest = request->mutableRequest();
  applyDefaultHeaders(*mutableRequest);

  std::optional<std::string> query;
  // Nil parameters produce no query. For a body method the query then becomes empty, so the
  // request still gets the form Content-Type and an empty body.
  if (parameters) {
    if (queryBlock_) {
      Ref<ns::Error> blockError;
      // The block receives the original request, and any error it reports aborts serialization.
      query = queryBlock_(request, parameters, &blockError);
      if (blockError) {
        if (error) *error = blockError;
        return nullptr;
      }
    } else if (style_ == VTHTTPRequestQueryStringDefaultStyle) {
      auto dict = ns::cast<ns::Dictionary>(parameters);
      if (!dict) {
        if (error) *error = requestError(net::kURLErrorCannotDecodeRawData, "Parameters must be a dictionary");
        return nullptr;
      }
      query = VTQueryStringWithParameters(dict);
    }
  }

  if (encodesParametersInURI(mutableRequest->HTTPMethod())) {
    // Only a non-empty query is appended, and only when the request has a URL.
    if (query && !query->empty() && mutableRequest->URL())
      mutableRequest->setURL(ns::URL::withString(net::URLStringAddingQuery(*mutableRequest->URL(), *query)));
  } else {
    if (!query) query = std::string();
    if (!mutableRequest->valueForHTTPHeaderField("Content-Type"))
      mutableRequest->setValue(std::string("application/x-www-form-urlencoded"), "Content-Type");
    // The body is the query re-encoded with stringEncoding_, so in ASCII mode any non-ASCII
    // character becomes '?'.
    mutableRequest->setHTTPBody(ns::Data::fromString(VTEncodeString(*query, stringEncoding_)));
  }
  return mutableRequest;
}

void VTHTTPRequestSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // Only the headers and the query style are archived; the query block, the set request properties
  // and the URI method list are not.
  auto headers = ns::MutableDictionary::create();
  for (const auto& [n, v] : headers_) headers->setObject(ns::str(v), n);
  coder.encodeObject(headers, "mutableHTTPRequestHeaders");
  coder.encodeInt64(static_cast<long long>(style_), "queryStringSerializationStyle");
}

void VTHTTPRequestSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  // The header map is replaced as a whole: the archived Accept-Language and User-Agent win.
  auto headers =
      ns::cast<ns::Dictionary>(coder.decodeObjectOfClasses({&ns::Dictionary::classObject(), &ns::String::classObject()},
                                                           "mutableHTTPRequestHeaders"));
  // A missing or mistyped header dictionary leaves the current headers in place.
  if (headers) {
    headers_.clear();
    for (const auto& [k, v] : headers->entries()) {
      auto key = ns::cast<ns::String>(k);
      auto value = ns::cast<ns::String>(v);
      // Entries go through setValueForHTTPHeaderField, so non-text pairs and invalid names or
      // values are dropped.
      if (key && value) setValueForHTTPHeaderField(value->utf8(), key->utf8());
    }
  }
  // Without the key, the constructor's style stays.
  if (coder.containsValueForKey("queryStringSerializationStyle"))
    style_ = static_cast<unsigned long>(coder.decodeInt64("queryStringSerializationStyle"));
}

// Only the headers, the style and the query block are copied, not the set request properties, the
// string encoding or the URI method list.
void VTHTTPRequestSerializer::copySerializationInto(VTHTTPRequestSerializer& other) const {
  other.headers_ = headers_;
  other.style_ = style_;
  other.queryBlock_ = queryBlock_;
}

// makeEmpty supplies a fresh instance of the right class with constructor defaults, and the
// serialization state is then copied over it.
ns::Id VTHTTPRequestSerializer::copy() const {
  auto other = makeEmpty();
  copySerializationInto(*other);
  return other;
}

// ---- JSON ---------------------------------------------------------------------------------------

const ns::Class& VTJSONRequestSerializer::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    using S = VTJSONRequestSerializer;
    // The parent class object makes the base properties and coding hooks available on this class
    // too.
    ns::ClassBuilder<S> b("VTJSONRequestSerializer", &VTHTTPRequestSerializer::classObject());
    scalarProperty(b, "writingOptions", &S::writingOptions, &S::setWritingOptions);
    return b.build();
  }();
  return cls;
}

Ref<VTJSONRequestSerializer> VTJSONRequestSerializer::serializer() { return serializerWithWritingOptions(0); }

Ref<VTJSONRequestSerializer> VTJSONRequestSerializer::serializerWithWritingOptions(unsigned long options) {
  auto s = std::make_shared<VTJSONRequestSerializer>();
  s->writingOptions_ = options;
  return s;
}

// Returning a JSON serializer makes the base copy() produce the right class.
Ref<VTHTTPRequestSerializer> VTJSONRequestSerializer::makeEmpty() const { return serializer(); }

Ref<net::MutableURLRequest> VTJSONRequestSerializer::requestBySerializingRequest(const Ref<net::URLRequest>& request,
                                                                                 const Id& parameters,
                                                                                 Ref<ns::Error>* error) {
  // URI methods keep the query-string path, so GET-style requests carry no JSON body.
  if (encodesParametersInURI(request->HTTPMethod()))
    return VTHTTPRequestSerializer::requestBySerializingRequest(request, parameters, error);
  auto mutableRequest = request->mutableRequest();
  applyDefaultHeaders(*mutableRequest);
  // Nil parameters leave the request without a body and without a JSON Content-Type.
  if (parameters) {
    if (!mutableRequest->valueForHTTPHeaderField("Content-Type"))
      mutableRequest->setValue(std::string("application/json"), "Content-Type");
    Ref<ns::Error> writeError;
    auto text = ns::json::write(parameters, static_cast<unsigned>(writingOptions_), &writeError);
    // When writing fails, *error is set but the request is still returned, without a body.
    if (text) mutableRequest->setHTTPBody(ns::Data::fromString(*text));
    else if (error) *error = writeError;
  }
  return mutableRequest;
}

void VTJSONRequestSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  // Base keys are written first, so the JSON serializer's archive extends the base one.
  VTHTTPRequestSerializer::encodeWithCoder(coder);
  coder.encodeInt64(static_cast<long long>(writingOptions_), "writingOptions");
}

void VTJSONRequestSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  VTHTTPRequestSerializer::initWithCoder(coder);
  if (coder.containsValueForKey("writingOptions"))
    writingOptions_ = static_cast<unsigned long>(coder.decodeInt64("writingOptions"));
}

ns::Id VTJSONRequestSerializer::copy() const {
  // The cast holds because makeEmpty here builds a JSON serializer.
  auto other = ns::cast<VTJSONRequestSerializer>(VTHTTPRequestSerializer::copy());
  other->writingOptions_ = writingOptions_;
  return other;
}

// ---- Property list ------------------------------------------------------------------------------

const ns::Class& VTPropertyListRequestSerializer::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    using S = VTPropertyListRequestSerializer;
    ns::ClassBuilder<S> b("VTPropertyListRequestSerializer", &VTHTTPRequestSerializer::classObject());
    scalarProperty(b, "format", &S::format, &S::setFormat);
    scalarProperty(b, "writeOptions", &S::writeOptions, &S::setWriteOptions);
    return b.build();
  }();
  return cls;
}

Ref<VTPropertyListRequestSerializer> VTPropertyListRequestSerializer::serializer() {
  // The default is the XML format with no write options.
  return serializerWithFormat(kVTPropertyListXMLFormat_v1_0, 0);
}

Ref<VTPropertyListRequestSerializer> VTPropertyListRequestSerializer::serializerWithFormat(unsigned long format,
                                                                                           unsigned long writeOptions) {
  auto s = std::make_shared<VTPropertyListRequestSerializer>();
  s->format_ = format;
  s->writeOptions_ = writeOptions;
  return s;
}

Ref<VTHTTPRequestSerializer> VTPropertyListRequestSerializer::makeEmpty() const { return serializer(); }

Ref<net::MutableURLRequest> VTPropertyListRequestSerializer::requestBySerializingRequest(
    const Ref<net::URLRequest>& request, const Id& parameters, Ref<ns::Error>* error) {
  if (encodesParametersInURI(request->HTTPMethod()))
    return VTHTTPRequestSerializer::requestBySerializingRequest(request, parameters, error);
  auto mutableRequest = request->mutableRequest();
  applyDefaultHeaders(*mutableRequest);
  if (parameters) {
    if (!mutableRequest->valueForHTTPHeaderField("Content-Type"))
      mutableRequest->setValue(std::string("application/x-plist"), "Content-Type");
    Ref<ns::Error> writeError;
    Ref<ns::Data> body;
    // Only XML and binary can be written; any other format value ends in the error below.
    if (format_ == kVTPropertyListXMLFormat_v1_0 || format_ == kVTPropertyListBinaryFormat_v1_0) {
      body = ns::PropertyListSerialization::dataWithPropertyList(parameters,
                                                                 format_ == kVTPropertyListXMLFormat_v1_0
                                                                     ? ns::PropertyListFormat::xml
                                                                     : ns::PropertyListFormat::binary,
                                                                 &writeError);
    } else {
      // The text (OpenStep) format is read-only on every platform.
      auto info = ns::MutableDictionary::create();
      info->setObject(ns::str("Property list format not supported for writing"), ns::kLocalizedDescriptionKey);
      // The error uses the Cocoa domain's property-list write code with a plain description.
      writeError = ns::Error::create(ns::kCocoaErrorDomain, ns::kPropertyListWriteInvalidError, info);
    }
    // As with JSON, a failure sets *error but still returns the request without a body.
    if (body) mutableRequest->setHTTPBody(body);
    else if (error) *error = writeError;
  }
  return mutableRequest;
}

void VTPropertyListRequestSerializer::encodeWithCoder(ns::KeyedArchiver& coder) const {
  VTHTTPRequestSerializer::encodeWithCoder(coder);
  coder.encodeInt64(static_cast<long long>(format_), "format");
  // The format is archived as an integer and the write options as a number object; initWithCoder
  // reads each back the same way.
  coder.encodeObject(ns::Number::withUnsignedLongLong(writeOptions_), "writeOptions");
}

void VTPropertyListRequestSerializer::initWithCoder(ns::KeyedUnarchiver& coder) {
  VTHTTPRequestSerializer::initWithCoder(coder);
  if (coder.containsValueForKey("format")) format_ = static_cast<unsigned long>(coder.decodeInt64("format"));
  // Reading is limited to number objects, so a value of another class leaves writeOptions_
  // unchanged.
  if (auto n = ns::cast<ns::Number>(coder.decodeObjectOfClass(ns::Number::classObject(), "writeOptions")))
    writeOptions_ = n->unsignedLongLongValue();
}

ns::Id VTPropertyListRequestSerializer::copy() const {
  // The base copy is a property-list serializer because makeEmpty builds one with default format
  // and options, which are overwritten here.
  auto other = ns::cast<VTPropertyListRequestSerializer>(VTHTTPRequestSerializer::copy());
  other->format_ = format_;
  other->writeOptions_ = writeOptions_;
  return other;
}

}  // namespace netclient
