/*
 * Flattens a tree of parameters into "field=value" pairs and joins them with '&'. A dictionary
 * becomes bracketed fields such as "key[sub]", walked in sorted key order. An array repeats
 * "key[]" once per item, in array order. A set is sorted and each item is repeated under the same
 * key, and any other value ends its branch as one pair. Fields and values are turned into text and
 * percent-encoded only when a pair is written out.
 */
#include "netclient/query_string.h"

#include <algorithm>

#include "foundation/percent_encoding.h"

namespace netclient {

namespace {

// Sorting by text form makes the output order independent of dictionary and set iteration order;
// items with equal text forms keep their incoming order because the sort is stable.
std::vector<ns::Id> sortedByTextForm(std::vector<ns::Id> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const ns::Id& a, const ns::Id& b) { return VTQueryTextForm(a) < VTQueryTextForm(b); });
  return items;
}

}  // namespace

std::string VTEscapedQueryComponent(std::string_view text) { return ns::percentEncoded(text, "/?"); }

// Nil gives an empty text, strings give their UTF-8, numbers their stringValue, and anything else
// its description.
std::string VTQueryTextForm(const ns::Id& value) {
  if (!value) return {};
  if (auto s = ns::cast<ns::String>(value)) return s->utf8();
  if (auto n = ns::cast<ns::Number>(value)) return n->stringValue();
  return value->description();
}

std::string VTQueryStringPair::URLEncodedStringValue() const {
  // A nil or null value writes the bare field, so field "a" gives "a" rather than "a=".
  if (!value || ns::isNull(value)) return VTEscapedQueryComponent(VTQueryTextForm(field));
  return VTEscapedQueryComponent(VTQueryTextForm(field)) + "=" + VTEscapedQueryComponent(VTQueryTextForm(value));
}

std::vector<VTQueryStringPair> VTQueryPairsFromValue(const ns::Id& key, const ns::Id& value) {
  std::vector<VTQueryStringPair> out;
  auto append = [&](std::vector<VTQueryStringPair> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  if (auto dict = ns::cast<ns::Dictionary>(value)) {
    for (const auto& k : sortedByTextForm(dict->allKeys())) {
      ns::Id nested = dict->objectForKey(k);
      // Nil entries produce no pair at all.
      if (!nested) continue;
      // At the top level (nil key) the dictionary key itself is the field; below it, key "user"
      // and entry "name" give the field "user[name]".
      ns::Id field = key ? ns::Id(ns::str(VTQueryTextForm(key) + "[" + VTQueryTextForm(k) + "]")) : k;
      append(VTQueryPairsFromValue(field, nested));
    }
  } else if (auto array = ns::cast<ns::Array>(value)) {
    // With a nil key the text form is empty, so the field is just "[]".
    ns::Id field = ns::str(VTQueryTextForm(key) + "[]");
    for (const auto& item : *array) append(VTQueryPairsFromValue(field, item));
  } else if (auto set = ns::cast<ns::Set>(value)) {
    for (const auto& item : sortedByTextForm(set->allObjects())) append(VTQueryPairsFromValue(key, item));
  } else {
    out.push_back({key, value});
  }
  return out;
}

std::vector<VTQueryStringPair> VTQueryPairsFromParameters(const ns::Ref<ns::Dictionary>& parameters) {
  // Starting with a nil key leaves the top-level keys unbracketed.
  return VTQueryPairsFromValue(nullptr, parameters);
}

std::string VTQueryStringWithParameters(const ns::Ref<ns::Dictionary>& parameters) {
  std::string out;
  for (const auto& pair : VTQueryPairsFromParameters(parameters)) {
    // The separator goes only between pairs, so {"a": 1, "b": "x"} gives "a=1&b=x", and an empty
    // dictionary gives an empty text.
    if (!out.empty()) out += '&';
    out += pair.URLEncodedStringValue();
  }
  return out;
}

}  // namespace netclient
