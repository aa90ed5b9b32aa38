/*
 * Classifies a model property by the class of its value and builds setter selector names from
 * property names. setClass keeps the class and picks one property kind by testing base classes in
 * a fixed order, so the first match wins.
 */
#include "store/TVK_ModelPropertyInfo.h"

#include "foundation/ascii.h"
#include "foundation/values.h"

const ns::Class& TVK_ModelPropertyInfo::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<TVK_ModelPropertyInfo>("TVK_ModelPropertyInfo", &ns::Object::classObject()).build();
  return cls;
}

void TVK_ModelPropertyInfo::setClass(const ns::Class* cls, const ns::Class* valueClass) {
  class_ = cls;
  auto is = [cls](const ns::Class& base) { return cls->isSubclassOf(base); };
  if (!cls) type_ = TVK_ModelPropertyNull;
  else if (is(ns::String::classObject())) type_ = TVK_ModelPropertyString;
  else if (is(ns::Dictionary::classObject())) type_ = TVK_ModelPropertyDictionary;
  else if (valueClass && valueClass->isSubclassOf(ns::Dictionary::classObject())) type_ = TVK_ModelPropertyModel;
  else if (is(ns::Array::classObject())) type_ = TVK_ModelPropertyArray;
  else if (is(ns::Number::classObject())) type_ = TVK_ModelPropertyNumber;
  else if (is(ns::Date::classObject())) type_ = TVK_ModelPropertyDate;
  else if (is(ns::Value::classObject())) type_ = TVK_ModelPropertyValue;
  else if (is(ns::Data::classObject())) type_ = TVK_ModelPropertyData;
  else type_ = TVK_ModelPropertyObject;
}

std::string TVK_ModelPropertyInfo::setterForName(std::string_view name) {
  std::string s = "set";
  s += name;
  // "name" gives "setName:". An empty name gives "set:", because the size check skips the
  // uppercase step.
  if (s.size() > 3) s[3] = ns::ascii::toUpper(s[3]);
  s += ':';
  return s;
}
