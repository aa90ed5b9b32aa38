// Platform classes that model-introspecting code tells apart from model classes: attributed
// strings, the managed-object base of persistent records, and the `NSObject` protocol whose
// declared properties (hash, superclass, description, debugDescription) every object has.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/object.h"

namespace ns {

class AttributedString : public Object {
  NS_OBJECT_DECL(AttributedString)

 public:
  AttributedString() = default;
  explicit AttributedString(std::string utf8) : string_(std::move(utf8)) {}
  const std::string& string() const { return string_; }
  bool isEqual(const Object& other) const override;
  std::string description() const override { return string_; }

 private:
  std::string string_;
};

// The base class of persistent records; registered as "NSManagedObject".
class ManagedObject : public Object {
  NS_OBJECT_DECL(ManagedObject)
};

// The scratch pad of persistent records: creates records of an entity (named like its record
// class) and keeps them until they are saved or dropped.
class ManagedObjectContext : public Object {
  NS_OBJECT_DECL(ManagedObjectContext)

 public:
  // A new record of the entity's class, kept by the context; nullptr when no instantiable record
  // class has that name.
  Id insertNewObjectForEntityForName(std::string_view entityName);
  std::vector<Id> insertedObjects() const;

 private:
  mutable std::mutex lock_;
  std::vector<Id> inserted_;
};

// The `NSObject` protocol with its declared property names.
const Protocol& objectProtocol();

}  // namespace ns
