/*
 * Registers class objects for several model types, each built once on first use through a
 * function-local static. Also implements a context that creates managed objects from a registered
 * class name and records each one it creates.
 */
#include "foundation/model_classes.h"

#include "foundation/value.h"

namespace ns {

const Class& Value::classObject() {
  static const Class& cls = ClassBuilder<Value>("NSValue", &Object::classObject()).abstract().build();
  return cls;
}

const Class& AttributedString::classObject() {
  static const Class& cls = ClassBuilder<AttributedString>("NSAttributedString", &Object::classObject()).build();
  return cls;
}

bool AttributedString::isEqual(const Object& other) const {
  auto* o = dynamic_cast<const AttributedString*>(&other);
  // Only string_ is compared, and only against another AttributedString or a subclass of it.
  return o && o->string_ == string_;
}

const Class& ManagedObject::classObject() {
  static const Class& cls = ClassBuilder<ManagedObject>("NSManagedObject", &Object::classObject()).build();
  return cls;
}

const Class& ManagedObjectContext::classObject() {
  static const Class& cls =
      ClassBuilder<ManagedObjectContext>("NSManagedObjectContext", &Object::classObject()).build();
  return cls;
}

Id ManagedObjectContext::insertNewObjectForEntityForName(std::string_view entityName) {
  const Class* cls = Class::named(entityName);
  // An unknown name, a class that does not descend from ManagedObject, or a failed instantiation
  // each yields nullptr, and nothing is recorded.
  if (!cls || !cls->isSubclassOf(ManagedObject::classObject())) return nullptr;
  Id object = cls->newInstance();
  if (!object) return nullptr;
  // The lock guards only the list; the instance is created unlocked.
  std::lock_guard guard(lock_);
  inserted_.push_back(object);
  return object;
}

std::vector<Id> ManagedObjectContext::insertedObjects() const {
  std::lock_guard guard(lock_);
  // A copy is returned so callers can iterate without holding lock_.
  return inserted_;
}

const Protocol& objectProtocol() {
  static const Protocol& p = registerProtocol("NSObject", {"hash", "superclass", "description", "debugDescription"});
  return p;
}

}  // namespace ns
