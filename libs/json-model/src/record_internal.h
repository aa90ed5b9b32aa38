// Shared between the mapping's source files; not part of the public interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "datarecord/DataRecord.h"

namespace datarecord {

// Process-wide tables, built once and never changed.
struct Globals {
  Globals();
  const ns::Class* NSString;
  const ns::Class* NSNumber;
  const ns::Class* NSDecimalNumber;
  const ns::Class* NSArray;
  const ns::Class* NSDictionary;
  const ns::Class* NSNull;
  const ns::Class* NSMutableString;
  const ns::Class* NSMutableArray;
  const ns::Class* NSMutableDictionary;
  const ns::Class* dataRecord;
  // The accepted JSON classes, in order.
  std::vector<const ns::Class*> jsonClasses;
  // The accepted primitive names.
  std::vector<std::string> primitiveNames;
  ns::Ref<RecordValueTransformer> transformer;

  bool isJSONClass(const ns::Class& cls) const;
};

Globals& globals();

// Index into the per-descriptor conversion tables for a value's resolved class.
inline int sourceSlot(const ns::Class& resolved) {
  const Globals& g = globals();
  if (&resolved == g.NSString) return 0;
  if (&resolved == g.NSNumber) return 1;
  if (&resolved == g.NSArray) return 2;
  if (&resolved == g.NSDictionary) return 3;
  if (&resolved == g.NSNull) return 4;
  return -1;
}

// Stores the error only when the caller asked for one.
inline void setError(ns::Ref<ns::Error>* error, ns::Ref<ns::Error> e) {
  if (error) *error = std::move(e);
}

// Code 1: what should have been a record's JSON object is something else.
ns::Ref<DataRecordError> errorNotADictionary();

// The null object (without a C++ cast search).
inline bool isNullObject(const ns::Id& v) { return v && &v->objectClass() == globals().NSNull; }

// The value as a dictionary or an array: the exact foundation classes are told by their class
// object, anything else goes through a C++ cast.
inline const ns::Dictionary* asDictionary(const ns::Id& v) {
  if (!v) return nullptr;
  const ns::Class* c = &v->objectClass();
  const Globals& g = globals();
  if (c == g.NSDictionary || c == g.NSMutableDictionary) return static_cast<const ns::Dictionary*>(v.get());
  if (c == g.NSString || c == g.NSNumber || c == g.NSArray || c == g.NSNull) return nullptr;
  return dynamic_cast<const ns::Dictionary*>(v.get());
}
inline const ns::Array* asArray(const ns::Id& v) {
  if (!v) return nullptr;
  const ns::Class* c = &v->objectClass();
  const Globals& g = globals();
  if (c == g.NSArray || c == g.NSMutableArray) return static_cast<const ns::Array*>(v.get());
  if (c == g.NSString || c == g.NSNumber || c == g.NSDictionary || c == g.NSNull) return nullptr;
  return dynamic_cast<const ns::Array*>(v.get());
}

// What inspection stores on a record class (once, in its associated storage).
struct ClassInfo : ns::Object {
  // Descriptors in inspection order: the class's own properties, then each ancestor's.
  std::vector<ns::Ref<DataRecordClassProperty>> properties;
  ns::Ref<ns::Dictionary> index;  // name -> descriptor
  std::vector<const DataRecordClassProperty*> required;
  ns::Ref<ns::Set> requiredNames;
  std::optional<std::string> indexName;
  const DataRecordClassProperty* indexProperty = nullptr;
  const ns::ClassMethod* keyMapperHook = nullptr;
  bool keyMapperHookIsBase = true;
  const ns::Method* validateHook = nullptr;
  bool validateHookIsBase = true;
};

// Inspects the class at its first use (may raise the declaration exception).
const ClassInfo& classInfo(const ns::Class& cls);
// Asks the class's keyMapper hook and keeps the first mapper it gives.
void askKeyMapper(const ns::Class& cls, const ClassInfo& info);
ns::Ref<RecordKeyMapper> storedClassKeyMapper(const ns::Class& cls, const ClassInfo& info);
ns::Ref<RecordKeyMapper> currentGlobalKeyMapper();

struct KeyMapping {
  ns::Ref<RecordKeyMapper> classMapper;
  ns::Ref<RecordKeyMapper> globalMapper;
  bool active() const { return classMapper || globalMapper; }
  // The JSON key path of a property, or nullopt when the mapper gives none.
  std::optional<std::string> keyPath(const DataRecordClassProperty& d) const;
};

// Adds "encodeWithCoder:" and "initWithCoder:" to DataRecord's method tables.
void addCodingMethods(ns::ClassBuilder<DataRecord>& builder);

ns::Id valueAtKeyPath(const ns::Dictionary& dict, const std::string& path);

bool importDictionary(DataRecord& record, const ClassInfo& info, const ns::Dictionary& dict, const KeyMapping& mapping,
                      bool validation, ns::Ref<ns::Error>* error);
ns::Id transformCollection(const ns::Id& value, const DataRecordClassProperty& d, ns::Ref<ns::Error>* error);

// `forJSON` skips the immutable copies that only callers of toDictionary can observe.
ns::Ref<ns::Dictionary> exportRecord(const DataRecord& record, const std::vector<std::string>* names, bool forJSON);
ns::Id reverseTransformCollection(const ns::Id& value, const DataRecordClassProperty& d, bool forJSON);

}  // namespace datarecord
