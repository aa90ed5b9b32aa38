#include "foundation/property_list.h"
#include "text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>
#include <string_view>
#include <vector>

#include "foundation/file_manager.h"
#include "foundation/ascii.h"

namespace ns {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr double kReferenceDateOffset = 978307200.0;
// Deeper documents are refused instead of recursing without bound.
constexpr int kMaxDepth = 512;
// Property-list files larger than this are not read.
constexpr std::size_t kMaxFileSize = 16u << 20;
// Nodes a binary property list may expand to beyond its length in bytes.
constexpr std::uint64_t kExpansionSlack = 64;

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
    long usec = std::lround((since2001 - whole) * 1e6);
    if (usec >= 1000000) {
      whole += 1;
      usec -= 1000000;
    }
    // The file format keeps whole seconds in 32 bits: a date beyond that cannot be written.
    if (!std::isfinite(whole) || whole < std::numeric_limits<std::int32_t>::min() ||
        whole > std::numeric_limits<std::int32_t>::max()) {
      return nullptr;
    }
    return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(usec));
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
      std::string text = p ? std::string(p, length) : std::string();
      // Text is UTF-8 or the file is not a property list (it could not be written back either).
      if (!text::isValidUTF8(text)) return nullptr;
      return String::create(std::move(text));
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
      // The library hands over the whole seconds toward zero and the fraction's size without its
      // sign: before 2001 the fraction counts backwards. (Between one second before 2001 and 2001
      // the sign is lost; such a date reads as after.)
      // (The fraction may be INT32_MIN, whose negation does not fit: its size is taken as a double.)
      const double fraction = std::fabs(static_cast<double>(usec)) / 1e6;
      const double since2001 = sec < 0 ? sec - fraction : sec + fraction;
      // A date whose whole seconds do not fit the format's 32 bits could not be written back.
      if (std::floor(since2001) < std::numeric_limits<std::int32_t>::min()) return nullptr;
      return Date::withTimeIntervalSince1970(kReferenceDateOffset + since2001);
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
        if (!v || !key || !text::isValidUTF8(key)) {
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
    default: return nullptr;
  }
}

// ---- Depth pre-scan --------------------------------------------------------------------------------
// libplist builds and frees its trees recursively: a document nested deep enough overflows the
// stack inside the library. Both forms are walked here first, without recursion, and refused when
// they nest deeper than kMaxDepth containers (or, for the binary form, are not well formed).

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// XML: element nesting with a bounded stack of names; comments, CDATA sections, processing
// instructions and the document type are skipped, text is ignored. False when an element nests
// too deep, a close tag does not match or a construct is not terminated.
bool xmlDepthAcceptable(std::string_view text) {
  // The <plist> element and a value element inside the deepest container come on top.
  constexpr std::size_t kMaxElements = kMaxDepth + 3;
  std::vector<std::string_view> open;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skipPast = [&](std::string_view terminator) {
    std::size_t end = text.find(terminator, i);
    if (end == std::string_view::npos) return false;
    i = end + terminator.size();
    return true;
  };
  auto isNameChar = [](char c) { return c != '>' && c != '/' && c != '<' && c != '=' && !ascii::isSpace(c); };
  while (i < n) {
    std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    i = lt;
    if (startsWith(text, i, "<!--")) {
      i += 4;
      if (!skipPast("-->")) return false;
    } else if (startsWith(text, i, "<![CDATA[")) {
      i += 9;
      if (!skipPast("]]>")) return false;
    } else if (startsWith(text, i, "<?")) {
      i += 2;
      if (!skipPast("?>")) return false;
    } else if (startsWith(text, i, "<!")) {
      // A document type, possibly with an internal subset in brackets.
      int brackets = 0;
      for (i += 2; i < n; ++i) {
        if (text[i] == '[') ++brackets;
        else if (text[i] == ']' && brackets > 0) --brackets;
        else if (text[i] == '>' && brackets == 0) break;
      }
      if (i >= n) return false;
      ++i;
    } else if (startsWith(text, i, "</")) {
      std::size_t start = i + 2, end = start;
      while (end < n && isNameChar(text[end])) ++end;
      std::string_view name = text.substr(start, end - start);
      if (open.empty() || open.back() != name) return false;
      open.pop_back();
      i = end;
      if (!skipPast(">")) return false;
    } else {
      std::size_t start = i + 1, end = start;
      while (end < n && isNameChar(text[end])) ++end;
      std::string_view name = text.substr(start, end - start);
      // To the end of the tag, over quoted attribute values.
      char quote = 0;
      for (i = end; i < n; ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (i >= n) return false;
      const bool selfClosing = text[i - 1] == '/';
      ++i;
      if (!selfClosing) {
        if (open.size() >= kMaxElements) return false;
        open.push_back(name);
      }
    }
  }
  return true;
}

// Binary: the trailer, the offset table and every object reachable from the top one. Containers
// are walked depth first with an explicit stack; a container met again while it is still open is
// a cycle. Each object is walked once.
bool binaryDepthAcceptable(const std::uint8_t* bytes, std::size_t length) {
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (length < kHeader + kTrailer) return false;
  auto readBE = [&](std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < size; ++k) v = (v << 8) | bytes[at + k];
    return v;
  };
  const std::uint8_t* trailer = bytes + length - kTrailer;
  const std::size_t offsetSize = trailer[6], refSize = trailer[7];
  const std::uint64_t count = readBE(length - kTrailer + 8, 8);
  const std::uint64_t top = readBE(length - kTrailer + 16, 8);
  const std::uint64_t tableAt = readBE(length - kTrailer + 24, 8);
  const std::size_t end = length - kTrailer;  // objects and offset table lie before the trailer
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (count == 0 || top >= count || tableAt < kHeader || tableAt > end) return false;
  if (count > (end - tableAt) / offsetSize) return false;

  auto offsetOf = [&](std::uint64_t index, std::uint64_t& out) {
    out = readBE(static_cast<std::size_t>(tableAt + index * offsetSize), offsetSize);
    return out >= kHeader && out < tableAt;
  };
  // The children of a container object: where its references start and how many there are.
  // False when the object is malformed; a non-container answers zero references.
  auto references = [&](std::uint64_t index, std::size_t& first, std::uint64_t& refs) {
    std::uint64_t at = 0;
    if (!offsetOf(index, at)) return false;
    const std::uint8_t marker = bytes[at];
    const unsigned kind = marker >> 4;
    refs = 0;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
    std::uint64_t items = marker & 0x0F;
    std::uint64_t pos = at + 1;
    if (items == 0x0F) {
      if (pos >= tableAt || (bytes[pos] >> 4) != 0x1) return false;
      const std::size_t size = std::size_t{1} << (bytes[pos] & 0x0F);
      if (size > 8 || tableAt - pos - 1 < size) return false;
      items = readBE(static_cast<std::size_t>(pos + 1), size);
      pos += 1 + size;
    }
    const std::uint64_t perItem = kind == 0xD ? 2 : 1;
    if (items > (tableAt - pos) / refSize / perItem) return false;
    if (kind == 0xD) {
      // A dictionary's keys are strings (ASCII or UTF-16); the library stops the process on
      // anything else.
      for (std::uint64_t k = 0; k < items; ++k) {
        const std::uint64_t key = readBE(static_cast<std::size_t>(pos + k * refSize), refSize);
        std::uint64_t keyAt = 0;
        if (key >= count || !offsetOf(key, keyAt)) return false;
        const unsigned keyKind = bytes[keyAt] >> 4;
        if (keyKind != 0x5 && keyKind != 0x6) return false;
        // ... without a NUL character, which the library cannot take in a key either.
        std::uint64_t chars = bytes[keyAt] & 0x0F;
        std::uint64_t textAt = keyAt + 1;
        if (chars == 0x0F) {
          if (textAt >= tableAt || (bytes[textAt] >> 4) != 0x1) return false;
          const std::size_t size = std::size_t{1} << (bytes[textAt] & 0x0F);
          if (size > 8 || tableAt - textAt - 1 < size) return false;
          chars = readBE(static_cast<std::size_t>(textAt + 1), size);
          textAt += 1 + size;
        }
        const std::uint64_t unit = keyKind == 0x6 ? 2 : 1;
        if (chars > (tableAt - textAt) / unit) return false;
        for (std::uint64_t c = 0; c < chars; ++c) {
          const std::size_t at0 = static_cast<std::size_t>(textAt + c * unit);
          if (bytes[at0] == 0 && (unit == 1 || bytes[at0 + 1] == 0)) return false;
        }
      }
    }
    first = static_cast<std::size_t>(pos);
    refs = items * perItem;
    return true;
  };

  enum : std::uint8_t { kUnseen, kOpen, kDone };
  std::vector<std::uint8_t> state(static_cast<std::size_t>(count), kUnseen);
  // The library expands an object referenced twice into two copies: the tree it would build is
  // counted too, so that a few shared levels cannot stand for millions of nodes. Every node of
  // that tree is the top object or stands for one reference of a container that is expanded; a
  // reference takes at least one byte, so a file whose containers are each held once (leaves may
  // be shared freely) never expands beyond its own length. Only shared containers multiply.
  const std::uint64_t maxNodes = static_cast<std::uint64_t>(length) + kExpansionSlack;
  std::vector<std::uint64_t> nodes(static_cast<std::size_t>(count), 0);
  struct Frame {
    std::size_t first;
    std::uint64_t refs, next;
    std::uint64_t index;
    std::uint64_t nodes;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::uint64_t index) {
    Frame f{0, 0, 0, index, 1};
    if (!references(index, f.first, f.refs)) return false;
    if (f.refs == 0) {
      state[index] = kDone;
      nodes[index] = 1;
      return true;
    }
    if (stack.size() > static_cast<std::size_t>(kMaxDepth)) return false;
    state[index] = kOpen;
    stack.push_back(f);
    return true;
  };
  if (!enter(top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.refs) {
      state[f.index] = kDone;
      nodes[f.index] = f.nodes;
      const std::uint64_t total = f.nodes;
      stack.pop_back();
      if (!stack.empty()) {
        stack.back().nodes += total;
        if (stack.back().nodes > maxNodes) return false;
      }
      continue;
    }
    const std::uint64_t child = readBE(f.first + static_cast<std::size_t>(f.next * refSize), refSize);
    ++f.next;
    if (child >= count || state[child] == kOpen) return false;
    if (state[child] == kUnseen) {
      if (!enter(child)) return false;
      if (state[child] == kOpen) continue;  // walked next; counted when it is done
    }
    Frame& parent = stack.back();
    parent.nodes += nodes[child];
    if (parent.nodes > maxNodes) return false;
  }
  return true;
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
    if (error)
      *error =
          makeError(kPropertyListReadCorruptError, "The data couldn't be read because it isn't in the correct format.");
    return nullptr;
  };
  if (data.length() == 0 || data.length() > std::numeric_limits<std::uint32_t>::max()) return corrupt();
  const char* bytes = reinterpret_cast<const char*>(data.bytes().data());
  const auto length = static_cast<std::uint32_t>(data.length());
  const bool binary = plist_is_binary(bytes, length) != 0;
  const bool acceptable = binary ? binaryDepthAcceptable(data.bytes().data(), data.length())
                                 : xmlDepthAcceptable(std::string_view(bytes, length));
  if (!acceptable) return corrupt();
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
  // Only a regular file is read (also behind a link), never a device or a FIFO that could block.
  int code = 0;
  auto bytes = readRegularFile(path, kMaxFileSize, Links::follow, &code);
  if (!bytes) {
    if (error) *error = posixError(code, path);
    return nullptr;
  }
  return propertyListWithData(*Data::fromString(*bytes), nullptr, error);
}

bool PropertyListSerialization::writePropertyListToFile(const Id& value, const std::string& path,
                                                        PropertyListFormat format, unsigned mode, Ref<Error>* error) {
  auto data = dataWithPropertyList(value, format, error);
  if (!data) return false;
  return FileManager::defaultManager().writeAtomically(path, data->view(), static_cast<mode_t>(mode), error);
}

}  // namespace ns
