// DataRecord: making records and importing JSON into them.
#include "datarecord/DataRecord.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "foundation/json.h"
#include "record_internal.h"

namespace datarecord {

using ns::Id;
using ns::Ref;

namespace {

// Only a DataRecordError gains the path component; any other error comes back unchanged.
Ref<ns::Error> prepend(const Ref<ns::Error>& e, std::string_view component) {
  if (auto d = ns::cast<DataRecordError>(e)) return d->errorByPrependingKeyPathComponent(component);
  return e;
}

Ref<ns::Error> withPath(Ref<DataRecordError> e, std::string_view path) {
  return e->errorByPrependingKeyPathComponent(path);
}

}  // namespace

// ---- Making records -----------------------------------------------------------------------------

Ref<DataRecord> DataRecord::init(const ns::Class& cls) {
  // A class outside the DataRecord family gives nothing and sets no error here; initWithDictionary
  // reports that case as a model-invalid error.
  if (!isDataRecordSubClass(cls)) return nullptr;
  const ClassInfo& info = classInfo(cls);  // may raise the declaration exception
  askKeyMapper(cls, info);                 // asked at every init; the first mapper is kept
  Id made = cls.newInstance();
  auto* record = dynamic_cast<DataRecord*>(made.get());
  // The new instance must be of exactly the requested class; an instance of any other class is
  // rejected.
  if (!record || &record->objectClass() != &cls) return nullptr;
  // Shares ownership with `made` while pointing at the record part of the object.
  return Ref<DataRecord>(made, record);
}

namespace {

// The value under a property's own name. JSON objects are small and keyed by strings: a scan
// that compares texts is faster than the dictionary's lookup, which compares objects.
Id valueForName(const ns::Dictionary& dict, const DataRecordClassProperty& d) {
  const auto& entries = dict.entries();
  // For 16 entries or fewer, the first key that is a string with the same text as the property's
  // name wins. If every key is a string and none matches, the result is null without a dictionary
  // lookup. A single non-string key sends the search on to the lookup by resolved key, as does any
  // larger dictionary.
  if (entries.size() <= 16) {
    const Globals& g = globals();
    bool onlyStrings = true;
    for (const auto& [key, value] : entries) {
      const ns::Class* kc = &key->objectClass();
      // Only these two exact classes count as strings; any other string class counts as a
      // non-string key.
      if (kc == g.NSString || kc == g.NSMutableString) {
        if (static_cast<const ns::String&>(*key).utf8() == d.name) return value;
      } else {
        onlyStrings = false;
      }
    }
    if (onlyStrings) return nullptr;
  }
  return dict.objectForKey(d.resolved.key);
}

bool doesDictionaryMatchModel(const ns::Dictionary& dict, const ClassInfo& info, const KeyMapping& mapping,
                              Ref<ns::Error>* error) {
  // All missing required names are collected in class order and reported in a single error. A key
  // holding null counts as present here; importDictionary rejects it later when validating.
  std::vector<std::string> missing;
  if (!mapping.active()) {
    for (const DataRecordClassProperty* d : info.required)
      if (!valueForName(dict, *d)) missing.push_back(d->name);
  } else {
    std::unordered_set<std::string> present;
    for (const auto& d : info.properties) {
      auto path = mapping.keyPath(*d);
      // Presence is recorded for every property, but only the required ones are checked below.
      if (path && valueAtKeyPath(dict, *path)) present.insert(d->name);
    }
    for (const DataRecordClassProperty* d : info.required)
      if (!present.count(d->name)) missing.push_back(d->name);
  }
  if (missing.empty()) return true;
  setError(error, DataRecordError::errorInvalidDataWithMissingKeys(missing));
  return false;
}

// Stores through the runtime's setter; an object equal to the current one is left in place.
Ref<ns::Error> setProperty(DataRecord& record, const DataRecordClassProperty& d, const Id& value) {
  const ns::Property& p = *d.resolved.property;
  // A property with no setter is skipped without error.
  if (!p.set) return nullptr;
  if (p.isObject()) {
    Id current = p.get(record);
    // Object values equal to the current one are not set again; primitive properties are always
    // set.
    if (ns::isEqual(current, value)) return nullptr;
  }
  return p.set(record, value);
}

Ref<ns::Error> setterRejected(const DataRecordClassProperty& d, const Ref<ns::Error>& kvc) {
  // The setter's localized description becomes the type-mismatch message, with the property name
  // as its key path.
  return withPath(DataRecordError::errorInvalidDataWithTypeMismatch(kvc->localizedDescription()), d.name);
}

bool customSetValue(DataRecord& record, const Id& value, const DataRecordClassProperty& d) {
  const auto& r = d.resolved;
  // The value's class is first resolved to its public cluster class and then mapped to a slot. The
  // setter for that slot is preferred, then the generic one. A false result lets the normal import
  // path go on.
  const ns::Class& resolvedClass = RecordValueTransformer::classByResolvingClusterClasses(value->objectClass());
  const ns::Method* m = nullptr;
  int slot = sourceSlot(resolvedClass);
  if (slot >= 0) m = r.setters[slot];
  if (!m) m = r.genericSetter;
  if (!m) return false;
  Id args[] = {value};
  (*m)(record, args);
  return true;
}

}  // namespace

// Turns a JSON array or object into records of the declared element class, returning the value
// unchanged when that class is not a record class.
Id transformCollection(const Id& value, const DataRecordClassProperty& d, Ref<ns::Error>* error) {
  const auto& r = d.resolved;
  const ns::Class* element = r.protocolClass;
  // An element class registered after the record class was inspected is found by name here.
  if (!element && d.protocol) element = ns::Class::named(*d.protocol);
  if (!element) {
    // An unknown element class throws only when the value is an array; any other value passes
    // through untouched.
    if (asArray(value))
      throw ns::Exception(kBadPropertyProtocolDeclaration,
                          "<" + d.protocol.value_or("") +
                              "> is not allowed DataRecord property protocol, and not a DataRecord class.");
    return value;
  }
  // A known element class outside the record family leaves the value as it is, for example an
  // array of strings.
  if (!element->isSubclassOf(*globals().dataRecord)) return value;
  if (r.typeIsArray) {
    if (!asArray(value)) {
      setError(error, withPath(DataRecordError::errorInvalidDataWithTypeMismatch(
                                   "Property '" + d.name + "' is declared as NSArray<" + element->name() +
                                   ">* but the corresponding JSON value is not a JSON Array."),
                               d.name));
      return nullptr;
    }
    // Every element must map: a failure anywhere, nested arrays included, fails the property.
    Ref<ns::Error> inner;
    // An error set by a failing nested array is kept even though the records still come back, and
    // that error alone fails the property. A path "[0].name" becomes "items[0].name" for a
    // property named items.
    auto records = DataRecord::arrayOfModelsFromDictionaries(*element, value, &inner);
    if (!records || inner) {
      if (inner) setError(error, prepend(inner, d.name));
      return nullptr;
    }
    return records;
  }
  if (r.typeIsDictionary) {
    const ns::Dictionary* object = asDictionary(value);
    if (!object) {
      setError(error, withPath(DataRecordError::errorInvalidDataWithTypeMismatch(
                                   "Property '" + d.name + "' is declared as NSDictionary<" + element->name() +
                                   ">* but the corresponding JSON value is not a JSON Object."),
                               d.name));
      return nullptr;
    }
    auto records = ns::MutableDictionary::create();
    for (const auto& [key, member] : object->entries()) {
      Ref<ns::Error> inner;
      auto record = DataRecord::initWithDictionary(*element, member, &inner);
      if (!record) {
        // The member's key is added first, then the property name. An inner path "id" under key
        // "k" of property "tags" becomes "tags.k.id".
        if (inner) setError(error, prepend(prepend(inner, key->description()), d.name));
        return nullptr;
      }
      records->setObject(record, key);
    }
    // The result is an immutable copy of the record dictionary.
    return records->copy();
  }
  return value;
}

// With validation on, an absent or null value for a required property fails the import, and so
// does a nested record that cannot be built. With validation off, both are skipped. The first
// failure stops the import, and properties already set keep their new values.
bool importDictionary(DataRecord& record, const ClassInfo& info, const ns::Dictionary& dict, const KeyMapping& mapping,
                      bool validation, Ref<ns::Error>* error) {
  const Globals& g = globals();
  const ns::Class& recordClass = record.objectClass();
  for (const auto& dp : info.properties) {
    const DataRecordClassProperty& d = *dp;
    Id value;
    if (!mapping.active()) {
      value = valueForName(dict, d);
    } else {
      auto path = mapping.keyPath(d);
      if (path) value = valueAtKeyPath(dict, *path);
    }

    // Absent or null.
    if (!value || isNullObject(value)) {
      if (validation && !d.isOptional) {
        setError(error, withPath(DataRecordError::errorInvalidDataWithMessage("Value of required model key " + d.name +
                                                                              " is null"),
                                 d.name));
        return false;
      }
      continue;
    }

    const ns::Class* valueClass = &value->objectClass();
    // Values whose class is not a JSON class are rejected; this matters for dictionaries built in
    // code rather than parsed.
    if (!g.isJSONClass(*valueClass)) {
      setError(error, withPath(DataRecordError::errorInvalidDataWithMessage("Type " + valueClass->name() +
                                                                            " is not allowed in JSON."),
                               d.name));
      return false;
    }

    // Custom setters take precedence; when none fits the value's class, the standard path below
    // handles the value.
    if (d.resolved.hasCustomSetters && customSetValue(record, value, d)) continue;

    // Primitives (other than BOOL of code c) and objects of no named class.
    if (!d.type && !d.structName) {
      const ns::Property& p = *d.resolved.property;
      if (!p.set) continue;
      // An untyped object property is compared by identity, not equality, before setting.
      if (p.isObject() && p.get(record).get() == value.get()) continue;
      if (auto e = p.set(record, value)) {
        setError(error, setterRejected(d, e));
        return false;
      }
      continue;
    }

    // A nested record.
    if (d.resolved.typeIsRecord) {
      Ref<ns::Error> inner;
      auto nested = DataRecord::initWithDictionary(*d.type, value, &inner);
      // A nested record that cannot be built is skipped without error when validation is off or
      // the property is optional; the property keeps its old value.
      if (nested) {
        if (auto e = setProperty(record, d, nested)) {
          setError(error, setterRejected(d, e));
          return false;
        }
      } else if (validation && !d.isOptional) {
        if (inner) setError(error, prepend(inner, d.name));
        return false;
      }
      continue;
    }

    // Collections of records.
    if (d.protocol) {
      Ref<ns::Error> inner;
      value = transformCollection(value, d, &inner);
      if (!value) {
        if (!inner)
          inner = withPath(DataRecordError::errorInvalidDataWithMessage(
                               "Failed to transform value, but no error was set during transformation. (" +
                               d.description() + ")"),
                           d.name);
        setError(error, inner);
        return false;
      }
      // The class is read again so the type checks below see the converted collection.
      valueClass = &value->objectClass();
    }

    const bool ofType = d.type && valueClass->isSubclassOf(*d.type);
    if (d.isStandardJSONType && ofType) {
      // A property declared mutable gets a mutable copy.
      if (d.isMutable) value = value->mutableCopy();
      if (auto e = setProperty(record, d, value)) {
        setError(error, setterRejected(d, e));
        return false;
      }
      continue;
    }
    // A value already of a non-JSON declared class is assigned directly, unless the property is
    // mutable or a struct.
    if (ofType && !d.isMutable && !d.structName) {
      if (auto e = setProperty(record, d, value)) {
        setError(error, setterRejected(d, e));
        return false;
      }
      continue;
    }

    // Conversion by name.
    const ns::Class& source = RecordValueTransformer::classByResolvingClusterClasses(*valueClass);
    int slot = sourceSlot(source);
    // Slots 0 to 3 index the cached import conversions. A negative slot gets no cached conversion;
    // it is looked up by name instead.
    RecordValueTransformer::Conversion conversion = slot >= 0 && slot < 4 ? d.resolved.importConversion[slot] : nullptr;
    if (!conversion && slot < 0) {
      std::string target = d.structName ? *d.structName : d.type->name();
      // The name joins the target and source class names. A target "Date" from source "String"
      // tries "DateFromString:" and then "__DateFromString:".
      std::string name = target + "From" + source.name() + ":";
      conversion = g.transformer->conversionNamed(name);
      if (!conversion) conversion = g.transformer->conversionNamed("__" + name);
    }
    auto notSupported = [&] {
      return withPath(DataRecordError::errorInvalidDataWithTypeMismatch(
                          (d.type ? d.type->name() : std::string("(null)")) + " type not supported for " +
                          recordClass.name() + "." + d.name),
                      d.name);
    };
    if (!conversion) {
      setError(error, notSupported());
      return false;
    }
    // Any setter error on the converted value is replaced by the not-supported error; the setter's
    // own message is dropped.
    if (auto e = setProperty(record, d, conversion(value))) {
      // The conversion gave a value the property cannot hold (a non-empty array for a dictionary).
      setError(error, notSupported());
      return false;
    }
  }
  return true;
}

Ref<DataRecordError> errorNotADictionary() {
  return DataRecordError::errorInvalidDataWithMessage(
      "Attempt to initialize DataRecord object using initWithDictionary:error: but the dictionary parameter was not "
      "an 'NSDictionary'.");
}

// Checks run in a fixed order: nil input, input type, record creation, required keys, import, then
// the validation hook. Each step fails early with its own error.
Ref<DataRecord> DataRecord::initWithDictionary(const ns::Class& cls, const Id& dictionary, Ref<ns::Error>* error) {
  if (!dictionary) {
    setError(error, DataRecordError::errorInputIsNil());
    return nullptr;
  }
  const ns::Dictionary* dict = asDictionary(dictionary);
  if (!dict) {
    setError(error, errorNotADictionary());
    return nullptr;
  }
  auto record = init(cls);
  if (!record) {
    // A class that cannot be instantiated as a record is reported as a model that does not
    // validate.
    setError(error, DataRecordError::errorModelIsInvalid());
    return nullptr;
  }
  const ClassInfo& info = classInfo(cls);
  KeyMapping mapping{storedClassKeyMapper(cls, info), currentGlobalKeyMapper()};
  if (!doesDictionaryMatchModel(*dict, info, mapping, error)) return nullptr;
  if (!importDictionary(*record, info, *dict, mapping, true, error)) return nullptr;
  // The hook runs only when the class overrides it. An Error answer is passed on. A Number that is
  // true accepts the record. Any other answer gives nothing, with no error set.
  if (!info.validateHookIsBase && info.validateHook) {
    Id answer = (*info.validateHook)(*record, {});
    if (auto e = ns::cast<ns::Error>(answer)) {
      setError(error, e);
      return nullptr;
    }
    auto yes = ns::cast<ns::Number>(answer);
    if (!yes || !yes->boolValue()) return nullptr;
  }
  return record;
}

Ref<DataRecord> DataRecord::initWithData(const ns::Class& cls, const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  if (!data) {
    setError(error, DataRecordError::errorInputIsNil());
    return nullptr;
  }
  // The parser's own error is discarded and replaced by a malformed-JSON error. Any parsed type
  // goes on; a non-object then gets the not-a-dictionary error.
  Id parsed = ns::json::parse(data->view(), 0, nullptr);
  if (!parsed) {
    setError(error, DataRecordError::errorBadJSON());
    return nullptr;
  }
  return initWithDictionary(cls, parsed, error);
}

namespace {

// Encodes UTF-8 text in the given encoding; false when a character has no encoding there.
bool encodeText(const std::string& utf8, StringEncoding encoding, std::string& out) {
  // UTF-8 passes through unchanged. ASCII accepts only bytes below 0x80. Latin-1 accepts ASCII and
  // two-byte sequences up to U+00FF, and any three- or four-byte sequence fails.
  switch (encoding) {
    case StringEncoding::UTF8: out = utf8; return true;
    case StringEncoding::ASCII:
      for (unsigned char c : utf8)
        if (c >= 0x80) return false;
      out = utf8;
      return true;
    case StringEncoding::ISOLatin1: {
      out.clear();
      for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
          out += static_cast<char>(c);
          ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
          // For "é" (0xC3 0xA9): (0x03 << 6) | 0x29 gives 0xE9, which is stored as one byte.
          unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
          if (cp > 0xFF) return false;
          out += static_cast<char>(cp);
          i += 2;
        } else {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace

Ref<DataRecord> DataRecord::initWithString(const ns::Class& cls, const Ref<ns::String>& text, StringEncoding encoding,
                                           Ref<ns::Error>* error) {
  std::string bytes;
  // A null text and a text the encoding cannot hold both get the nil-input error.
  if (!text || !encodeText(text->utf8(), encoding, bytes)) {
    setError(error, DataRecordError::errorInputIsNil());
    return nullptr;
  }
  return initWithData(cls, ns::Data::fromString(bytes), error);
}

Ref<DataRecord> DataRecord::initWithString(const ns::Class& cls, const Ref<ns::String>& text, Ref<ns::Error>* error) {
  return initWithString(cls, text, StringEncoding::UTF8, error);
}

Ref<DataRecord> DataRecord::initWithString(const ns::Class& cls, std::string_view text, Ref<ns::Error>* error) {
  // UTF-8 text needs no encoding step: parse it in place.
  Id parsed = ns::json::parse(text, 0, nullptr);
  if (!parsed) {
    setError(error, DataRecordError::errorBadJSON());
    return nullptr;
  }
  return initWithDictionary(cls, parsed, error);
}

}  // namespace datarecord
