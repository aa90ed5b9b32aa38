// Property and type metadata of the key-value model conversion: what a property's type code
// means, one step of a key path into nested dictionaries and arrays, the shared descriptor of one
// declared property with the key paths and array element classes each class gives it, and the
// test that tells platform value classes from model classes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/values.h"

namespace qx {

class QXFoundation {
 public:
  // True for NSObject and NSManagedObject themselves and for any class that is (or derives from)
  // NSURL, NSDate, NSValue, NSData, NSError, NSArray, NSDictionary, NSString or NSAttributedString.
  static bool isClassFromFoundation(const ns::Class* cls);
  // True for a property name that the NSObject protocol declares.
  static bool isFromNSObjectProtocolProperty(std::string_view name);
};

class QXPropertyType : public ns::Object {
  NS_OBJECT_DECL(QXPropertyType)

 public:
  // The shared type of a code, parsed on first use; keyed by the code as given.
  static ns::Ref<QXPropertyType> cachedTypeWithCode(const std::string& code);

  void setCode(const std::string& code);
  const std::string& code() const { return code_; }
  bool isIdType() const { return idType_; }
  bool isNumberType() const { return numberType_; }
  bool isBoolType() const { return boolType_; }
  const ns::Class* typeClass() const { return typeClass_; }
  bool isFromFoundation() const { return fromFoundation_; }
  bool isKVCDisabled() const { return KVCDisabled_; }

 private:
  std::string code_;
  bool idType_ = false, numberType_ = false, boolType_ = false, fromFoundation_ = false, KVCDisabled_ = false;
  const ns::Class* typeClass_ = nullptr;
};

class QXPropertyKey : public ns::Object {
  NS_OBJECT_DECL(QXPropertyKey)

 public:
  enum Type : int { Dictionary = 0, Array = 1 };

  QXPropertyKey() = default;
  QXPropertyKey(std::string name, int type) : name_(std::move(name)), type_(type), nameObject_(ns::str(name_)) {}

  // The element this key selects in a dictionary (type 0) or an array (type 1), or nullptr.
  ns::Id valueInObject(const ns::Id& object) const;

  const std::string& name() const { return name_; }
  // The name as a string object, made once (for dictionary keys).
  const ns::Ref<ns::String>& nameObject() const { return nameObject_; }
  void setName(std::string name) {
    name_ = std::move(name);
    nameObject_ = ns::str(name_);
  }
  int type() const { return type_; }
  void setType(int type) { type_ = type; }

 private:
  std::string name_;
  int type_ = Dictionary;
  ns::Ref<ns::String> nameObject_ = ns::str("");
};

using QXKeyPath = std::vector<ns::Ref<QXPropertyKey>>;

class QXProperty : public ns::Object {
  NS_OBJECT_DECL(QXProperty)

 public:
  // The one descriptor of a declared property, created on first use and kept for the process.
  static ns::Ref<QXProperty> cachedPropertyWithProperty(const ns::Property* property);

  void setProperty(const ns::Property* property);
  const ns::Property* property() const { return property_; }
  const std::string& name() const { return name_; }
  const ns::Ref<QXPropertyType>& type() const { return type_; }

  const ns::Class* srcClass() const;
  void setSrcClass(const ns::Class* cls);

  // Reads the value by key-value coding; the null object for a type that key-value coding cannot
  // reach. Throws ns::Exception for a key the object does not have.
  ns::Id valueForObject(const ns::Object& object) const;
  // Writes a non-empty value by key-value coding; returns the runtime's refusal, if any.
  ns::Ref<ns::Error> setValueForObject(const ns::Id& value, ns::Object& object) const;

  // "data.items[1].id" -> data, items, 1 (index), id. Empty text gives nullopt.
  static std::optional<QXKeyPath> propertyKeysWithStringKey(const std::string& key);

  // Records the key paths a class maps this property to: a string is one path, an array of
  // strings alternative paths; anything else is ignored.
  void setOriginKey(const ns::Id& key, const ns::Class& cls);
  void setPorpertyKeys(const std::vector<QXKeyPath>& keys, const ns::Class& cls);
  std::vector<QXKeyPath> propertyKeysForClass(const ns::Class& cls) const;
  // The same paths without copying them (nullptr for none); they are never changed once stored.
  std::shared_ptr<const std::vector<QXKeyPath>> sharedPropertyKeysForClass(const ns::Class& cls) const;

  // nullptr removes the class's element class.
  void setObjectClassInArray(const ns::Class* elementClass, const ns::Class& cls);
  const ns::Class* objectClassInArrayForClass(const ns::Class& cls) const;

  // What the descriptor holds for every class, keyed by class name, as of the call: the key paths
  // (an array of paths, each an array of QXPropertyKey) and the array element classes
  // (QXClassValue). Each is read under its own lock, which these accessors also hand out.
  ns::Ref<ns::Dictionary> propertyKeysDict() const;
  ns::Ref<ns::Dictionary> objectClassInArrayDict() const;
  std::mutex& propertyKeysLock() const { return propertyKeysLock_; }
  std::mutex& objectClassInArrayLock() const { return objectClassInArrayLock_; }

 private:
  const ns::Property* property_ = nullptr;
  std::string name_;
  ns::Ref<QXPropertyType> type_;

  mutable std::mutex srcLock_;
  const ns::Class* srcClass_ = nullptr;
  mutable std::mutex propertyKeysLock_;
  // Keyed by class (one class object per class name).
  std::unordered_map<const ns::Class*, std::shared_ptr<const std::vector<QXKeyPath>>> propertyKeysDict_;
  mutable std::mutex objectClassInArrayLock_;
  std::unordered_map<const ns::Class*, const ns::Class*> objectClassInArrayDict_;
};

// A class object as a value, for element-class tables (which hold a class or a class name).
class QXClassValue : public ns::Object {
  NS_OBJECT_DECL(QXClassValue)

 public:
  QXClassValue() = default;
  explicit QXClassValue(const ns::Class& cls) : cls_(&cls) {}
  static ns::Id with(const ns::Class& cls) { return std::make_shared<QXClassValue>(cls); }
  const ns::Class* classValue() const { return cls_; }

 private:
  const ns::Class* cls_ = nullptr;
};

// Registers the library's own classes.
void registerKVModelClasses();

}  // namespace qx
