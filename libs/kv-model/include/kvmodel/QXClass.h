// Per-class configuration of the key-value model conversion: which properties take part, the
// dictionary keys they are found under, the model class of array elements, value hooks, the
// cached property lists, the output flag and the per-class last error.
//
// A class configures itself either with optional hook methods in its method tables
// (class methods `qx_allowedPropertyNames`, `qx_ignoredPropertyNames`,
// `qx_allowedCodingPropertyNames`, `qx_ignoredCodingPropertyNames`, `qx_replacedKeyFromPropertyName`,
// `qx_replacedKeyFromPropertyName121:`, `qx_objectClassInArray`, and the older
// `replacedKeyFromPropertyName121:`, `replacedKeyFromPropertyName`, `objectClassInArray`,
// `newValueFromOldValue:property:`; instance method `qx_newValueFromOldValue:property:`), or with
// the setup operations below, which keep the configuration in per-class slots.
//
// Caches are filled without holding their lock while hooks run, so a hook may itself convert or
// ask for totals; a finished list is published once, and one lock covers filling and clearing.
// A hook that asks for the list being built for its own class (on the same thread) sees it empty.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvmodel/QXProperty.h"

namespace qx {

using QXClassVisitor = std::function<void(const ns::Class& cls, bool& stop)>;
using QXPropertyVisitor = std::function<void(const ns::Ref<QXProperty>& property, bool& stop)>;
using QXArrayFunction = std::function<ns::Ref<ns::Array>()>;
using QXDictionaryFunction = std::function<ns::Ref<ns::Dictionary>()>;
using QXReplacedKeyFunction = std::function<ns::Id(const std::string& propertyName)>;
using QXNewValueFunction =
    std::function<ns::Id(ns::Object& object, const ns::Id& oldValue, const ns::Ref<QXProperty>& property)>;
using QXPropertyList = std::shared_ptr<const std::vector<ns::Ref<QXProperty>>>;

enum class QXNameList { Allowed, Ignored, AllowedCoding, IgnoredCoding };

// ---- Class enumeration ----
// The class, then its superclasses, stopping before the first platform class (the class itself is
// always visited).
void qx_enumerateClasses(const ns::Class& cls, const QXClassVisitor& visitor);
// The class and every superclass up to the root.
void qx_enumerateAllClasses(const ns::Class& cls, const QXClassVisitor& visitor);

// ---- Name lists ----
void qx_setupAllowedPropertyNames(const ns::Class& cls, const QXArrayFunction& fn);
void qx_setupIgnoredPropertyNames(const ns::Class& cls, const QXArrayFunction& fn);
void qx_setupAllowedCodingPropertyNames(const ns::Class& cls, const QXArrayFunction& fn);
void qx_setupIgnoredCodingPropertyNames(const ns::Class& cls, const QXArrayFunction& fn);
// The class's hook answer followed by the slots from the class up to the root; never null.
ns::Ref<ns::Array> qx_totalAllowedPropertyNames(const ns::Class& cls);
ns::Ref<ns::Array> qx_totalIgnoredPropertyNames(const ns::Class& cls);
ns::Ref<ns::Array> qx_totalAllowedCodingPropertyNames(const ns::Class& cls);
ns::Ref<ns::Array> qx_totalIgnoredCodingPropertyNames(const ns::Class& cls);
void qx_setupBlockReturnValue(const ns::Class& cls, const QXArrayFunction& fn, QXNameList kind);
ns::Ref<ns::Array> qx_totalObjectsWithSelector(const ns::Class& cls, QXNameList kind);
// The cache of a name-list kind as of the call: each class's total list, keyed by class name.
ns::Ref<ns::Dictionary> qx_classDictForKey(QXNameList kind);

// ---- Property lists ----
// The class's descriptors (its own first, then its superclasses'), built on first use.
QXPropertyList qx_properties(const ns::Class& cls);
void qx_enumerateProperties(const ns::Class& cls, const QXPropertyVisitor& visitor);
// The property-list cache as of the call: each class's descriptors (an array), keyed by class name.
ns::Ref<ns::Dictionary> qx_propertyDictForKey();
// The key the class finds a property under: a string, an array of strings, or the name itself.
ns::Id qx_propertyKey(const ns::Class& cls, const std::string& propertyName);
const ns::Class* qx_propertyObjectClassInArray(const ns::Class& cls, const std::string& propertyName);
void qx_setupReplacedKeyFromPropertyName(const ns::Class& cls, const QXDictionaryFunction& fn);
void qx_setupReplacedKeyFromPropertyName121(const ns::Class& cls, QXReplacedKeyFunction fn);
// Table values are class names or QXClassValue objects.
void qx_setupObjectClassInArray(const ns::Class& cls, const QXDictionaryFunction& fn);
void qx_setupNewValueFromOldValue(const ns::Class& cls, QXNewValueFunction fn);
ns::Id qx_getNewValueFromObject(const ns::Class& cls, ns::Object& object, const ns::Id& oldValue,
                                const ns::Ref<QXProperty>& property);

// ---- Output flag and error ----
void qx_referenceReplacedKeyWhenCreatingKeyValues(const ns::Class& cls, bool reference);
// The class's own flag, else the nearest superclass's; true for every class unless set otherwise.
bool qx_isReferenceReplacedKeyWhenCreatingKeyValues(const ns::Class& cls);
ns::Ref<ns::Error> qx_error(const ns::Class& cls);
void setQx_error(const ns::Class& cls, ns::Ref<ns::Error> error);

}  // namespace qx
