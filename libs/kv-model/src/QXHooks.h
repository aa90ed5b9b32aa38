// Whether a class answers one of the conversion's optional hooks (and whether it is a platform
// class). Method tables are fixed once a
// class is built, so each answer is looked up once per class and kept.
#pragma once

#include "foundation/object.h"

namespace qx::hooks {

enum Hook : unsigned {
  NewValueInstance,          // instance "qx_newValueFromOldValue:property:"
  NewValueClass,             // class "newValueFromOldValue:property:"
  DidFinishToObject,         // instance "qx_keyValuesDidFinishConvertingToObject"
  DidFinishToObjectWithDict, // instance "qx_keyValuesDidFinishConvertingToObject:"
  DidFinishToKeyValues,      // instance "qx_objectDidFinishConvertingToKeyValues"
  FromFoundation,            // not a hook: QXFoundation::isClassFromFoundation
  HookCount
};

bool answers(const ns::Class& cls, Hook hook);
// Whether a value hook (method or set up) may change the values of objects of `objectClass`
// converted as `cls`.
bool mayChangeValues(const ns::Class& cls, const ns::Class& objectClass);

}  // namespace qx::hooks
