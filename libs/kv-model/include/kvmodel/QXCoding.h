// Archiving a model object's properties into a keyed archive and back, and the string utilities
// for key names.
#pragma once

#include <string>
#include <string_view>

#include "foundation/archiver.h"
#include "kvmodel/QXClass.h"

namespace qx {

// Writes each property value that is not empty under the property's name. The names taking part
// follow the class's total allowed and ignored coding names.
void qx_encode(const ns::Object& object, ns::KeyedArchiver& coder);
// Reads each property under its name (or "_" + name); a missing key leaves the property as it is.
// Nested values are decoded as the platform's value classes, the property's declared class, the
// element class of an array property, or NSValue for a structure; nothing else is made.
void qx_decode(ns::Object& object, ns::KeyedUnarchiver& coder);

// userName -> user_name (Name -> _name, ID -> _i_d).
std::string qx_underlineFromCamel(std::string_view text);
// user_name -> userName (a__b -> aB, _id -> Id, name_ -> name).
std::string qx_camelFromUnderline(std::string_view text);
std::string qx_firstCharLower(std::string_view text);
std::string qx_firstCharUpper(std::string_view text);
// Whether the whole text (white space around it allowed) is one integer with an optional sign.
bool qx_isPureInt(std::string_view text);

}  // namespace qx
