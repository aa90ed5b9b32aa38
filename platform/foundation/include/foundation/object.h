// The object runtime: base object, classes with declared properties (name + attribute text as the
// runtime prints it), method tables looked up by selector text, per-class associated storage,
// protocols, and key-value coding by name and dotted key path.
//
// Every reflective subsystem (JSON model mapping, the SQLite store's schema, key-value conversion)
// reads the same registry. Registration is explicit: a class registers itself the first time its
// `classObject()` is called; modules expose a `register...Classes()` function that touches each of
// their classes so that lookups by name succeed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace ns {

class Object;
class Class;
class Data;
class Error;
class Number;
class String;

template <class T>
using Ref = std::shared_ptr<T>;
using Id = std::shared_ptr<Object>;

// The runtime's boolean: a signed char, encoded as `c`. A C++ `bool` is encoded as `B`.
using BOOL = signed char;
inline constexpr BOOL YES = 1;
inline constexpr BOOL NO = 0;

// A programming error of the kind the platform raises as an exception (unknown key, bad
// declaration, missing conversion). `name` is the exception name, `reason` its text.
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason);
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_, reason_, what_;
};

// Exception names used by the runtime itself.
inline constexpr const char* kUnknownKeyException = "NSUnknownKeyException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";

using Method = std::function<Id(Object& self, std::span<const Id> args)>;
using ClassMethod = std::function<Id(const Class& cls, std::span<const Id> args)>;

// Declares the runtime class of a C++ class. Put it in the public section of every runtime class.
#define NS_OBJECT_DECL(T)                  \
 public:                                   \
  static const ::ns::Class& classObject(); \
  const ::ns::Class& objectClass() const override { return T::classObject(); }

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // NSObject.
  static const Class& classObject();
  virtual const Class& objectClass() const { return classObject(); }

  bool isKindOfClass(const Class& cls) const;
  bool isMemberOfClass(const Class& cls) const;
  // True when the object's class (or an ancestor) has an instance method with this selector.
  bool respondsToSelector(std::string_view selector) const;
  // Calls an instance method by selector; throws Exception (NSInvalidArgumentException) when the
  // object does not respond to it.
  Id perform(std::string_view selector, std::span<const Id> args = {});

  // Identity by default; values override.
  virtual bool isEqual(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const { return reinterpret_cast<std::uintptr_t>(this); }
  // "<ClassName: 0x...>" by default.
  virtual std::string description() const;

  // Copying (NSCopying / NSMutableCopying). Immutable values return themselves from copy().
  // Objects that cannot be copied return nullptr.
  virtual Id copy() const { return nullptr; }
  virtual Id mutableCopy() const { return nullptr; }

  // Key-value coding hooks. The defaults go through the class's declared properties; collections
  // (dictionaries) override them.
  // Throws Exception(kUnknownKeyException) for a key the object does not have.
  virtual Id valueForKey(std::string_view key) const;
  // Returns an error (never throws) for an unknown key or a value the property cannot hold.
  virtual Ref<Error> setValueForKey(const Id& value, std::string_view key);

  Id valueForKeyPath(std::string_view keyPath) const;
  Ref<Error> setValueForKeyPath(const Id& value, std::string_view keyPath);

  Id self() { return shared_from_this(); }
  Id self() const { return std::const_pointer_cast<Object>(shared_from_this()); }
};

// Equality that treats two nulls as equal.
bool isEqual(const Id& a, const Id& b);

// The object as a T, or nullptr. Where a T is asked for, the object is most often exactly a T, so
// the dynamic types are compared first and the full cast is made only for other classes.
template <class T>
const T* objectAs(const Object* o) {
  if (!o) return nullptr;
  if constexpr (std::is_base_of_v<Object, T>) {
    if (typeid(*o) == typeid(T)) return static_cast<const T*>(o);
  }
  return dynamic_cast<const T*>(o);
}

template <class T>
Ref<T> cast(const Id& value) {
  if constexpr (std::is_base_of_v<Object, T>) {
    // typeid on the raw pointer's object: on the shared pointer's it would hold a call.
    if (const Object* object = value.get(); object && typeid(*object) == typeid(T)) {
      return std::static_pointer_cast<T>(value);
    }
  }
  return std::dynamic_pointer_cast<T>(value);
}

// ---- Properties ---------------------------------------------------------------------------------

// One declared property, as the runtime lists it.
struct Property {
  std::string name;
  // The attribute text exactly as the runtime prints it, e.g. `T@"NSString",C,N,V_name`.
  std::string attributes;
  // The type encoding (the text after "T" up to the first comma): `q`, `c`, `@"NSString"`,
  // `@"NSArray<Optional><Item>"`, `@`, `@?`, `{CGPoint=dd}`.
  std::string typeEncoding;
  // For an object type with a class name: that name; empty otherwise.
  std::string className;
  // Protocol markers attached to the declared class (or to an untyped object), in order.
  std::vector<std::string> protocols;
  bool readOnly = false;
  bool copy = false;

  // Boxed access. The getter returns a Number for scalars and nullptr for an empty object.
  std::function<Id(const Object&)> get;
  // Stores a boxed value; returns an error when the value cannot be held (wrong class, NaN or
  // out-of-range number for a scalar, nil for a scalar). Read-only properties have no setter.
  std::function<Ref<Error>(Object&, const Id&)> set;

  // Direct paths for a caller that holds a value of a known kind (a store reading a column): each
  // stores what `set` stores for the boxed value, without boxing it. Empty where the property has
  // none. `setInteger` and `setDouble` store nothing and answer false where the boxed value would
  // not be stored as it is (out of range, NaN); the caller then boxes it and calls `set`, which says
  // why. `setString` and `setData` take any string or data and answer what `set` answers.
  std::function<bool(Object&, long long)> setInteger;
  std::function<bool(Object&, double)> setDouble;
  std::function<Ref<Error>(Object&, Ref<String>)> setString;
  std::function<Ref<Error>(Object&, Ref<Data>)> setData;
  // Direct reads for a caller that wants a plain value (a store binding a column): what the boxed
  // getter's number answers to longLongValue() (integer and boolean properties) or doubleValue()
  // (floating-point properties). Empty for other properties.
  std::function<long long(const Object&)> getInteger;
  std::function<double(const Object&)> getDouble;

  bool isObject() const { return !typeEncoding.empty() && typeEncoding[0] == '@' && typeEncoding != "@?"; }
  bool isBlock() const { return typeEncoding == "@?"; }
  bool isStruct() const { return !typeEncoding.empty() && typeEncoding[0] == '{'; }
  bool isScalar() const { return !typeEncoding.empty() && !isObject() && !isBlock() && !isStruct(); }
};

struct Protocol {
  std::string name;
  std::vector<std::string> propertyNames;
};

// Registers a protocol (a named list of properties); returns the registered one.
const Protocol& registerProtocol(std::string name, std::vector<std::string> propertyNames = {});
const Protocol* protocolNamed(std::string_view name);

// ---- Classes ------------------------------------------------------------------------------------

class Class {
 public:
  const std::string& name() const { return name_; }
  const Class* superclass() const { return super_; }
  // Own declared properties, in declaration order.
  const std::vector<Property>& properties() const { return properties_; }
  // Own property by name, or nullptr.
  const Property* ownProperty(std::string_view name) const;
  // Property by name, searching the class and then its ancestors.
  const Property* findProperty(std::string_view name) const;

  bool isSubclassOf(const Class& other) const;  // true for the class itself
  bool conformsTo(std::string_view protocol) const;
  const std::vector<std::string>& protocols() const { return protocols_; }

  // A new instance, or nullptr when the class has no factory (abstract).
  Id newInstance() const;
  bool canInstantiate() const { return static_cast<bool>(factory_); }

  // Method tables, searched up the class chain.
  const Method* instanceMethod(std::string_view selector) const;
  const ClassMethod* classMethod(std::string_view selector) const;
  bool instancesRespondTo(std::string_view selector) const { return instanceMethod(selector) != nullptr; }
  bool respondsTo(std::string_view selector) const { return classMethod(selector) != nullptr; }
  // Calls a class method; throws Exception when the class does not respond to it.
  Id perform(std::string_view selector, std::span<const Id> args = {}) const;

  // Values attached to this class object (not inherited), guarded by a lock.
  Id associated(std::string_view key) const;
  void setAssociated(std::string_view key, Id value) const;
  // Stores `value` only when the slot is empty; returns what the slot holds afterwards.
  Id setAssociatedIfAbsent(std::string_view key, Id value) const;

  // Looks a registered class up by name.
  static const Class* named(std::string_view name);

 private:
  template <class T>
  friend class ClassBuilder;
  friend class ClassBuilderBase;
  Class() = default;

  std::string name_;
  const Class* super_ = nullptr;
  std::vector<Property> properties_;
  std::vector<std::string> protocols_;
  std::map<std::string, Method, std::less<>> methods_;
  std::map<std::string, ClassMethod, std::less<>> classMethods_;
  std::function<Id()> factory_;

  mutable std::mutex associatedMutex_;
  mutable std::map<std::string, Id, std::less<>> associated_;
};

// ---- Declaring classes --------------------------------------------------------------------------

struct PropertyOptions {
  // Protocol markers, e.g. {"Optional", "Item"} gives `T@"NSArray<Optional><Item>",...`.
  std::vector<std::string> markers{};
  bool copy = false;
  bool readOnly = false;
  // Overrides the encoding derived from the C++ type of a scalar (e.g. "l").
  std::string encoding{};
  // Overrides the declared class name of an object property.
  std::string className{};
};

// Builds the attribute text the way the runtime prints it.
std::string makeAttributes(std::string_view typeEncoding, std::string_view name, bool readOnly, bool copy, bool object);

// The type encoding of a C++ scalar type.
template <class S>
constexpr const char* scalarEncoding() {
  if constexpr (std::is_same_v<S, bool>) return "B";
  else if constexpr (std::is_same_v<S, signed char> || std::is_same_v<S, char>) return "c";
  else if constexpr (std::is_same_v<S, unsigned char>) return "C";
  else if constexpr (std::is_same_v<S, short>) return "s";
  else if constexpr (std::is_same_v<S, unsigned short>) return "S";
  else if constexpr (std::is_same_v<S, int>) return "i";
  else if constexpr (std::is_same_v<S, unsigned int>) return "I";
  else if constexpr (std::is_same_v<S, long> || std::is_same_v<S, long long>) return "q";
  else if constexpr (std::is_same_v<S, unsigned long> || std::is_same_v<S, unsigned long long>) return "Q";
  else if constexpr (std::is_same_v<S, float>) return "f";
  else if constexpr (std::is_same_v<S, double>) return "d";
  else static_assert(sizeof(S) == 0, "unsupported scalar type");
}

// Boxing and checked unboxing of scalars (defined with the number value).
Id boxScalar(bool v);
Id boxScalar(signed char v);
Id boxScalar(char v);
Id boxScalar(unsigned char v);
Id boxScalar(short v);
Id boxScalar(unsigned short v);
Id boxScalar(int v);
Id boxScalar(unsigned int v);
Id boxScalar(long v);
Id boxScalar(unsigned long v);
Id boxScalar(long long v);
Id boxScalar(unsigned long long v);
Id boxScalar(float v);
Id boxScalar(double v);

// Unboxes a value into a scalar of type S: numbers with range and NaN checks, strings by their
// leading decimal text for int, long long, float and double (and boolValue for bool).
// Returns an error describing the mismatch; never undefined behaviour.
template <class S>
Ref<Error> unboxScalar(const Id& value, S& out, std::string_view key);

namespace detail {
// The scalar a boxed integer or double unboxes to, where unboxing it stores it without complaint;
// false otherwise (the boxed path then explains).
template <class S>
bool scalarFromInteger(long long v, S& out) {
  if constexpr (std::is_same_v<S, bool>) {
    out = v != 0;
  } else if constexpr (std::is_floating_point_v<S>) {
    out = static_cast<S>(static_cast<double>(v));
  } else if constexpr (std::is_signed_v<S>) {
    if (v < static_cast<long long>(std::numeric_limits<S>::min()) ||
        v > static_cast<long long>(std::numeric_limits<S>::max()))
      return false;
    out = static_cast<S>(v);
  } else {
    if (v < 0 || static_cast<unsigned long long>(v) > static_cast<unsigned long long>(std::numeric_limits<S>::max()))
      return false;
    out = static_cast<S>(v);
  }
  return true;
}
template <class S>
bool scalarFromDouble(double v, S& out) {
  if constexpr (std::is_same_v<S, bool>) {
    out = v != 0;
  } else if constexpr (std::is_floating_point_v<S>) {
    if constexpr (std::is_same_v<S, float>) {
      if (std::isfinite(v) && std::abs(v) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    }
    out = static_cast<S>(v);
  } else {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    // Both bounds are powers of two (or zero), exactly representable as doubles.
    if (t < static_cast<double>(std::numeric_limits<S>::min()) || t >= std::ldexp(1.0, std::numeric_limits<S>::digits))
      return false;
    out = static_cast<S>(t);
  }
  return true;
}
}  // namespace detail

class ClassBuilderBase {
 protected:
  explicit ClassBuilderBase(std::string name, const Class* super);
  void addProperty(Property p);
  Class* cls_;
  const Class& finish();
};

template <class T>
class ClassBuilder : ClassBuilderBase {
 public:
  // `super` is nullptr only for the root class.
  ClassBuilder(std::string name, const Class* super) : ClassBuilderBase(std::move(name), super) {
    if constexpr (std::is_default_constructible_v<T>) {
      cls_->factory_ = [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
    }
  }

  // No factory: the class cannot be instantiated by name.
  ClassBuilder& abstract() {
    cls_->factory_ = nullptr;
    return *this;
  }
  ClassBuilder& factory(std::function<Id()> f) {
    cls_->factory_ = std::move(f);
    return *this;
  }

  // An object property of a runtime class V: `T@"V<markers>",&|C,N,V_name`. A property of the
  // class being declared takes its name from this builder; classes that hold each other name the
  // other one in opts.className, since asking it for its class object would declare it inside its
  // own declaration.
  template <class V>
  requires std::is_base_of_v<Object, V> ClassBuilder& property(std::string name, Ref<V> T::*member,
                                                               PropertyOptions opts = {}) {
    std::string cls = !opts.className.empty()     ? opts.className
                      : std::is_same_v<V, Object> ? std::string()
                      : std::is_same_v<V, T>      ? cls_->name_
                                                  : V::classObject().name();
    Property p = objectProperty(std::move(name), cls, opts);
    p.get = [member](const Object& o) -> Id { return static_cast<const T&>(o).*member; };
    if (!opts.readOnly) {
      const bool copy = opts.copy;
      std::string key = p.name;
      p.set = [member, copy, key](Object& o, const Id& v) -> Ref<Error> {
        if (!v) {
          static_cast<T&>(o).*member = nullptr;
          return nullptr;
        }
        Id stored = copy ? v->copy() : v;
        if (!stored) stored = v;
        auto typed = std::dynamic_pointer_cast<V>(stored);
        if (!typed) return typeMismatch(key, *v);
        static_cast<T&>(o).*member = std::move(typed);
        return nullptr;
      };
      if constexpr (std::is_same_v<V, String> || std::is_same_v<V, Data>) {
        // An immutable string or data copies as itself, so it is stored as it is; anything else (a
        // mutable one, which a copying property copies) takes the boxed path.
        auto direct = [member, set = p.set](Object& o, Ref<V> v) -> Ref<Error> {
          if (const V* raw = v.get(); raw && typeid(*raw) == typeid(V)) {
            static_cast<T&>(o).*member = std::move(v);
            return nullptr;
          }
          return set(o, v);
        };
        if constexpr (std::is_same_v<V, String>) p.setString = std::move(direct);
        else p.setData = std::move(direct);
      }
    }
    addProperty(std::move(p));
    return *this;
  }

  // A scalar property; the encoding follows the C++ type unless opts.encoding says otherwise.
  template <class S>
  requires std::is_arithmetic_v<S> ClassBuilder& property(std::string name, S T::*member, PropertyOptions opts = {}) {
    std::string enc = opts.encoding.empty() ? std::string(scalarEncoding<S>()) : opts.encoding;
    Property p;
    p.name = std::move(name);
    p.typeEncoding = enc;
    p.readOnly = opts.readOnly;
    p.attributes = makeAttributes(enc, p.name, opts.readOnly, false, false);
    p.get = [member](const Object& o) -> Id { return boxScalar(static_cast<const T&>(o).*member); };
    if constexpr (std::is_integral_v<S>) {
      p.getInteger = [member](const Object& o) { return static_cast<long long>(static_cast<const T&>(o).*member); };
    } else {
      p.getDouble = [member](const Object& o) { return static_cast<double>(static_cast<const T&>(o).*member); };
    }
    if (!opts.readOnly) {
      std::string key = p.name;
      p.set = [member, key](Object& o, const Id& v) -> Ref<Error> {
        S out{};
        if (auto err = unboxScalar<S>(v, out, key)) return err;
        static_cast<T&>(o).*member = out;
        return nullptr;
      };
      p.setInteger = [member](Object& o, long long v) {
        S out{};
        if (!detail::scalarFromInteger(v, out)) return false;
        static_cast<T&>(o).*member = out;
        return true;
      };
      p.setDouble = [member](Object& o, double v) {
        S out{};
        if (!detail::scalarFromDouble(v, out)) return false;
        static_cast<T&>(o).*member = out;
        return true;
      };
    }
    addProperty(std::move(p));
    return *this;
  }

  // A property with its own accessors and an explicit type encoding (blocks, structures,
  // computed properties). A null setter makes it read-only.
  ClassBuilder& property(std::string name, std::string typeEncoding, std::function<Id(const T&)> getter,
                         std::function<Ref<Error>(T&, const Id&)> setter, bool copy = false) {
    Property p;
    p.name = std::move(name);
    p.typeEncoding = std::move(typeEncoding);
    p.readOnly = !setter;
    p.copy = copy;
    parseObjectEncoding(p);
    p.attributes = makeAttributes(p.typeEncoding, p.name, p.readOnly, copy, p.isObject());
    p.get = [getter](const Object& o) -> Id { return getter ? getter(static_cast<const T&>(o)) : nullptr; };
    if (setter) p.set = [setter](Object& o, const Id& v) { return setter(static_cast<T&>(o), v); };
    addProperty(std::move(p));
    return *this;
  }

  ClassBuilder& method(std::string selector, std::function<Id(T&, std::span<const Id>)> m) {
    cls_->methods_[std::move(selector)] = [m](Object& o, std::span<const Id> a) { return m(static_cast<T&>(o), a); };
    return *this;
  }
  ClassBuilder& classMethod(std::string selector, ClassMethod m) {
    cls_->classMethods_[std::move(selector)] = std::move(m);
    return *this;
  }
  ClassBuilder& conformsTo(std::string protocol) {
    cls_->protocols_.push_back(std::move(protocol));
    return *this;
  }

  // Registers the class; the returned reference lives for the whole process.
  const Class& build() { return finish(); }

 private:
  static Property objectProperty(std::string name, const std::string& cls, const PropertyOptions& opts);
  static void parseObjectEncoding(Property& p);
  static Ref<Error> typeMismatch(const std::string& key, const Object& value);
};

// Implementation details shared by every ClassBuilder instantiation.
namespace detail {
Property objectProperty(std::string name, const std::string& cls, const PropertyOptions& opts);
void parseObjectEncoding(Property& p);
Ref<Error> typeMismatch(const std::string& key, const Object& value);
Ref<Error> scalarMismatch(std::string_view key, const Id& value, std::string_view why);
}  // namespace detail

template <class T>
Property ClassBuilder<T>::objectProperty(std::string name, const std::string& cls, const PropertyOptions& opts) {
  return detail::objectProperty(std::move(name), cls, opts);
}
template <class T>
void ClassBuilder<T>::parseObjectEncoding(Property& p) {
  detail::parseObjectEncoding(p);
}
template <class T>
Ref<Error> ClassBuilder<T>::typeMismatch(const std::string& key, const Object& value) {
  return detail::typeMismatch(key, value);
}

}  // namespace ns
