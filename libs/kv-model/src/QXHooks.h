// Whether a class answers one of the conversion's optional hooks (and whether it is a platform
// class). Method tables are fixed once a
// class is built, so each answer is looked up once per class and kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/object.h"
#include "kvmodel/QXProperty.h"

namespace qx::hooks {

enum Hook : unsigned {
  NewValueInstance,           // instance "qx_newValueFromOldValue:property:"
  NewValueClass,              // class "newValueFromOldValue:property:"
  DidFinishToObject,          // instance "qx_keyValuesDidFinishConvertingToObject"
  DidFinishToObjectWithDict,  // instance "qx_keyValuesDidFinishConvertingToObject:"
  DidFinishToKeyValues,       // instance "qx_objectDidFinishConvertingToKeyValues"
  FromFoundation,             // not a hook: QXFoundation::isClassFromFoundation
  HookCount
};

bool answers(const ns::Class& cls, Hook hook);
// Whether a value hook (method or set up) may change the values of objects of `objectClass`
// converted as `cls`.
bool mayChangeValues(const ns::Class& cls, const ns::Class& objectClass);

// Moves on whenever anything a conversion reads of a class's configuration may have changed
// (caches filled or cleared, setup operations, key paths and element classes stored).
std::uint64_t configurationGeneration();
void configurationChanged();

// What converting objects of one class needs, gathered once per thread and configuration: the
// properties that take part (allowed and ignored names applied) with their key paths and array
// element classes for the class, and the class's hooks and flags.
struct ClassPlan {
  struct Step {
    ns::Ref<QXProperty> property;
    std::shared_ptr<const std::vector<QXKeyPath>> paths;  // nullptr: none for the class
    const ns::Class* elementClass = nullptr;
  };
  std::uint64_t generation = 0;
  std::vector<Step> steps;
  bool fromFoundation = false;
  bool valueHooks = false;
  bool referenceReplacedKey = true;
  bool finishToObject = false, finishToObjectWithDictionary = false, finishToKeyValues = false;
};
std::shared_ptr<const ClassPlan> planFor(const ns::Class& cls);

}  // namespace qx::hooks

namespace qx {

// The index an array key names, read as a decimal integer after optional space and sign (a name
// without digits reads as 0); nullopt when it lies beyond the range of int.
std::optional<int> qx_keyIndex(std::string_view name);

}  // namespace qx
