// DataRecord: exporting records to dictionaries and JSON.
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

// ---- Export -------------------------------------------------------------------------------------

namespace {

// Makes sure that every object on a dotted key path but the last exists; returns the innermost
// dictionary and the last component.
ns::MutableDictionary* createDictionariesForKeyPath(ns::MutableDictionary& dict, std::string_view path,
                                                    std::string_view& last) {
  // For "a.b.c" this makes sure "a" and "a.b" exist, returns the dictionary at "a.b" and sets
  // `last` to "c". An immutable dictionary on the way is replaced by a mutable copy, and any other
  // value there is replaced by an empty dictionary.
  ns::MutableDictionary* level = &dict;
  for (;;) {
    std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) break;
    std::string_view head = path.substr(0, dot);
    Id existing = level->objectForKey(head);
    auto next = ns::cast<ns::MutableDictionary>(existing);
    if (!next) {
      auto* plain = dynamic_cast<const ns::Dictionary*>(existing.get());
      next = plain ? std::static_pointer_cast<ns::MutableDictionary>(plain->mutableCopy())
                   : ns::MutableDictionary::create();
      level->setObject(next, head);
    }
    level = next.get();  // kept alive by its parent
    path = path.substr(dot + 1);
  }
  last = path;
  return level;
}

// Stores (or, for nothing, removes) the value at the key path.
void storeAtKeyPath(ns::MutableDictionary& dict, const Id& key, const std::string* path, const Id& value) {
  // Without a path, or with a path that has no dot, the key object is used directly: the mapped
  // key or the property's own key.
  if (!path || path->find('.') == std::string::npos) {
    if (value) dict.setObject(value, key);
    else dict.removeObjectForKey(key);
    return;
  }
  std::string_view last;
  ns::MutableDictionary* level = createDictionariesForKeyPath(dict, *path, last);
  if (value) level->setObject(value, last);
  else level->removeObjectForKey(last);
}

}  // namespace

// Only a collection declared with a record element class is changed. In an exact array or
// dictionary, each record member is exported into a dictionary and every other member is kept as
// it is. The result is immutable; any other value comes back unchanged.
Id reverseTransformCollection(const Id& value, const DataRecordClassProperty& d, bool forJSON) {
  const auto& r = d.resolved;
  const ns::Class* element = r.protocolClass;
  if (!element && d.protocol) element = ns::Class::named(*d.protocol);
  if (!element || !element->isSubclassOf(*globals().dataRecord)) return value;
  if (r.typeIsExactlyArray) {
    const ns::Array* array = asArray(value);
    if (!array) return value;
    std::vector<Id> items;
    items.reserve(array->count());
    for (const Id& item : array->items()) {
      if (auto* record = dynamic_cast<const DataRecord*>(item.get()))
        items.push_back(exportRecord(*record, nullptr, forJSON));
      else items.push_back(item);
    }
    return ns::Array::create(std::move(items));
  }
  if (r.typeIsExactlyDictionary) {
    const ns::Dictionary* dict = asDictionary(value);
    if (!dict) return value;
    auto out = ns::MutableDictionary::create();
    for (const auto& [key, member] : dict->entries()) {
      if (auto* record = dynamic_cast<const DataRecord*>(member.get()))
        out->setObject(exportRecord(*record, nullptr, forJSON), key);
      else out->setObject(member, key);
    }
    return out->copy();
  }
  return value;
}

// Walks the class's properties in order. A custom getter comes first; then nil removes the entry,
// a null object is written as-is, a nested record is exported in turn, collections are
// reverse-transformed, and JSON-typed values are stored. Any other value needs a named export
// conversion, or the export throws.
Ref<ns::Dictionary> exportRecord(const DataRecord& record, const std::vector<std::string>* names, bool forJSON) {
  const ns::Class& cls = record.objectClass();
  const ClassInfo& info = classInfo(cls);
  KeyMapping mapping{storedClassKeyMapper(cls, info), currentGlobalKeyMapper()};
  auto out = ns::MutableDictionary::create();
  for (const auto& dp : info.properties) {
    const DataRecordClassProperty& d = *dp;
    // The filter matches property names, not JSON keys. Names that match no property are ignored.
    if (names && std::find(names->begin(), names->end(), d.name) == names->end()) continue;

    Id key = d.resolved.key;
    std::optional<std::string> path;
    if (mapping.active()) {
      path = mapping.keyPath(d);
      // With a mapper active, the mapped path replaces the property's key. A property the mapper
      // gives no path for is left out of the export.
      if (!path) continue;  // the mapper gives no key for this property
      key = ns::str(*path);
    }
    const std::string* pathText = path ? &*path : nullptr;

    if (d.resolved.getter) {
      // The custom getter is called with no arguments, and its result is stored even when it is
      // nil, which removes the entry.
      Id value = (*d.resolved.getter)(const_cast<DataRecord&>(record), {});
      storeAtKeyPath(*out, key, pathText, value);
      continue;
    }
    Id value = d.resolved.property->get(record);
    if (!value) {
      // The objects on a dotted path are made all the same; the entry under the whole path goes.
      if (pathText && pathText->find('.') != std::string::npos) {
        std::string_view last;
        createDictionariesForKeyPath(*out, *pathText, last);
      }
      // Removal uses the whole key, so for a path "a.b" the intermediate "a" made above stays in
      // the output.
      out->removeObjectForKey(key);
      continue;
    }
    // A null object is written as-is, so the JSON output carries a null under the key.
    if (isNullObject(value)) {
      storeAtKeyPath(*out, key, pathText, value);
      continue;
    }
    // Only a property of a record class or of no named class can hold a record.
    if (d.resolved.typeIsRecord || !d.type) {
      if (auto* nested = dynamic_cast<const DataRecord*>(value.get())) {
        storeAtKeyPath(*out, key, pathText, exportRecord(*nested, nullptr, forJSON));
        continue;
      }
    }
    if (d.protocol) value = reverseTransformCollection(value, d, forJSON);
    // Standard JSON types, and values of no named class, need no conversion unless the property is
    // a struct.
    if (!d.structName && (d.isStandardJSONType || !d.type)) {
      storeAtKeyPath(*out, key, pathText, value);
      continue;
    }
    // writeRecord catches this exception and returns nothing, but toDictionary and
    // toDictionaryWithKeys let it reach their callers.
    if (!d.resolved.exportConversion)
      throw ns::Exception(kValueTransformerNotFound,
                          "[RecordValueTransformer " + d.resolved.exportConversionName + "] not found");
    storeAtKeyPath(*out, key, pathText, d.resolved.exportConversion(value));
  }
  // For JSON writing, the mutable dictionary goes straight to the writer; callers of toDictionary
  // get an immutable copy.
  if (forJSON) return out;
  return std::static_pointer_cast<ns::Dictionary>(out->copy());
}

Ref<ns::Dictionary> DataRecord::toDictionary() const { return exportRecord(*this, nullptr, false); }

Ref<ns::Dictionary> DataRecord::toDictionaryWithKeys(const std::vector<std::string>& propertyNames) const {
  return exportRecord(*this, &propertyNames, false);
}

namespace {

// Only ns::Exception is caught, which turns a missing export conversion into an empty result. The
// writer's own error is not asked for.
std::optional<std::string> writeRecord(const DataRecord& record, const std::vector<std::string>* names) {
  Ref<ns::Dictionary> dict;
  try {
    dict = exportRecord(record, names, true);
  } catch (const ns::Exception&) {
    return std::nullopt;
  }
  return ns::json::write(dict, 0, nullptr);
}

}  // namespace

Ref<ns::Data> DataRecord::toJSONData() const {
  auto text = writeRecord(*this, nullptr);
  // Gives null when the export threw or the writer returned nothing.
  return text ? ns::Data::fromString(*text) : nullptr;
}

Ref<ns::Data> DataRecord::toJSONDataWithKeys(const std::vector<std::string>& propertyNames) const {
  auto text = writeRecord(*this, &propertyNames);
  return text ? ns::Data::fromString(*text) : nullptr;
}

Ref<ns::String> DataRecord::toJSONString() const {
  auto text = writeRecord(*this, nullptr);
  return text ? ns::str(std::move(*text)) : nullptr;
}

Ref<ns::String> DataRecord::toJSONStringWithKeys(const std::vector<std::string>& propertyNames) const {
  auto text = writeRecord(*this, &propertyNames);
  return text ? ns::str(std::move(*text)) : nullptr;
}

}  // namespace datarecord
