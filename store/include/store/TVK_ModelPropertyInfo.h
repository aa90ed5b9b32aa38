// One property of a model class as the store's model conversion sees it: the kind of value it
// holds, its declared class and the selectors of its accessors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/object.h"

// Property kinds.
enum TVK_ModelPropertyType : std::uint64_t {
  TVK_ModelPropertyArray = 1,
  TVK_ModelPropertyDictionary = 2,
  TVK_ModelPropertyString = 4,
  TVK_ModelPropertyInteger = 8,
  TVK_ModelPropertyUnsignedInteger = 16,  // never produced from an attribute text
  TVK_ModelPropertyFloat = 32,
  TVK_ModelPropertyDouble = 64,
  TVK_ModelPropertyBool = 128,
  TVK_ModelPropertyChar = 256,
  TVK_ModelPropertyNumber = 512,
  TVK_ModelPropertyNull = 1024,   // no class, or a scalar the conversion does not support
  TVK_ModelPropertyModel = 2048,  // a model built from a dictionary
  TVK_ModelPropertyData = 4096,
  TVK_ModelPropertyDate = 8192,
  TVK_ModelPropertyValue = 16384,
  TVK_ModelPropertyObject = 131072  // any other object
};

// Descriptors are filled while they are made and only read once the class's cache holds them.
class TVK_ModelPropertyInfo : public ns::Object {
  NS_OBJECT_DECL(TVK_ModelPropertyInfo)

 public:
  // Kind "other object", no class.
  TVK_ModelPropertyInfo() = default;

  // Stores the declared class and sets the kind from it and from the class of the incoming value:
  // no class → null; NSString → string; NSDictionary → dictionary; a dictionary value → model;
  // NSArray → array; NSNumber → number; NSDate → date; NSValue → value; NSData → data; any other
  // class → other object (subclasses count as their base class).
  void setClass(const ns::Class* cls, const ns::Class* valueClass);
  const ns::Class* propertyClass() const { return class_; }

  std::uint64_t type() const { return type_; }
  void setType(std::uint64_t type) { type_ = type; }

  // "set" + the name with its first letter upper-cased + ":".
  const std::string& setter() const { return setter_; }
  void setSetter(std::string setter) { setter_ = std::move(setter); }
  // The property name.
  const std::string& getter() const { return getter_; }
  void setGetter(std::string getter) { getter_ = std::move(getter); }

  // The setter selector of a property name.
  static std::string setterForName(std::string_view name);

 private:
  const ns::Class* class_ = nullptr;
  std::uint64_t type_ = TVK_ModelPropertyObject;
  std::string setter_;
  std::string getter_;
};
