#include "netclient/query_string.h"

#include <algorithm>

namespace netclient {

namespace {

bool isAllowed(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
}

std::vector<ns::Id> sortedByTextForm(std::vector<ns::Id> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const ns::Id& a, const ns::Id& b) { return VTQueryTextForm(a) < VTQueryTextForm(b); });
  return items;
}

}  // namespace

std::string VTEscapedQueryComponent(std::string_view text) {
  // Percent-encoding works byte by byte on the UTF-8 form, so no character is ever split.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAllowed(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string VTQueryTextForm(const ns::Id& value) {
  if (!value) return {};
  if (auto s = ns::cast<ns::String>(value)) return s->utf8();
  if (auto n = ns::cast<ns::Number>(value)) return n->stringValue();
  return value->description();
}

std::string VTQueryStringPair::URLEncodedStringValue() const {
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
      if (!nested) continue;
      ns::Id field = key ? ns::Id(ns::str(VTQueryTextForm(key) + "[" + VTQueryTextForm(k) + "]")) : k;
      append(VTQueryPairsFromValue(field, nested));
    }
  } else if (auto array = ns::cast<ns::Array>(value)) {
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
  return VTQueryPairsFromValue(nullptr, parameters);
}

std::string VTQueryStringWithParameters(const ns::Ref<ns::Dictionary>& parameters) {
  std::string out;
  for (const auto& pair : VTQueryPairsFromParameters(parameters)) {
    if (!out.empty()) out += '&';
    out += pair.URLEncodedStringValue();
  }
  return out;
}

}  // namespace netclient
