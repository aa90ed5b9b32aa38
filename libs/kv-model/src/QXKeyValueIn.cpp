/*
 * Builds model objects from dictionaries, JSON text or data, property-list files and arrays of
 * these, and parses the number and URL strings a conversion meets. qx_setKeyValues takes the class
 * plan from planFor and runs convertProperty for each step. The raw value is read along the step's
 * key paths and may be replaced by the value hook. It then becomes a nested model, an array of
 * models or URLs, or a coerced value before the property is set. Each entry point first clears the
 * class's error, and a step that raises records its reason as that error without stopping the
 * remaining steps.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "foundation/ascii.h"
#include "foundation/bundle.h"
#include "foundation/percent_encoding.h"
#include "foundation/property_list.h"
#include "kvmodel/QXKeyValue.h"

#include "QXHooks.h"

namespace qx {

namespace {

const char* const kNotDictionary = "keyValues参数不是一个字典";
const char* const kNotArray = "keyValuesArray参数不是一个数组";
const char* const kNoFilename = "filename参数为nil";
const char* const kNoFile = "file参数为nil";

// Records the message as the class's error with kQXErrorCode; a later failure in the same call
// replaces an earlier one.
void fail(const ns::Class& cls, std::string message) {
  setQx_error(cls, ns::Error::create(std::move(message), kQXErrorCode));
}

// Tries each key path in order and returns the first one that leads to a non-null value; a path
// stops at the first key that finds nothing. With paths ['id'] and ['info','id'], a dictionary
// without 'id' falls back to info.id.
ns::Id rawValue(const ns::Ref<ns::Dictionary>& dict, const std::shared_ptr<const std::vector<QXKeyPath>>& paths) {
  if (!paths) return nullptr;
  for (const auto& path : *paths) {
    ns::Id value = dict;
    for (const auto& key : path) {
      value = key->valueInObject(value);
      if (!value) break;
    }
    if (value) return value;
  }
  return nullptr;
}

// The coercion of a found value to the declared type (the last step before storing).
ns::Id coerce(ns::Id value, const QXPropertyType& type) {
  // Only these pairs are converted: a number or URL into an exact string, a string into a URL, a
  // string into a number type, and a plain number into a decimal. Any result that is not of the
  // declared class is then dropped, so the property is set to null rather than to a value of the
  // wrong class.
  const ns::Class* K = type.typeClass();
  const bool exactString = K == &ns::String::classObject();
  const bool exactDecimal = K == &ns::DecimalNumber::classObject();
  if (exactString && ns::cast<ns::Number>(value)) {
    value = ns::str(value->description());
  } else if (exactString && ns::cast<ns::URL>(value)) {
    value = ns::str(ns::cast<ns::URL>(value)->absoluteString());
  } else if (K == &ns::URL::classObject() && ns::cast<ns::String>(value)) {
    value = qx_url(ns::cast<ns::String>(value)->utf8());
  } else if (type.isNumberType() && ns::cast<ns::String>(value)) {
    const std::string text = ns::cast<ns::String>(value)->utf8();
    if (exactDecimal) {
      value = ns::DecimalNumber::fromString(text);
    } else {
      value = qx_numberFromString(text);
      // For a bool type, 'yes', 'true', 'no' and 'false' in any case override the numeric parse,
      // which gives no number for them; '1' still parses as a number.
      if (type.isBoolType()) {
        const std::string low = ns::ascii::lowered(text);
        if (low == "yes" || low == "true") value = ns::boolean(true);
        else if (low == "no" || low == "false") value = ns::boolean(false);
      }
    }
  } else if (exactDecimal && ns::cast<ns::Number>(value) && !ns::cast<ns::DecimalNumber>(value)) {
    value = ns::DecimalNumber::fromString(ns::cast<ns::Number>(value)->stringValue());
  }
  if (K && value && !value->isKindOfClass(*K)) value = nullptr;
  return value;
}

// Makes a mutable copy only when the declared class is exactly one of the four mutable containers
// and the value is of the matching kind; if no copy comes back, the value stays as it was.
ns::Id mutableCopyFor(const ns::Class* K, const ns::Id& value) {
  if ((K == &ns::MutableArray::classObject() && ns::cast<ns::Array>(value)) ||
      (K == &ns::MutableDictionary::classObject() && ns::cast<ns::Dictionary>(value)) ||
      (K == &ns::MutableString::classObject() && ns::cast<ns::String>(value)) ||
      (K == &ns::MutableData::classObject() && ns::cast<ns::Data>(value))) {
    if (ns::Id copy = value->mutableCopy()) return copy;
  }
  return value;
}

void store(const QXProperty& p, const ns::Id& value, ns::Object& object) {
  // A refusal from the setter is turned into an exception, so the caller records it as the class
  // error for this property and moves on to the next one.
  if (auto refused = p.setValueForObject(value, object)) {
    throw ns::Exception(ns::kInvalidArgumentException, refused->localizedDescription());
  }
}

void convertProperty(const hooks::ClassPlan::Step& step, ns::Object& object, const ns::Class& cls,
                     const ns::Ref<ns::Dictionary>& dict, const ns::Ref<ns::ManagedObjectContext>& context,
                     bool hooked) {
  const ns::Ref<QXProperty>& p = step.property;
  const ns::Id raw = rawValue(dict, step.paths);
  // The hook runs only when the plan marks the class as having value hooks. When the hook returns
  // a different object, that result is stored as is and every conversion below is skipped, even
  // when the result is null.
  ns::Id value = hooked ? qx_getNewValueFromObject(cls, object, raw, p) : raw;
  if (value != raw) {
    store(*p, value, object);
    return;
  }
  // The null object (a cheaper test than a cast).
  if (const ns::Object* raw = value.get(); !raw || typeid(*raw) == typeid(ns::Null)) return;
  const QXPropertyType& type = *p->type();
  const ns::Class* K = type.typeClass();
  const ns::Class* E = step.elementClass;
  value = mutableCopyFor(K, value);
  // A declared class outside the platform classes is a nested model. The value is converted
  // recursively with the same context, and a failed conversion stores null.
  if (K && !type.isFromFoundation()) {
    store(*p, qx_objectWithKeyValues(*K, value, context), object);
    return;
  }
  // An element class makes the value an array of that class. URL elements are built here from
  // strings, skipping items that are not strings and strings that give no URL.
  if (E) {
    if (E == &ns::URL::classObject() && ns::cast<ns::Array>(value)) {
      auto urls = ns::MutableArray::create();
      for (const ns::Id& item : *ns::cast<ns::Array>(value)) {
        auto text = ns::cast<ns::String>(item);
        if (!text) continue;
        if (auto url = qx_url(text->utf8())) urls->addObject(url);
      }
      value = urls;
    } else {
      value = qx_objectArrayWithKeyValuesArray(*E, value, context);
    }
    store(*p, value, object);
    return;
  }
  store(*p, coerce(value, type), object);
}

// A dictionary as it is; JSON text or data parsed. The null value is no dictionary (as a model it
// would read as an empty one).
ns::Ref<ns::Dictionary> dictionaryFrom(const ns::Id& keyValues) {
  if (auto d = ns::cast<ns::Dictionary>(keyValues)) return d;
  if (ns::isNull(keyValues)) return nullptr;
  // Any other value goes through qx_JSONObject, so strings and data are parsed and other objects
  // are first turned into their key-values.
  return ns::cast<ns::Dictionary>(qx_JSONObject(keyValues));
}

}  // namespace

// ---- Filling ------------------------------------------------------------------------------------

ns::Id qx_setKeyValues(const ns::Id& object, const ns::Id& keyValues,
                       const ns::Ref<ns::ManagedObjectContext>& context) {
  // A null object gives null and leaves every error as it was.
  if (!object) return nullptr;
  auto dict = dictionaryFrom(keyValues);
  const ns::Class& cls = object->objectClass();
  setQx_error(cls, nullptr);
  if (!dict) {
    fail(cls, kNotDictionary);
    return object;
  }
  const auto plan = hooks::planFor(cls);
  // Each step has its own try block, so one failing property does not stop the others from being
  // converted.
  for (const auto& step : plan->steps) {
    try {
      convertProperty(step, *object, cls, dict, context, plan->valueHooks);
    } catch (const ns::Exception& e) {
      fail(cls, e.reason());
    } catch (const std::exception& e) {
      fail(cls, e.what());
    }
  }
  // The finish hooks run even after failed steps; the dictionary form receives the parsed
  // dictionary, not the original argument.
  if (plan->finishToObject) {
    object->perform("qx_keyValuesDidFinishConvertingToObject");
  }
  if (plan->finishToObjectWithDictionary) {
    const ns::Id args[] = {dict};
    object->perform("qx_keyValuesDidFinishConvertingToObject:", args);
  }
  return object;
}

ns::Id qx_objectWithKeyValues(const ns::Class& cls, const ns::Id& keyValues,
                              const ns::Ref<ns::ManagedObjectContext>& context) {
  auto dict = dictionaryFrom(keyValues);
  setQx_error(cls, nullptr);
  if (!dict) {
    fail(cls, kNotDictionary);
    return nullptr;
  }
  // With a context and a managed-object class, a record is inserted for the entity named by the
  // part of the class name after the last dot ('App.User' gives 'User'). The record is then filled
  // with the same context.
  if (context && cls.isSubclassOf(ns::ManagedObject::classObject())) {
    const std::string& name = cls.name();
    const auto dot = name.rfind('.');
    const std::string entity = dot == std::string::npos ? name : name.substr(dot + 1);
    ns::Id record = context->insertNewObjectForEntityForName(entity);
    return record ? qx_setKeyValues(record, dict, context) : nullptr;
  }
  // Otherwise a new instance is filled, and the context is not passed on to it.
  ns::Id object = cls.newInstance();
  return object ? qx_setKeyValues(object, dict) : nullptr;
}

ns::Id qx_objectWithFile(const ns::Class& cls, std::string_view path) {
  setQx_error(cls, nullptr);
  if (path.empty()) {
    fail(cls, kNoFile);
    return nullptr;
  }
  // A file whose root is not a dictionary reaches qx_objectWithKeyValues as null and fails there.
  ns::Id plist = ns::PropertyListSerialization::propertyListWithContentsOfFile(std::string(path));
  return qx_objectWithKeyValues(cls, ns::cast<ns::Dictionary>(plist));
}

ns::Id qx_objectWithFilename(const ns::Class& cls, std::string_view filename) {
  setQx_error(cls, nullptr);
  if (filename.empty()) {
    fail(cls, kNoFilename);
    return nullptr;
  }
  // The resource is looked up in the main bundle by its full name with an empty extension; when it
  // is not found, the empty path makes qx_objectWithFile fail.
  return qx_objectWithFile(cls, ns::Bundle::mainBundle().pathForResource(filename, "").value_or(""));
}

ns::Ref<ns::MutableArray> qx_objectArrayWithKeyValuesArray(const ns::Class& cls, const ns::Id& keyValuesArray,
                                                           const ns::Ref<ns::ManagedObjectContext>& context) {
  // Text or data is parsed first, and any input that does not end up as an array fails.
  auto array = ns::cast<ns::Array>(qx_JSONObject(keyValuesArray));
  setQx_error(cls, nullptr);
  if (!array) {
    fail(cls, kNotArray);
    return nullptr;
  }
  // For a platform element class the elements are not converted; the result is a mutable copy of
  // the array.
  if (QXFoundation::isClassFromFoundation(&cls)) return ns::cast<ns::MutableArray>(array->mutableCopy());
  auto out = ns::MutableArray::create();
  for (const ns::Id& element : *array) {
    // Nested arrays become nested result arrays of the same class. Elements that yield nothing are
    // left out, so the result can be shorter than the input.
    if (ns::cast<ns::Array>(element)) {
      if (auto nested = qx_objectArrayWithKeyValuesArray(cls, element, context)) out->addObject(nested);
    } else if (ns::Id object = qx_objectWithKeyValues(cls, element, context)) {
      out->addObject(object);
    }
  }
  return out;
}

ns::Ref<ns::MutableArray> qx_objectArrayWithFile(const ns::Class& cls, std::string_view path) {
  setQx_error(cls, nullptr);
  if (path.empty()) {
    fail(cls, kNoFile);
    return nullptr;
  }
  ns::Id plist = ns::PropertyListSerialization::propertyListWithContentsOfFile(std::string(path));
  return qx_objectArrayWithKeyValuesArray(cls, ns::cast<ns::Array>(plist));
}

ns::Ref<ns::MutableArray> qx_objectArrayWithFilename(const ns::Class& cls, std::string_view filename) {
  setQx_error(cls, nullptr);
  if (filename.empty()) {
    fail(cls, kNoFilename);
    return nullptr;
  }
  return qx_objectArrayWithFile(cls, ns::Bundle::mainBundle().pathForResource(filename, "").value_or(""));
}

// ---- Strings ------------------------------------------------------------------------------------

ns::Ref<ns::URL> qx_url(std::string_view text) {
  return ns::URL::withString(ns::percentEncoded(text, "!$&'()*+,/:;=?@%#[]"));
}

// Accepts optional surrounding whitespace, a sign, digits with an optional fraction ('.5' and '5.'
// both pass, '.' does not), and an optional exponent with at least one digit. Anything left over
// gives null.
ns::Ref<ns::Number> qx_numberFromString(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::size_t i = 0;
  // A leading '+' is dropped and a '-' is put back later, because from_chars reads no plus sign:
  // '+7' parses as '7'.
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digitsStart = i;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  std::size_t mantissaDigits = digits();
  bool integral = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    integral = false;
    mantissaDigits += digits();
  }
  if (mantissaDigits == 0) return nullptr;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    integral = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return nullptr;
  }
  if (i != text.size()) return nullptr;
  // from_chars takes no leading "+"; the sign is kept for the minus only.
  const std::string_view body = text.substr(digitsStart);
  const std::string number = (negative ? "-" : "") + std::string(body);
  // E.g. '18446744073709551615' overflows long long and is read as unsigned, while
  // '-9223372036854775809' fits neither type and gives null.
  if (integral) {
    // An integer is one in 64 bits, signed or (not negative) unsigned, as JSON reads it; beyond
    // that it is refused rather than rounded through a double.
    const char* const last = number.data() + number.size();
    long long v = 0;
    auto [end, ec] = std::from_chars(number.data(), last, v);
    if (ec == std::errc() && end == last) return ns::Number::withLongLong(v);
    unsigned long long u = 0;
    if (!negative) {
      auto [uend, uec] = std::from_chars(number.data(), last, u);
      if (uec == std::errc() && uend == last) return ns::Number::withUnsignedLongLong(u);
    }
    return nullptr;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  // Results out of range, such as '1e999', and non-finite values give null.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(d)) return nullptr;
  return ns::Number::withDouble(d);
}

}  // namespace qx
