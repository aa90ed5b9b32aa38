// Query-string encoding: flattening of nested dictionaries, arrays and sets into field/value
// pairs, percent-escaping of each component, and joining with "&".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/values.h"

namespace netclient {

// One flattened parameter: the field (with bracket suffixes for nested values, e.g. user[name]
// or ids[]) and its leaf value (may be null).
struct VTQueryStringPair {
  ns::Id field;
  ns::Id value;

  // "field" when the value is null or absent, else "field=value", both escaped.
  std::string URLEncodedStringValue() const;
};

// Percent-escapes a query component: only A-Z, a-z, 0-9, "-", ".", "_", "~", "/" and "?" stay;
// every other character becomes its UTF-8 bytes as "%XX" (upper-case hex).
std::string VTEscapedQueryComponent(std::string_view text);

// The text form used for fields and values: texts unchanged, numbers as decimal text (booleans
// 1 and 0), anything else its description.
std::string VTQueryTextForm(const ns::Id& value);

// Flattens `value` under `key` (null for the top level). Dictionary keys and set elements are
// sorted by their text forms in plain character-code order.
std::vector<VTQueryStringPair> VTQueryPairsFromValue(const ns::Id& key, const ns::Id& value);
std::vector<VTQueryStringPair> VTQueryPairsFromParameters(const ns::Ref<ns::Dictionary>& parameters);

// The encoded pairs joined with "&".
std::string VTQueryStringWithParameters(const ns::Ref<ns::Dictionary>& parameters);

}  // namespace netclient
