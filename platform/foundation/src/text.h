// Text helpers shared by the value classes, the JSON reader/writer and the archiver.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ns::text {

// Length in UTF-16 code units (a four-byte sequence counts two; a stray byte counts one).
std::size_t utf16Length(std::string_view utf8);

// The platform's numeric text rules: leading white space, an optional sign, then the leading
// decimal text; 0 when there is none. Integers saturate at the limits of long long.
long long leadingInteger(std::string_view s);
double leadingDouble(std::string_view s);
// True on "Y", "y", "T", "t" or a digit 1-9 after white space, an optional sign and zeros.
bool leadingBool(std::string_view s);

// A double narrowed to float without undefined behaviour: beyond the float range gives infinity.
float toFloat(double d);

// A decimal number in canonical text (no '+', no superfluous leading zeros, lower-case 'e'),
// valid as a JSON number; nullopt when `s` is not [+-]digits[.digits][e[+-]digits].
std::optional<std::string> canonicalDecimal(std::string_view s);

// True when both texts denote the same decimal value (both must be valid decimal numbers).
bool sameDecimalValue(std::string_view a, std::string_view b);

bool isValidUTF8(std::string_view s);

}  // namespace ns::text
