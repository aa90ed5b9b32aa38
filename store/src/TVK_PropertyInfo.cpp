/*
 * Holds a type and name together with a getter (the property name itself) and a setter derived
 * from the property name.
 */
#include "store/TVK_PropertyInfo.h"

#include "foundation/ascii.h"

namespace {

// "title" gives "setTitle:", and an empty name gives "set:".
std::string setterFor(const std::string& property) {
  if (property.size() == 1) return "set" + std::string(1, ns::ascii::toUpper(property[0])) + ":";
  std::string s = "set";
  if (!property.empty()) {
    s += ns::ascii::toUpper(property[0]);
    s.append(property, 1, std::string::npos);
  }
  return s + ":";
}

}  // namespace

TVK_PropertyInfo::TVK_PropertyInfo(std::uint64_t type, const std::string& propertyName, std::string name)
    : type_(type), name_(std::move(name)), setter_(setterFor(propertyName)), getter_(propertyName) {}
