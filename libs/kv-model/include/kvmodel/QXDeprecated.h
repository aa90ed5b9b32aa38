// The older names of the conversion operations, kept beside the current ones. Each forwards to the
// `qx_` operation; a form with an error argument stores the class's last error there afterwards
// (also when it is empty).
#pragma once

#include "kvmodel/QXCoding.h"
#include "kvmodel/QXKeyValue.h"

namespace qx {

namespace detail {
// Hands the result back unchanged. When an error pointer is given, it stores the class's last
// error there afterwards, so an empty error from a successful call overwrites whatever the
// caller's variable held.
template <class R>
R withError(R result, const ns::Class* cls, ns::Ref<ns::Error>* error) {
  // The result argument is evaluated before this body runs, so the error read here is the one left
  // by the conversion just made. A null class, from a null object, stores nullptr.
  if (error) *error = cls ? qx_error(*cls) : nullptr;
  return result;
}
// Gives the receiver's runtime class, so an instance operation reports the error slot of the
// object's actual class. A null object gives nullptr, and withError then clears the caller's
// error.
inline const ns::Class* classOf(const ns::Id& object) { return object ? &object->objectClass() : nullptr; }
}  // namespace detail

// ---- Instance operations ----
inline ns::Id setKeyValues(const ns::Id& object, const ns::Id& keyValues, ns::Ref<ns::Error>* error = nullptr) {
  // The error comes from the slot of the object's own class, not from any class the caller had in
  // mind; a subclass instance reports in the subclass's slot.
  return detail::withError(qx_setKeyValues(object, keyValues), detail::classOf(object), error);
}
// Same as the form above, with a managed-object context forwarded to the conversion.
inline ns::Id setKeyValues(const ns::Id& object, const ns::Id& keyValues,
                           const ns::Ref<ns::ManagedObjectContext>& context, ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_setKeyValues(object, keyValues, context), detail::classOf(object), error);
}
// A receiver of a platform class comes back as itself, and the error still reflects that class's
// slot.
inline ns::Id keyValues(const ns::Id& object, ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_keyValues(object), detail::classOf(object), error);
}
// An empty `keys` array puts no limit on the properties.
inline ns::Id keyValuesWithKeys(const ns::Id& object, const ns::Ref<ns::Array>& keys,
                                ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_keyValuesWithKeys(object, keys), detail::classOf(object), error);
}
// The error pointer, when given, receives the error slot of the object's runtime class.
inline ns::Id keyValuesWithIgnoredKeys(const ns::Id& object, const ns::Ref<ns::Array>& ignoredKeys,
                                       ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_keyValuesWithIgnoredKeys(object, ignoredKeys), detail::classOf(object), error);
}
// The JSON forms take no error argument; a failure is visible only through `qx_error` of the
// object's class.
inline ns::Ref<ns::Data> JSONData(const ns::Id& object) { return qx_JSONData(object); }
inline ns::Id JSONObject(const ns::Id& object) { return qx_JSONObject(object); }
inline ns::Ref<ns::String> JSONString(const ns::Id& object) { return qx_JSONString(object); }

// ---- Class operations ----
inline void referenceReplacedKeyWhenCreatingKeyValues(const ns::Class& cls, bool reference) {
  // Sets the flag for this class only; subclasses without their own flag inherit it through the
  // superclass walk.
  qx_referenceReplacedKeyWhenCreatingKeyValues(cls, reference);
}
// Class operations read the error of `cls` itself, not of the elements' classes; a non-array input
// gives nullptr with the error in that slot.
inline ns::Ref<ns::MutableArray> keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray,
                                                               ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_keyValuesArrayWithObjectArray(cls, objectArray), &cls, error);
}
inline ns::Ref<ns::MutableArray> keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray,
                                                               const ns::Ref<ns::Array>& keys,
                                                               ns::Ref<ns::Error>* error = nullptr) {
  // Passing `keys`, even an empty array, sends that list to every element in place of ignored
  // keys.
  return detail::withError(qx_keyValuesArrayWithObjectArray(cls, objectArray, keys), &cls, error);
}
inline ns::Ref<ns::MutableArray> keyValuesArrayWithObjectArrayIgnoredKeys(const ns::Class& cls,
                                                                          const ns::Id& objectArray,
                                                                          const ns::Ref<ns::Array>& ignoredKeys,
                                                                          ns::Ref<ns::Error>* error = nullptr) {
  // Elements are converted with the given ignored keys and no key limit.
  return detail::withError(qx_keyValuesArrayWithObjectArrayIgnoredKeys(cls, objectArray, ignoredKeys), &cls, error);
}
inline ns::Id objectWithKeyValues(const ns::Class& cls, const ns::Id& keyValues, ns::Ref<ns::Error>* error = nullptr) {
  // Creates a new instance of `cls`; nullptr on failure, and the error pointer receives the
  // class's slot.
  return detail::withError(qx_objectWithKeyValues(cls, keyValues), &cls, error);
}
inline ns::Id objectWithKeyValues(const ns::Class& cls, const ns::Id& keyValues,
                                  const ns::Ref<ns::ManagedObjectContext>& context,
                                  ns::Ref<ns::Error>* error = nullptr) {
  // With a context, a managed record class is created in that context before being filled.
  return detail::withError(qx_objectWithKeyValues(cls, keyValues, context), &cls, error);
}
inline ns::Id objectWithFilename(const ns::Class& cls, std::string_view filename, ns::Ref<ns::Error>* error = nullptr) {
  // `filename` names a property-list file in the main bundle; `objectWithFile` below takes a path
  // instead.
  return detail::withError(qx_objectWithFilename(cls, filename), &cls, error);
}
inline ns::Id objectWithFile(const ns::Class& cls, std::string_view path, ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_objectWithFile(cls, path), &cls, error);
}
inline ns::Ref<ns::MutableArray> objectArrayWithKeyValuesArray(const ns::Class& cls, const ns::Id& keyValuesArray,
                                                               ns::Ref<ns::Error>* error = nullptr) {
  // Elements that are neither dictionaries nor arrays are left out rather than reported.
  return detail::withError(qx_objectArrayWithKeyValuesArray(cls, keyValuesArray), &cls, error);
}
inline ns::Ref<ns::MutableArray> objectArrayWithKeyValuesArray(const ns::Class& cls, const ns::Id& keyValuesArray,
                                                               const ns::Ref<ns::ManagedObjectContext>& context,
                                                               ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_objectArrayWithKeyValuesArray(cls, keyValuesArray, context), &cls, error);
}
inline ns::Ref<ns::MutableArray> objectArrayWithFilename(const ns::Class& cls, std::string_view filename,
                                                         ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_objectArrayWithFilename(cls, filename), &cls, error);
}
inline ns::Ref<ns::MutableArray> objectArrayWithFile(const ns::Class& cls, std::string_view path,
                                                     ns::Ref<ns::Error>* error = nullptr) {
  return detail::withError(qx_objectArrayWithFile(cls, path), &cls, error);
}
inline void enumerateProperties(const ns::Class& cls, const QXPropertyVisitor& visitor) {
  qx_enumerateProperties(cls, visitor);
}
inline void setupNewValueFromOldValue(const ns::Class& cls, QXNewValueFunction fn) {
  // The function is moved into the class's slot; passing an empty function clears it.
  qx_setupNewValueFromOldValue(cls, std::move(fn));
}
inline ns::Id getNewValueFromObject(const ns::Class& cls, ns::Object& object, const ns::Id& oldValue,
                                    const ns::Ref<QXProperty>& property) {
  return qx_getNewValueFromObject(cls, object, oldValue, property);
}
inline void setupReplacedKeyFromPropertyName(const ns::Class& cls, const QXDictionaryFunction& fn) {
  qx_setupReplacedKeyFromPropertyName(cls, fn);
}
inline void setupReplacedKeyFromPropertyName121(const ns::Class& cls, QXReplacedKeyFunction fn) {
  // The function is moved into the slot, and the property-list cache is cleared by the callee.
  qx_setupReplacedKeyFromPropertyName121(cls, std::move(fn));
}
inline void setupObjectClassInArray(const ns::Class& cls, const QXDictionaryFunction& fn) {
  qx_setupObjectClassInArray(cls, fn);
}

// ---- String operations ----
inline std::string underlineFromCamel(std::string_view text) { return qx_underlineFromCamel(text); }
inline std::string camelFromUnderline(std::string_view text) { return qx_camelFromUnderline(text); }
inline std::string firstCharLower(std::string_view text) { return qx_firstCharLower(text); }
inline std::string firstCharUpper(std::string_view text) { return qx_firstCharUpper(text); }
inline bool isPureInt(std::string_view text) { return qx_isPureInt(text); }
// Forwards to the URL builder declared with the key-value operations.
inline ns::Ref<ns::URL> url(std::string_view text) { return qx_url(text); }

}  // namespace qx
