// Model objects turned into dictionaries and JSON. Failures never raise: they are left in the
// per-class last-error slot (`qx_error`, QXClass.h) as an error whose domain is the message and
// whose code is 250.
#pragma once

#include <string_view>

#include "foundation/model_classes.h"
#include "kvmodel/QXClass.h"

namespace qx {

inline constexpr long long kQXErrorCode = 250;

// ---- Object to dictionary ----
// The receiver's properties as a mutable dictionary, nested model objects and arrays of them
// converted too, written under the class's replaced key paths unless the class turned that off.
// A receiver of a platform class comes back as itself. `keys` (when given and not empty) limits
// the properties; `ignoredKeys` leaves some out. A model object that is already being converted
// further up (a cycle) is left out and reported in the class's error.
ns::Id qx_keyValues(const ns::Id& object);
ns::Id qx_keyValuesWithKeys(const ns::Id& object, const ns::Ref<ns::Array>& keys);
ns::Id qx_keyValuesWithIgnoredKeys(const ns::Id& object, const ns::Ref<ns::Array>& ignoredKeys);
ns::Id qx_keyValuesWithKeys(const ns::Id& object, const ns::Ref<ns::Array>& keys,
                            const ns::Ref<ns::Array>& ignoredKeys);

// Each element's dictionary; nullptr (and the class's error) when the input is not an array.
// A key list (even an empty one) is passed to every element instead of the ignored keys.
ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray);
ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray,
                                                           const ns::Ref<ns::Array>& keys);
ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArrayIgnoredKeys(const ns::Class& cls, const ns::Id& objectArray,
                                                                      const ns::Ref<ns::Array>& ignoredKeys);
ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray,
                                                           const ns::Ref<ns::Array>& keys,
                                                           const ns::Ref<ns::Array>& ignoredKeys);

// ---- JSON ----
// A string or data is parsed as JSON (nullptr when it is not JSON); anything else gives its
// dictionary (a platform value gives itself).
ns::Id qx_JSONObject(const ns::Id& object);
// A string's UTF-8 bytes, data itself, or the JSON text of the object's JSON object.
ns::Ref<ns::Data> qx_JSONData(const ns::Id& object);
// A string itself, data decoded as UTF-8, or the JSON text of the object.
ns::Ref<ns::String> qx_JSONString(const ns::Id& object);

// ---- Dictionary to object ----
// Fills the object's properties from a dictionary, JSON text or JSON data: each property's value
// is found along the class's key paths, offered to the new-value hooks, coerced to the declared
// type (strings to numbers, "yes"/"true"/"no"/"false" to booleans, numbers to text, strings to
// URLs), nested dictionaries become model objects and arrays of dictionaries arrays of them.
// Nulls and missing keys leave a property as it is. Returns the object, also on failure.
ns::Id qx_setKeyValues(const ns::Id& object, const ns::Id& keyValues,
                       const ns::Ref<ns::ManagedObjectContext>& context = nullptr);

// A new object of the class filled from the key values, or nullptr. With a context, a managed
// record class is created in that context.
ns::Id qx_objectWithKeyValues(const ns::Class& cls, const ns::Id& keyValues,
                              const ns::Ref<ns::ManagedObjectContext>& context = nullptr);
// From the dictionary in a property-list file of the main bundle, or at a path (empty: none).
ns::Id qx_objectWithFilename(const ns::Class& cls, std::string_view filename);
ns::Id qx_objectWithFile(const ns::Class& cls, std::string_view path);

// New objects for the dictionaries of an array (nested arrays give nested arrays; other elements
// are left out), or nullptr when the input is not an array.
ns::Ref<ns::MutableArray> qx_objectArrayWithKeyValuesArray(const ns::Class& cls, const ns::Id& keyValuesArray,
                                                           const ns::Ref<ns::ManagedObjectContext>& context = nullptr);
ns::Ref<ns::MutableArray> qx_objectArrayWithFilename(const ns::Class& cls, std::string_view filename);
ns::Ref<ns::MutableArray> qx_objectArrayWithFile(const ns::Class& cls, std::string_view path);

// ---- Strings ----
// A URL from text, percent-escaping as UTF-8 everything but letters, digits and
// !$&'()*+,-./:;=?@_~%#[] (so escaped text is not escaped twice); nullptr when not a URL.
ns::Ref<ns::URL> qx_url(std::string_view text);
// Reads a whole decimal number, the same in every locale: white space around it, an optional sign,
// digits with an optional "." fraction and exponent. Integers give integer numbers; nullptr for
// anything else (grouping, trailing text, an empty text, or a value beyond a double).
ns::Ref<ns::Number> qx_numberFromString(std::string_view text);

}  // namespace qx
