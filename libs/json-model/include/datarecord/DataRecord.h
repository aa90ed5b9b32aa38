// DataRecord: the base class of request and reply records. A record class derives from DataRecord,
// declares its properties through the runtime (ns::ClassBuilder), and DataRecord fills instances
// from parsed JSON and turns them back into dictionaries or JSON text by inspecting those
// declarations.
//
// Declaring a record:
//
//   class Item : public datarecord::DataRecord {
//     NS_OBJECT_DECL(Item)
//    public:
//     ns::Ref<ns::String> name;
//     long long count = 0;
//   };
//   const ns::Class& Item::classObject() {
//     static const ns::Class& c = datarecord::recordClass<Item>("Item")
//         .property("name", &Item::name, {.copy = true})
//         .property("count", &Item::count).build();
//     return c;
//   }
//
// Markers go into PropertyOptions::markers: "Optional", "Index", "Ignore", or the name of the
// element record class of an array or dictionary property. Class hooks are class methods
// registered under their selector text ("propertyIsOptional:", "propertyIsIgnored:",
// "protocolForArrayProperty:", "classForCollectionProperty:", "keyMapper"); the instance hooks are
// "validate:", "JSONObjectFor<Name>", "set<Name>WithJSONObject:" and "set<Name>With<JSONClass>:".
// A class named only in a declaration's text (an element class given as a marker) must be
// registered (its classObject() called) before records holding it are imported.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/object.h"
#include "foundation/values.h"
#include "datarecord/DataRecordClassProperty.h"
#include "datarecord/DataRecordError.h"
#include "datarecord/RecordKeyMapper.h"
#include "datarecord/RecordValueTransformer.h"

namespace ns {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace ns

namespace datarecord {

// Exception names.
inline constexpr const char* kDataRecordPropertyTypeNotAllowed = "DataRecordProperty type not allowed";
inline constexpr const char* kBadPropertyProtocolDeclaration = "Bad property protocol declaration";
inline constexpr const char* kValueTransformerNotFound = "Value transformer not found";

enum class StringEncoding { ASCII, UTF8, ISOLatin1 };

class DataRecord : public ns::Object {
  NS_OBJECT_DECL(DataRecord)
 public:
  DataRecord() = default;

  // ---- Making records (`init`, `initWith...:error:`) ----------------------------------------
  // Errors go to `error` only when the caller gives one; the result is nullptr on failure.

  // An empty record. The first use of a class inspects it; an unsupported declaration raises
  // ns::Exception "DataRecordProperty type not allowed" here (and at every later use).
  static ns::Ref<DataRecord> init(const ns::Class& cls);
  static ns::Ref<DataRecord> initWithDictionary(const ns::Class& cls, const ns::Id& dictionary,
                                                ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<DataRecord> initWithData(const ns::Class& cls, const ns::Ref<ns::Data>& data,
                                          ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<DataRecord> initWithString(const ns::Class& cls, const ns::Ref<ns::String>& text,
                                            ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<DataRecord> initWithString(const ns::Class& cls, const ns::Ref<ns::String>& text,
                                            StringEncoding encoding, ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<DataRecord> initWithString(const ns::Class& cls, std::string_view text,
                                            ns::Ref<ns::Error>* error = nullptr);

  template <class T>
  static ns::Ref<T> init() {
    return std::static_pointer_cast<T>(checked<T>(init(T::classObject())));
  }
  template <class T>
  static ns::Ref<T> initWithDictionary(const ns::Id& dictionary, ns::Ref<ns::Error>* error = nullptr) {
    return std::static_pointer_cast<T>(checked<T>(initWithDictionary(T::classObject(), dictionary, error)));
  }
  template <class T>
  static ns::Ref<T> initWithData(const ns::Ref<ns::Data>& data, ns::Ref<ns::Error>* error = nullptr) {
    return std::static_pointer_cast<T>(checked<T>(initWithData(T::classObject(), data, error)));
  }
  template <class T>
  static ns::Ref<T> initWithString(std::string_view text, ns::Ref<ns::Error>* error = nullptr) {
    return std::static_pointer_cast<T>(checked<T>(initWithString(T::classObject(), text, error)));
  }
  template <class T>
  static ns::Ref<T> initWithString(const ns::Ref<ns::String>& text, ns::Ref<ns::Error>* error = nullptr) {
    return std::static_pointer_cast<T>(checked<T>(initWithString(T::classObject(), text, error)));
  }

  // ---- Export ------------------------------------------------------------------------------
  // Immutable dictionary of the mapped properties; a property holding nothing gives no entry.
  // Raises ns::Exception "Value transformer not found" for a value without a conversion.
  ns::Ref<ns::Dictionary> toDictionary() const;
  ns::Ref<ns::Dictionary> toDictionaryWithKeys(const std::vector<std::string>& propertyNames) const;
  // Compact UTF-8 JSON, or nullptr when the dictionary cannot be made or written.
  ns::Ref<ns::Data> toJSONData() const;
  ns::Ref<ns::Data> toJSONDataWithKeys(const std::vector<std::string>& propertyNames) const;
  ns::Ref<ns::String> toJSONString() const;
  ns::Ref<ns::String> toJSONStringWithKeys(const std::vector<std::string>& propertyNames) const;

  // ---- Key mapping -------------------------------------------------------------------------
  static void setGlobalKeyMapper(ns::Ref<RecordKeyMapper> mapper);
  static ns::Ref<RecordKeyMapper> globalKeyMapper();

  // ---- Collections -------------------------------------------------------------------------
  static ns::Ref<ns::MutableArray> arrayOfModelsFromDictionaries(const ns::Class& cls, const ns::Id& array,
                                                                 ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::MutableArray> arrayOfModelsFromData(const ns::Class& cls, const ns::Ref<ns::Data>& data,
                                                         ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::MutableArray> arrayOfModelsFromString(const ns::Class& cls, std::string_view text,
                                                           ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::MutableDictionary> dictionaryOfModelsFromDictionary(const ns::Class& cls, const ns::Id& dictionary,
                                                                         ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::MutableDictionary> dictionaryOfModelsFromData(const ns::Class& cls, const ns::Ref<ns::Data>& data,
                                                                   ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::MutableDictionary> dictionaryOfModelsFromString(const ns::Class& cls, std::string_view text,
                                                                     ns::Ref<ns::Error>* error = nullptr);
  static ns::Ref<ns::MutableArray> arrayOfDictionariesFromModels(const ns::Id& models);
  static ns::Ref<ns::MutableArray> arrayOfDictionariesFromModels(const ns::Id& models,
                                                                 const std::vector<std::string>& propertyNamesToExport);
  static ns::Ref<ns::MutableDictionary> dictionaryOfDictionariesFromModels(const ns::Id& models);
  static bool supportsSecureCoding() { return true; }

  // ---- Merging -----------------------------------------------------------------------------
  // Imports the object into this record with validation off; true when every property was
  // imported. With `useKeyMapping` false the class key mapper is not used.
  bool mergeFromDictionary(const ns::Id& dictionary, bool useKeyMapping, ns::Ref<ns::Error>* error = nullptr);

  // ---- Archiving and copying ---------------------------------------------------------------
  // Stores toJSONString under "json".
  void encodeWithCoder(ns::KeyedArchiver& coder) const;
  // Reads the text under "json" and makes the record from it (the error is dropped).
  static ns::Ref<DataRecord> initWithCoder(const ns::Class& cls, ns::KeyedUnarchiver& coder);
  // A new record rebuilt from the archived JSON text.
  ns::Id copy() const override;

  // ---- Identity ----------------------------------------------------------------------------
  bool isEqual(const ns::Object& other) const override;
  std::size_t hash() const override;
  // -1, 0 or 1 by the index property; 0 without one.
  int compare(const DataRecord& other) const;
  std::string description() const override;

  // ---- Inspection --------------------------------------------------------------------------
  // The descriptors of the class (runs the class's first-use inspection when needed).
  std::vector<ns::Ref<const DataRecordClassProperty>> properties() const;
  static std::vector<ns::Ref<const DataRecordClassProperty>> propertiesOfClass(const ns::Class& cls);
  // The class key mapper stored at the first `init` at which `keyMapper` answered one.
  ns::Ref<RecordKeyMapper> classKeyMapper() const;
  ns::Ref<ns::Set> requiredPropertyNames() const;
  std::optional<std::string> indexPropertyName() const;
  static bool isDataRecordSubClass(const ns::Class& cls);

  // The shared conversions.
  static const RecordValueTransformer& valueTransformer();

  // ---- Loading (DataRecordNetworking.h) ----------------------------------------------------
  // One flag for the whole process, read and written through any record (or the class): set
  // when a load from a URL starts, cleared when one finishes, so with two loads under way the
  // first reply already clears it.
  static bool isLoading();
  static void setIsLoading(bool loading);

 private:
  template <class T>
  static ns::Ref<DataRecord> checked(ns::Ref<DataRecord> r) {
    static_assert(std::is_base_of_v<DataRecord, T>);
    return r && r->isKindOfClass(T::classObject()) && dynamic_cast<T*>(r.get()) ? r : nullptr;
  }
};

// Registers the mapping's runtime classes (DataRecord, DataRecordError, RecordKeyMapper, ...).
// Idempotent.
void registerDataRecordClasses();

// Starts the declaration of a record class (DataRecord or another record class as superclass).
template <class T>
ns::ClassBuilder<T> recordClass(std::string name, const ns::Class& super = DataRecord::classObject()) {
  static_assert(std::is_base_of_v<DataRecord, T>);
  return ns::ClassBuilder<T>(std::move(name), &super);
}

// A `propertyIsOptional:` hook that answers YES for every property.
ns::ClassMethod everyPropertyOptional();

// Declares a record base class whose properties are all optional: every subclass only declares
// its properties. One line, e.g.
//   const ns::Class& HLDataRecord::classObject() {
//     static const ns::Class& c = datarecord::optionalRecordBase<HLDataRecord>("HLDataRecord"); return c; }
template <class T>
const ns::Class& optionalRecordBase(std::string name, const ns::Class& super = DataRecord::classObject()) {
  return recordClass<T>(std::move(name), super).classMethod("propertyIsOptional:", everyPropertyOptional()).build();
}

}  // namespace datarecord
