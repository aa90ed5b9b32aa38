// JSON reading and writing with the platform serializer's rules.
//
// Reading builds foundation values: objects become dictionaries (insertion-ordered), arrays
// arrays, strings strings, `true`/`false` boolean numbers (distinct from 1 and 0), `null` the null
// object. Integers become long long numbers, or unsigned long long beyond the signed range;
// other numbers become doubles, except when a double cannot hold the written value (more
// significant digits than a double keeps, or an integer beyond 64 bits): those become decimal
// numbers that keep the text, and are written back exactly as read.
//
// Errors are in the domain "NSCocoaErrorDomain": 3840 for text that cannot be read, 3852 for an
// object that cannot be written (the writer never raises). Nesting deeper than 512 arrays and
// objects is refused both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/values.h"

namespace ns::json {

// Reading options.
inline constexpr unsigned MutableContainers = 1;
inline constexpr unsigned MutableLeaves = 2;
inline constexpr unsigned FragmentsAllowed = 4;

// Writing options.
inline constexpr unsigned PrettyPrinted = 1;
inline constexpr unsigned SortedKeys = 2;
// FragmentsAllowed = 4 also applies to writing.
inline constexpr unsigned WithoutEscapingSlashes = 8;

inline constexpr std::size_t kMaxDepth = 512;
inline constexpr long long kReadErrorCode = 3840;
inline constexpr long long kWriteErrorCode = 3852;

// Parses UTF-8 JSON text (an optional byte order mark is skipped). Returns nullptr and sets
// *error on failure.
Id parse(std::string_view bytes, unsigned options = 0, Ref<Error>* error = nullptr);
inline Id parse(const Data& data, unsigned options = 0, Ref<Error>* error = nullptr) {
  return parse(data.view(), options, error);
}

// Writes UTF-8 JSON text; nullopt and *error when the object is not valid JSON.
std::optional<std::string> write(const Id& object, unsigned options = 0, Ref<Error>* error = nullptr);

// True when `object` can be written without fragments: a top-level array or dictionary of
// strings, finite numbers, nulls, arrays and dictionaries with string keys, nested at most 512 deep.
bool isValidJSONObject(const Id& object);

}  // namespace ns::json
