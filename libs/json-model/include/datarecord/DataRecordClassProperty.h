// The descriptor of one mapped property of a record class, made once per class by inspection.
#pragma once

#include <optional>
#include <string>

#include "foundation/object.h"
#include "foundation/values.h"
#include "datarecord/RecordValueTransformer.h"

namespace datarecord {

class DataRecordClassProperty : public ns::Object {
  NS_OBJECT_DECL(DataRecordClassProperty)
 public:
  // The property carries the `Index` marker.
  bool isIndex = false;
  // The property name, which is also its JSON key.
  std::string name;
  // The declared class; nullptr for primitives, structures and objects of no named class.
  const ns::Class* type = nullptr;
  // "BOOL" for type code c, the structure's name for a structure.
  std::optional<std::string> structName;
  // The element class name of a collection of records.
  std::optional<std::string> protocol;
  bool isOptional = false;
  // `type` is one of the accepted JSON classes.
  bool isStandardJSONType = false;
  // The declared class name contains "Mutable".
  bool isMutable = false;
  // The selector text of the record's "JSONObjectFor<Name>" operation.
  std::optional<std::string> customGetter;
  // "generic" -> "set<Name>WithJSONObject:", JSON class name -> "set<Name>With<Class>:".
  ns::Ref<ns::MutableDictionary> customSetters;

  // "@property NSString* name (Standard JSON type, Setters = [])".
  std::string description() const override;

  // ---- Resolved once at inspection, for the import and export loops ----
  struct Resolved {
    const ns::Property* property = nullptr;  // the runtime's declaration: boxed get and set
    ns::Ref<ns::String> key;                 // the name as a string object (dictionary key)
    const ns::Class* protocolClass = nullptr;
    bool typeIsRecord = false;
    bool typeIsArray = false;              // type is NSArray or derives from it
    bool typeIsDictionary = false;         // type is NSDictionary or derives from it
    bool typeIsExactlyArray = false;       // NSArray or NSMutableArray
    bool typeIsExactlyDictionary = false;  // NSDictionary or NSMutableDictionary
    // Import conversions for a value resolving to NSString, NSNumber, NSArray, NSDictionary.
    RecordValueTransformer::Conversion importConversion[4] = {};
    // Export conversion and its name with "__" in front (for the not-found exception).
    RecordValueTransformer::Conversion exportConversion = nullptr;
    std::string exportConversionName;
    const ns::Method* getter = nullptr;
    const ns::Method* genericSetter = nullptr;
    // Custom import operations for NSString, NSNumber, NSArray, NSDictionary, NSNull.
    const ns::Method* setters[5] = {};
    bool hasCustomSetters = false;
  } resolved;
};

}  // namespace datarecord
