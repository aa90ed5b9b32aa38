// Class registry, declared properties, method tables and key-value coding.
#include <cstdio>
#include <shared_mutex>
#include <unordered_map>

#include "foundation/object.h"
#include "foundation/values.h"

namespace ns {

// what_ is built from name_ and reason_, so it relies on those two members being declared before
// what_, since members are initialized in declaration order.
Exception::Exception(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}

namespace {

// Lookups take a shared lock on the one mutex and registrations take a unique lock, so many
// readers can search at once while a registration waits for them.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, const Class*> classes;
  std::unordered_map<std::string, std::unique_ptr<Protocol>> protocols;
};

Registry& registry() {
  // Never deleted, so no destructor runs at exit and lookups made while other statics are being
  // destroyed still find the maps.
  static Registry* r = new Registry;  // lives for the whole process
  return *r;
}

}  // namespace

// ---- Protocols ----------------------------------------------------------------------------------

const Protocol& registerProtocol(std::string name, std::vector<std::string> propertyNames) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // operator[] adds an empty slot the first time a name is seen. For a name already registered,
  // the stored protocol is returned unchanged and the new propertyNames are dropped.
  auto& slot = r.protocols[name];
  if (!slot) slot = std::make_unique<Protocol>(Protocol{std::move(name), std::move(propertyNames)});
  return *slot;
}

const Protocol* protocolNamed(std::string_view name) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.protocols.find(std::string(name));
  return it == r.protocols.end() ? nullptr : it->second.get();
}

// ---- Classes ------------------------------------------------------------------------------------

const Class* Class::named(std::string_view name) {
  registerFoundationClasses();
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.classes.find(std::string(name));
  return it == r.classes.end() ? nullptr : it->second;
}

// Searches this class only, in declaration order, and returns the first property with that name.
const Property* Class::ownProperty(std::string_view name) const {
  for (const auto& p : properties_)
    if (p.name == name) return &p;
  return nullptr;
}

// Walks up the superclass chain, so a subclass property shadows a superclass property with the
// same name.
const Property* Class::findProperty(std::string_view name) const {
  for (const Class* c = this; c; c = c->super_)
    if (const Property* p = c->ownProperty(name)) return p;
  return nullptr;
}

// Compares classes by address and starts at this class, so a class counts as a subclass of itself.
bool Class::isSubclassOf(const Class& other) const {
  for (const Class* c = this; c; c = c->super_)
    if (c == &other) return true;
  return false;
}

// Protocols declared on any superclass count, and names are compared as plain strings.
bool Class::conformsTo(std::string_view protocol) const {
  for (const Class* c = this; c; c = c->super_)
    for (const auto& p : c->protocols_)
      if (p == protocol) return true;
  return false;
}

Id Class::newInstance() const { return factory_ ? factory_() : nullptr; }

// The nearest class in the chain that defines the selector wins, so a subclass method overrides
// its superclass's method.
const Method* Class::instanceMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->super_) {
    auto it = c->methods_.find(selector);
    if (it != c->methods_.end()) return &it->second;
  }
  return nullptr;
}

const ClassMethod* Class::classMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->super_) {
    auto it = c->classMethods_.find(selector);
    if (it != c->classMethods_.end()) return &it->second;
  }
  return nullptr;
}

// An unknown selector throws kInvalidArgumentException rather than returning null, with a message
// of the form "+[Name selector]".
Id Class::perform(std::string_view selector, std::span<const Id> args) const {
  const ClassMethod* m = classMethod(selector);
  if (!m)
    throw Exception(kInvalidArgumentException,
                    "+[" + name_ + " " + std::string(selector) + "]: unrecognized selector sent to class");
  return (*m)(*this, args);
}

// A missing key returns null without inserting it, unlike the two setters, which create the key.
Id Class::associated(std::string_view key) const {
  std::lock_guard lock(associatedMutex_);
  auto it = associated_.find(key);
  return it == associated_.end() ? nullptr : it->second;
}

void Class::setAssociated(std::string_view key, Id value) const {
  std::lock_guard lock(associatedMutex_);
  associated_[std::string(key)] = std::move(value);
}

// The read and the write happen under one lock, so when callers race the first value wins and
// later callers get the stored one. A key stored with a null value counts as absent here.
Id Class::setAssociatedIfAbsent(std::string_view key, Id value) const {
  std::lock_guard lock(associatedMutex_);
  auto& slot = associated_[std::string(key)];
  if (!slot) slot = std::move(value);
  return slot;
}

// ---- Declaring ----------------------------------------------------------------------------------

ClassBuilderBase::ClassBuilderBase(std::string name, const Class* super) {
  // The class becomes findable through Class::named only after finish() registers it.
  cls_ = new Class;  // classes live for the whole process
  cls_->name_ = std::move(name);
  cls_->super_ = super;
}

void ClassBuilderBase::addProperty(Property p) { cls_->properties_.push_back(std::move(p)); }

const Class& ClassBuilderBase::finish() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // emplace never overwrites, so on a duplicate name the registry keeps the first pointer, while
  // this caller still gets back its own new Class, which Class::named will not return.
  auto [it, inserted] = r.classes.emplace(cls_->name_, cls_);
  if (!inserted) {
    // A second declaration under a registered name keeps the first one.
    std::fprintf(stderr, "runtime: class %s declared twice; keeping the first\n", cls_->name_.c_str());
  }
  return *cls_;
}

std::string makeAttributes(std::string_view typeEncoding, std::string_view name, bool readOnly, bool copy,
                           bool object) {
  // Example: ("@\"NSString\"", "title", readOnly false, copy true, object true) gives
  // T@"NSString",C,N,V_title. A read-only scalar ("q", "count") gives Tq,R,N,V_count.
  std::string a = "T";
  a += typeEncoding;
  // A read-only property prints "R" and, for an object, "C" only when it copies: the runtime
  // prints "&" for strong references only on writable properties.
  if (readOnly) {
    a += ",R";
    if (object && copy) a += ",C";
  } else if (object) {
    a += copy ? ",C" : ",&";
  }
  a += ",N,V_";
  a += name;
  return a;
}

namespace detail {

// Example: class "NSString" with marker "NSCopying" is encoded @"NSString<NSCopying>". An empty
// class with no markers becomes a bare "@", and an empty class with a marker stays @"<NSCopying>".
Property objectProperty(std::string name, const std::string& cls, const PropertyOptions& opts) {
  Property p;
  p.name = std::move(name);
  p.className = cls;
  p.protocols = opts.markers;
  p.readOnly = opts.readOnly;
  p.copy = opts.copy;
  std::string enc = "@\"" + cls;
  for (const auto& m : opts.markers) enc += "<" + m + ">";
  enc += "\"";
  if (cls.empty() && opts.markers.empty()) enc = "@";
  p.typeEncoding = enc;
  p.attributes = makeAttributes(enc, p.name, opts.readOnly, opts.copy, true);
  return p;
}

// Reverses objectProperty's encoding by appending to className and protocols; it does not clear
// them first. For @"NSArray<A><B>" it adds class NSArray and protocols A and B. An unclosed "<"
// stops the loop, and scalar or bare "@" encodings leave the property unchanged.
void parseObjectEncoding(Property& p) {
  const std::string& e = p.typeEncoding;
  if (e.size() < 3 || e[0] != '@' || e[1] != '"') return;
  std::size_t i = 2;
  while (i < e.size() && e[i] != '"' && e[i] != '<') p.className += e[i++];
  while (i < e.size() && e[i] == '<') {
    std::size_t close = e.find('>', i);
    if (close == std::string::npos) break;
    p.protocols.push_back(e.substr(i + 1, close - i - 1));
    i = close + 1;
  }
}

// Each failure kind has its own code in NSKeyValueCodingErrorDomain: 1 here, 2 for scalars, 3 for
// undefined keys and 4 for read-only properties.
Ref<Error> typeMismatch(const std::string& key, const Object& value) {
  return Error::withDescription("NSKeyValueCodingErrorDomain", 1,
                                "Value of class " + value.objectClass().name() + " cannot be stored in property '" +
                                    key + "'");
}

Ref<Error> scalarMismatch(std::string_view key, const Id& value, std::string_view why) {
  // Unlike typeMismatch, this one takes an Id and accepts a null value, which it shows as "nil".
  std::string cls = value ? value->objectClass().name() : std::string("nil");
  return Error::withDescription("NSKeyValueCodingErrorDomain", 2,
                                "Value of class " + cls + " cannot be stored in scalar property '" + std::string(key) +
                                    "': " + std::string(why));
}

}  // namespace detail

// ---- Objects ------------------------------------------------------------------------------------

const Class& Object::classObject() {
  // A function-local static, so the root class with no superclass is built once, and its first use
  // is thread-safe.
  static const Class& cls = ClassBuilder<Object>("NSObject", nullptr).build();
  return cls;
}

bool Object::isKindOfClass(const Class& cls) const { return objectClass().isSubclassOf(cls); }
// Exact class only, whereas isKindOfClass also accepts subclasses.
bool Object::isMemberOfClass(const Class& cls) const { return &objectClass() == &cls; }

bool Object::respondsToSelector(std::string_view selector) const {
  return objectClass().instanceMethod(selector) != nullptr;
}

Id Object::perform(std::string_view selector, std::span<const Id> args) {
  const Method* m = objectClass().instanceMethod(selector);
  if (!m)
    throw Exception(kInvalidArgumentException, "-[" + objectClass().name() + " " + std::string(selector) +
                                                   "]: unrecognized selector sent to instance");
  return (*m)(*this, args);
}

std::string Object::description() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
  return "<" + objectClass().name() + buf;
}

Id Object::valueForKey(std::string_view key) const {
  const Property* p = objectClass().findProperty(key);
  // A property with no getter is treated like an unknown key and throws kUnknownKeyException.
  if (!p || !p->get)
    throw Exception(kUnknownKeyException, "[<" + objectClass().name() +
                                              "> valueForUndefinedKey:]: this class is not key value "
                                              "coding-compliant for the key " +
                                              std::string(key) + ".");
  return p->get(*this);
}

Ref<Error> Object::setValueForKey(const Id& value, std::string_view key) {
  const Property* p = objectClass().findProperty(key);
  // Unlike valueForKey, a failure to set is returned as an Error rather than thrown, and a null
  // result from the setter means success.
  if (!p)
    return Error::withDescription("NSKeyValueCodingErrorDomain", 3,
                                  "[<" + objectClass().name() +
                                      "> setValue:forUndefinedKey:]: this class is not key value "
                                      "coding-compliant for the key " +
                                      std::string(key) + ".");
  if (!p->set)
    return Error::withDescription("NSKeyValueCodingErrorDomain", 4,
                                  "property '" + std::string(key) + "' of " + objectClass().name() + " is read-only");
  return p->set(*this, value);
}

Id Object::valueForKeyPath(std::string_view keyPath) const {
  // Splits at the first dot and sends the rest of the path to the resulting object. For
  // "owner.name.first" it gets "owner", then asks that object for "name.first". A null step ends
  // the walk with null.
  std::size_t dot = keyPath.find('.');
  if (dot == std::string_view::npos) return valueForKey(keyPath);
  Id head = valueForKey(keyPath.substr(0, dot));
  if (!head) return nullptr;
  return head->valueForKeyPath(keyPath.substr(dot + 1));
}

Ref<Error> Object::setValueForKeyPath(const Id& value, std::string_view keyPath) {
  std::size_t dot = keyPath.find('.');
  if (dot == std::string_view::npos) return setValueForKey(value, keyPath);
  Id head;
  // Converts the getter's exception into a code 3 error, so the setter path reports its failures
  // only through the return value. Exceptions of other types still propagate.
  try {
    head = valueForKey(keyPath.substr(0, dot));
  } catch (const Exception& e) {
    return Error::withDescription("NSKeyValueCodingErrorDomain", 3, e.reason());
  }
  if (!head) return nullptr;  // messaging nothing does nothing
  return head->setValueForKeyPath(value, keyPath.substr(dot + 1));
}

bool isEqual(const Id& a, const Id& b) {
  // The same pointer, including two nulls, is equal, and exactly one null is unequal. Otherwise
  // the result is a's own isEqual, so symmetry depends on the classes involved.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}

}  // namespace ns
