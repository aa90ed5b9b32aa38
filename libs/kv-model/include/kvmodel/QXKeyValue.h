// Model objects turned into dictionaries and JSON. Failures never raise: they are left in the
// per-class last-error slot (`qx_error`, QXClass.h) as an error whose domain is the message and
// whose code is 250.
#pragma once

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
ns::Id qx_keyValuesWithKeys(const ns::Id& object, const ns::Ref<ns::Array>& keys, const ns::Ref<ns::Array>& ignoredKeys);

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

}  // namespace qx
