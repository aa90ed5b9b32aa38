// The store's model conversion: JSON (text, data, dictionaries and arrays) into model objects and
// model objects back into dictionaries and JSON text, copies through the declared properties, and
// keyed coding of every property. Works on any runtime class by its declared properties.
//
// A model class may steer the conversion with three optional class methods, each answering a
// dictionary whose values are class names:
//   tvk_ModelReplacePropertyMapper              JSON key → property name
//   tvk_ModelReplacePropertyClassMapper         property name → class of an object property
//   tvk_ModelReplaceContainerElementClassMapper property name → class of the elements of an array
//                                               or dictionary property
// The class of a nested model always comes from the class itself (its declarations and these
// mappers); a JSON key never names a class.
//
// Per-class state (the three mappers and the descriptors of the properties met so far) lives on the
// class behind one lock; hooks are asked outside it and their answers published once, so hooks may
// convert too. Conversions may run on any thread.
//
// Nothing is reported: JSON that cannot be read gives nullptr, keys without a matching property and
// values a property cannot hold are skipped, unsupported kinds add or set nothing. An object met
// again while it is being converted (a cycle) is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/archiver.h"
#include "foundation/object.h"
#include "foundation/values.h"
#include "store/TVK_ModelPropertyInfo.h"

class TVK_Model {
 public:
  using NameBlock = std::function<void(const std::string& name, std::size_t index, bool& stop)>;
  using AttributesBlock =
      std::function<void(const std::string& name, const ns::Property& property, std::size_t index, bool& stop)>;

  // ---- JSON to models ---------------------------------------------------------------------------
  // Data is parsed as JSON, a string as its UTF-8 bytes; a dictionary gives a model of the class,
  // an array an array of models (elements that give nothing are left out). nullptr otherwise.
  static ns::Id tvk_ModelWithJson(const ns::Class& cls, const ns::Id& json);
  // The same, from the part a key path selects: components separated by ".", each a dictionary
  // key optionally followed by array indexes in brackets ("data.list[12].items[0][1]"). An index
  // is a whole decimal number; a path that leads nowhere (a missing key, an index out of range)
  // gives nullptr. A selected value that is not a container is returned as it is.
  static ns::Id tvk_ModelWithJson(const ns::Class& cls, const ns::Id& json, std::string_view keyPath);
  // The conversion engine: an array element by element, a dictionary into a new object of `cls`
  // (a dictionary class gives a plain mutable copy), anything else unchanged.
  static ns::Id handleDataModelEngine(const ns::Id& json, const ns::Class* cls);

  // ---- Models to dictionaries and JSON ----------------------------------------------------------
  // Superclass properties first, then the class's own, each under its name. Nil values give
  // NSNull, dates the local time text "yyyy-MM-dd HH:mm:ss", data its UTF-8 text (NSNull when the
  // bytes are not UTF-8), nested models their dictionaries; NSValue, NSSet, NSURL and NSError
  // properties give no entry. nullptr only for an object already being converted.
  static ns::Ref<ns::MutableDictionary> tvk_Dictionary(const ns::Object& object);
  // A dictionary or an array converted with the engines below, any other object's dictionary,
  // written as JSON; nullptr when it cannot be written.
  static ns::Ref<ns::String> tvk_Json(const ns::Id& object);
  // Containers for JSON output: strings, numbers and nulls stay, containers are converted
  // recursively, other objects become their dictionaries. nil gives NSNull.
  static ns::Id parserDictionaryEngine(const ns::Id& dictionary);
  static ns::Id parserArrayEngine(const ns::Id& array);

  // ---- Copies and coding -------------------------------------------------------------------------
  // A new object of the same class: scalars by value, objects by their copy (a model that cannot
  // be copied is copied this way itself).
  static ns::Id tvk_Copy(const ns::Object& object);
  // The values of the superclasses' properties, set on the target as they are.
  static void copySuperObject(const ns::Object& object, ns::Object& target);
  // Every non-nil property value under the property's name, superclass properties first.
  static void tvk_Encode(const ns::Object& object, ns::KeyedArchiver& coder);
  // Every property from its name. Only the classes a property can hold are decoded: its declared
  // class (with property-list values and the mapped element class for collections), NSNumber
  // for scalars, NSValue for structures, property-list values for untyped objects. Anything else
  // fails the coder (see KeyedUnarchiver::error()).
  static void tvk_Decode(ns::Object& object, ns::KeyedUnarchiver& coder);

  // ---- Properties ---------------------------------------------------------------------------------
  // The properties declared by the class itself, in declaration order; setting `stop` ends the walk.
  static void tvk_EnumeratePropertyNameUsingBlock(const ns::Class& cls, const NameBlock& block);
  static void tvk_EnumeratePropertyAttributesUsingBlock(const ns::Class& cls, const AttributesBlock& block);

  // Kind of an attribute text without a class name: "c"/"C" char, "d"/"D" double, "f" float, "B"
  // bool, "i l q s I L Q S" integer, anything else null.
  static std::uint64_t parserTypeWithAttr(std::string_view attributes);
  // The property matching a key: the exact name, else the first equal ignoring case; the class's
  // own properties first, then each superclass's (NSObject excluded).
  static std::optional<std::string> existproperty(const ns::Class& cls, std::string_view key);
  static ns::Ref<TVK_ModelPropertyInfo> classExistProperty(const ns::Class& cls, std::string_view key,
                                                           const ns::Class* valueClass);

  // ---- Per-class state ------------------------------------------------------------------------
  static ns::Ref<TVK_ModelPropertyInfo> getPropertyInfo(const ns::Class& cls, std::string_view name);
  static void setModelInfo(const ns::Class& cls, const ns::Ref<TVK_ModelPropertyInfo>& info, std::string_view name);
  // Name → descriptor of every property met so far (a snapshot).
  static ns::Ref<ns::Dictionary> getModelPropertyDictionary(const ns::Class& cls);
  // The cached mappers (nullptr until a hook answered or a mapper was set).
  static ns::Ref<ns::Dictionary> getContainerElementClassMapper(const ns::Class& cls);
  static void setContainerElementClassMapper(const ns::Class& cls, ns::Ref<ns::Dictionary> mapper);
  static ns::Ref<ns::Dictionary> getModelPropertyClassMapper(const ns::Class& cls);
  static void setModelPropertyClassMapper(const ns::Class& cls, ns::Ref<ns::Dictionary> mapper);
  static ns::Ref<ns::Dictionary> getModelReplacePropertyMapper(const ns::Class& cls);
  static void setModelReplacePropertyMapper(const ns::Class& cls, ns::Ref<ns::Dictionary> mapper);
};
