#include "foundation/property_list.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>

#include "foundation/file_manager.h"

namespace ns {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr double kReferenceDateOffset = 978307200.0;
// Deeper documents are refused instead of recursing without bound.
constexpr int kMaxDepth = 512;

struct PlistDeleter {
  void operator()(plist_t p) const {
    if (p) plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Ref<Error> makeError(long long code, std::string text) {
  return Error::withDescription(kCocoaErrorDomain, code, std::move(text));
}

// ns value -> libplist node; nullptr when the value is not a property-list value.
plist_t toPlist(const Id& value, int depth) {
  if (!value || depth > kMaxDepth) return nullptr;
  if (auto s = cast<String>(value)) return plist_new_string(s->utf8().c_str());
  if (auto n = cast<Number>(value)) {
    if (n->isBool()) return plist_new_bool(n->boolValue() ? 1 : 0);
    if (n->isFloatingPoint()) return plist_new_real(n->doubleValue());
    if (n->isUnsigned()) return plist_new_uint(n->unsignedLongLongValue());
    return plist_new_uint(static_cast<std::uint64_t>(n->longLongValue()));
  }
  if (auto d = cast<Data>(value)) {
    return plist_new_data(reinterpret_cast<const char*>(d->bytes().data()), d->length());
  }
  if (auto date = cast<Date>(value)) {
    double since2001 = date->timeIntervalSince1970() - kReferenceDateOffset;
    double whole = std::floor(since2001);
    auto usec = static_cast<std::int32_t>(std::lround((since2001 - whole) * 1e6));
    return plist_new_date(static_cast<std::int32_t>(whole), usec);
  }
  if (auto a = cast<Array>(value)) {
    PlistPtr node(plist_new_array());
    for (const auto& item : *a) {
      plist_t child = toPlist(item, depth + 1);
      if (!child) return nullptr;
      plist_array_append_item(node.get(), child);
    }
    return node.release();
  }
  if (auto dict = cast<Dictionary>(value)) {
    PlistPtr node(plist_new_dict());
    for (const auto& [key, item] : dict->entries()) {
      auto k = cast<String>(key);
      if (!k) return nullptr;
      plist_t child = toPlist(item, depth + 1);
      if (!child) return nullptr;
      plist_dict_set_item(node.get(), k->utf8().c_str(), child);
    }
    return node.release();
  }
  return nullptr;
}

// libplist node -> ns value; nullptr for an unknown node or excessive depth.
Id fromPlist(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return Number::withBool(v != 0);
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return Number::withLongLong(static_cast<long long>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return Number::withDouble(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      return String::create(p ? std::string(p, length) : std::string());
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      std::vector<std::uint8_t> bytes;
      if (p) bytes.assign(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + length);
      return Data::create(std::move(bytes));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Date::withTimeIntervalSince1970(kReferenceDateOffset + sec + usec / 1e6);
    }
    case PLIST_ARRAY: {
      std::vector<Id> items;
      std::uint32_t n = plist_array_get_size(node);
      items.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        Id item = fromPlist(plist_array_get_item(node, i), depth + 1);
        if (!item) return nullptr;
        items.push_back(std::move(item));
      }
      return Array::create(std::move(items));
    }
    case PLIST_DICT: {
      auto dict = MutableDictionary::create();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        Id v = fromPlist(item, depth + 1);
        if (!v || !key) {
          std::free(key);
          std::free(it);
          return nullptr;
        }
        dict->setObject(std::move(v), std::string_view(key));
        std::free(key);
      }
      std::free(it);
      return dict->copy();
    }
    default:
      return nullptr;
  }
}

bool isValid(const Id& value, int depth) {
  if (!value || depth > kMaxDepth) return false;
  if (cast<String>(value) || cast<Number>(value) || cast<Data>(value) || cast<Date>(value)) return true;
  if (auto a = cast<Array>(value)) {
    for (const auto& item : *a)
      if (!isValid(item, depth + 1)) return false;
    return true;
  }
  if (auto d = cast<Dictionary>(value)) {
    for (const auto& [key, item] : d->entries())
      if (!cast<String>(key) || !isValid(item, depth + 1)) return false;
    return true;
  }
  return false;
}

}  // namespace

bool PropertyListSerialization::isValidPropertyList(const Id& value) { return isValid(value, 0); }

Ref<Data> PropertyListSerialization::dataWithPropertyList(const Id& value, PropertyListFormat format,
                                                          Ref<Error>* error) {
  PlistPtr node(toPlist(value, 0));
  if (!node) {
    if (error) *error = makeError(kPropertyListWriteInvalidError, "Property list invalid for format");
    return nullptr;
  }
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == PropertyListFormat::xml) {
    plist_to_xml(node.get(), &out, &length);
  } else {
    plist_to_bin(node.get(), &out, &length);
  }
  if (!out) {
    if (error) *error = makeError(kPropertyListWriteInvalidError, "Property list could not be encoded");
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + length);
  if (format == PropertyListFormat::xml) {
    plist_to_xml_free(out);
  } else {
    plist_to_bin_free(out);
  }
  return Data::create(std::move(bytes));
}

Id PropertyListSerialization::propertyListWithData(const Data& data, PropertyListFormat* format, Ref<Error>* error) {
  auto corrupt = [&]() -> Id {
    if (error) *error = makeError(kPropertyListReadCorruptError, "The data couldn't be read because it isn't in the correct format.");
    return nullptr;
  };
  if (data.length() == 0 || data.length() > std::numeric_limits<std::uint32_t>::max()) return corrupt();
  const char* bytes = reinterpret_cast<const char*>(data.bytes().data());
  const auto length = static_cast<std::uint32_t>(data.length());
  const bool binary = plist_is_binary(bytes, length) != 0;
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(bytes, length, &raw);
  } else {
    plist_from_xml(bytes, length, &raw);
  }
  PlistPtr node(raw);
  if (!node) return corrupt();
  Id value = fromPlist(node.get(), 0);
  if (!value) return corrupt();
  if (format) *format = binary ? PropertyListFormat::binary : PropertyListFormat::xml;
  return value;
}

Id PropertyListSerialization::propertyListWithContentsOfFile(const std::string& path, Ref<Error>* error) {
  auto data = FileManager::defaultManager().contentsAtPath(path, error);
  if (!data) return nullptr;
  return propertyListWithData(*data, nullptr, error);
}

bool PropertyListSerialization::writePropertyListToFile(const Id& value, const std::string& path,
                                                        PropertyListFormat format, unsigned mode, Ref<Error>* error) {
  auto data = dataWithPropertyList(value, format, error);
  if (!data) return false;
  return FileManager::defaultManager().writeAtomically(path, data->view(), static_cast<mode_t>(mode), error);
}

}  // namespace ns
