// JSON reading (simdjson's DOM, then our values) and writing.
#include "foundation/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include <simdjson.h>

#include "text.h"

namespace ns::json {

namespace {

// simdjson's own nesting limit sits just above ours, so that our walk reports the exact limit
// and a hostile document never reaches deep recursion or large depth buffers.
constexpr std::size_t kParserDepth = kMaxDepth + 8;
// Documents above this size get a parser of their own, so a thread does not keep huge buffers.
constexpr std::size_t kKeptParserCapacity = 16u << 20;

const char* const kReadDescription =
    "The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct format.";
const char* const kWriteDescription =
    "The data couldn\xE2\x80\x99t be written because it isn\xE2\x80\x99t in the correct format.";

Ref<Error> makeError(long long code, const char* description, std::string debug) {
  auto info = MutableDictionary::create();
  info->setObject(String::create(description), kLocalizedDescriptionKey);
  info->setObject(String::create(std::move(debug)), kDebugDescriptionErrorKey);
  return Error::create(kCocoaErrorDomain, code, info);
}

Id readFailure(Ref<Error>* error, std::string debug) {
  if (error) *error = makeError(kReadErrorCode, kReadDescription, std::move(debug));
  return nullptr;
}

const char* const kTooDeep = "Too many nested arrays or dictionaries";

// Finds the written text of the n-th number of the document (numbers are met in document order
// both here and in the DOM walk). Used only for numbers the DOM gives as doubles.
class NumberLexemes {
 public:
  explicit NumberLexemes(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::string_view at(std::size_t index) {
    std::string_view token;
    while (next_ <= index) {
      token = nextToken();
      ++next_;
    }
    return token;
  }

  // The next number token after the previous one; empty at the end.
  std::string_view nextToken() {
    while (p_ < end_) {
      char c = *p_;
      if (c == '"') {
        skipString();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const char* start = p_;
        while (p_ < end_ &&
               ((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E'))
          ++p_;
        return {start, static_cast<std::size_t>(p_ - start)};
      } else {
        ++p_;
      }
    }
    return {};
  }

 private:
  void skipString() {
    ++p_;  // opening quote; the text was validated, so the string is closed
    while (p_ < end_) {
      const void* q = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
      if (!q) {
        p_ = end_;
        return;
      }
      const char* quote = static_cast<const char*>(q);
      std::size_t backslashes = 0;
      for (const char* b = quote; b > p_ && b[-1] == '\\'; --b) ++backslashes;
      p_ = quote + 1;
      if (backslashes % 2 == 0) return;
    }
  }

  const char* p_;
  const char* end_;
  std::size_t next_ = 0;
};

// An integer token beyond 64 bits (simdjson refuses those).
bool isBigInteger(std::string_view t) {
  std::string_view digits = !t.empty() && t[0] == '-' ? t.substr(1) : t;
  if (digits.size() < 19) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  if (t[0] == '-') {
    long long v;
    return std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc::result_out_of_range;
  }
  unsigned long long v;
  return std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc::result_out_of_range;
}

// The text with ".0" after every integer beyond 64 bits, so that the parser reads them as
// doubles (their written text is then taken from the original); nullopt when there is none.
std::optional<std::string> widenBigIntegers(std::string_view text) {
  NumberLexemes scan(text);
  std::string out;
  const char* copied = text.data();
  for (std::string_view t = scan.nextToken(); !t.empty(); t = scan.nextToken()) {
    if (!isBigInteger(t)) continue;
    out.append(copied, t.data() + t.size());
    out += ".0";
    copied = t.data() + t.size();
  }
  if (copied == text.data()) return std::nullopt;
  out.append(copied, text.data() + text.size());
  return out;
}

// The value of the four hexadecimal digits at `p`, or -1.
int hexQuad(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text with every escape (backslash, "u", four hex digits) of an unpaired surrogate (a high
// one not followed by a low one, or a low one on its own) written as the escape of U+FFFD, so that such a string keeps the rest of its
// characters; nullopt when there is none. Backslashes only start escapes (outside strings the
// text is invalid anyway), so each is taken with the character after it.
std::optional<std::string> replaceUnpairedSurrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  const std::size_t n = text.size();
  auto unitAt = [&](std::size_t i) {  // the code unit of an escape "uXXXX" at i, or -1
    return i + 6 <= n && text[i] == '\\' && text[i + 1] == 'u' ? hexQuad(text.data() + i + 2) : -1;
  };
  for (std::size_t i = text.find('\\'); i != std::string_view::npos && i < n; i = text.find('\\', i)) {
    const int unit = unitAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // another escape, or one that is no surrogate
      continue;
    }
    if (unit <= 0xDBFF) {
      const int next = unitAt(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;  // a pair
        continue;
      }
    }
    out.append(text.substr(copied, i - copied));
    out += "\\uFFFD";
    i += 6;
    copied = i;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Significant digits of a number's text (mantissa digits without leading zeros).
std::size_t significantDigits(std::string_view lexeme) {
  std::size_t n = 0;
  bool leading = true;
  for (char c : lexeme) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++n;
  }
  return n;
}

class Reader {
 public:
  Reader(std::string_view text, unsigned options) : lexemes_(text), options_(options) {}

  // Returns nullptr with error_ set on failure.
  Id build(simdjson::dom::element e, std::size_t depth) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::ARRAY: {
        if (depth >= kMaxDepth) return fail(kTooDeep);
        simdjson::dom::array a;
        if (e.get(a)) return fail("Invalid value");
        std::vector<Id> items;
        items.reserve(a.size());
        for (simdjson::dom::element child : a) {
          Id v = build(child, depth + 1);
          if (!v) return nullptr;
          items.push_back(std::move(v));
        }
        if (options_ & MutableContainers) return std::make_shared<MutableArray>(std::move(items));
        return std::make_shared<Array>(std::move(items));
      }
      case element_type::OBJECT: {
        if (depth >= kMaxDepth) return fail(kTooDeep);
        simdjson::dom::object o;
        if (e.get(o)) return fail("Invalid value");
        std::vector<std::pair<Id, Id>> entries;
        entries.reserve(o.size());
        for (auto field : o) {
          Id key = makeString(field.key);
          Id v = build(field.value, depth + 1);
          if (!v) return nullptr;
          entries.emplace_back(std::move(key), std::move(v));
        }
        if (options_ & MutableContainers) return MutableDictionary::create(std::move(entries));
        return Dictionary::create(std::move(entries));
      }
      case element_type::STRING: {
        std::string_view s;
        if (e.get(s)) return fail("Invalid value");
        return makeString(s);
      }
      case element_type::INT64: {
        ++numbers_;
        int64_t v = 0;
        if (e.get(v)) return fail("Invalid value");
        return Number::withLongLong(v);
      }
      case element_type::UINT64: {
        ++numbers_;
        uint64_t v = 0;
        if (e.get(v)) return fail("Invalid value");
        return Number::withUnsignedLongLong(v);
      }
      case element_type::DOUBLE: {
        std::size_t index = numbers_++;
        double v = 0;
        if (e.get(v)) return fail("Invalid value");
        return makeDouble(v, lexemes_.at(index));
      }
      case element_type::BOOL: {
        bool v = false;
        if (e.get(v)) return fail("Invalid value");
        return Number::withBool(v);
      }
      case element_type::NULL_VALUE: return Null::null();
    }
    return fail("Invalid value");
  }

  std::string error_;

 private:
  Id fail(std::string message) {
    error_ = std::move(message);
    return nullptr;
  }

  Id makeString(std::string_view s) {
    if (options_ & MutableLeaves) return std::make_shared<MutableString>(std::string(s));
    return std::make_shared<String>(std::string(s));
  }

  // A double that holds the written value stays a double; otherwise the text is kept.
  static Id makeDouble(double v, std::string_view lexeme) {
    if (lexeme.empty() || significantDigits(lexeme) <= 15) return Number::withDouble(v);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (text::sameDecimalValue(lexeme, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))))
      return Number::withDouble(v);
    if (auto d = DecimalNumber::fromString(lexeme)) return d;
    return Number::withDouble(v);
  }

  NumberLexemes lexemes_;
  unsigned options_;
  std::size_t numbers_ = 0;
};

std::string describeSimdjsonError(simdjson::error_code code) {
  switch (code) {
    case simdjson::DEPTH_ERROR: return kTooDeep;
    case simdjson::UTF8_ERROR: return "Invalid UTF-8 in JSON text";
    case simdjson::EMPTY: return "Unexpected end of file";
    case simdjson::NUMBER_ERROR: return "Invalid or out-of-range number";
    case simdjson::UNCLOSED_STRING: return "Unterminated string";
    case simdjson::STRING_ERROR: return "Invalid escape or control character in string";
    case simdjson::CAPACITY: return "JSON text too large";
    default: return std::string("Invalid JSON text (") + simdjson::error_message(code) + ")";
  }
}

}  // namespace

Id parse(std::string_view bytes, unsigned options, Ref<Error>* error) {
  if (error) *error = nullptr;
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) bytes.remove_prefix(3);
  if (bytes.empty()) return readFailure(error, "Unexpected end of file");

  thread_local simdjson::dom::parser kept;
  thread_local bool keptReady = false;
  simdjson::dom::parser own;
  simdjson::dom::parser* parser = &kept;
  if (bytes.size() > kKeptParserCapacity) {
    parser = &own;
    if (own.allocate(bytes.size(), kParserDepth)) return readFailure(error, "JSON text too large");
  } else if (!keptReady) {
    if (kept.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kParserDepth))
      return readFailure(error, "cannot allocate the JSON parser");
    keptReady = true;
  }

  // A string with an unpaired surrogate escape keeps its other characters; the surrogate reads
  // as U+FFFD. The number scan below reads the repaired text too (strings only changed in length).
  const std::optional<std::string> repaired = replaceUnpairedSurrogates(bytes);
  if (repaired) bytes = *repaired;

  simdjson::dom::element root;
  // realloc_if_needed: the text is copied into a padded buffer when it lacks simdjson's padding.
  auto code = parser->parse(bytes.data(), bytes.size(), true).get(root);
  std::optional<std::string> widened;
  if (code == simdjson::NUMBER_ERROR && (widened = widenBigIntegers(bytes)))
    code = parser->parse(widened->data(), widened->size(), true).get(root);
  if (code) return readFailure(error, describeSimdjsonError(code));

  auto type = root.type();
  if (!(options & FragmentsAllowed) && type != simdjson::dom::element_type::ARRAY &&
      type != simdjson::dom::element_type::OBJECT)
    return readFailure(error, "JSON text did not start with array or object and option to allow fragments not set.");

  Reader reader(bytes, options);
  Id result = reader.build(root, 0);
  if (!result) return readFailure(error, reader.error_);
  return result;
}

// ---- Writing ------------------------------------------------------------------------------------

namespace {

class Writer {
 public:
  explicit Writer(unsigned options) : options_(options) {}

  bool write(const Object* v, std::size_t depth) {
    if (!v) return fail("Invalid type in JSON write (nil)");
    // The common exact classes first, without a cast search.
    const std::type_info& type = typeid(*v);
    if (type == typeid(String)) return writeString(static_cast<const String*>(v)->utf8());
    if (type == typeid(Number)) return writeNumber(*static_cast<const Number*>(v));
    if (type == typeid(Dictionary)) return writeDictionary(*static_cast<const Dictionary*>(v), depth);
    if (type == typeid(Array)) return writeArray(*static_cast<const Array*>(v), depth);
    if (auto* s = dynamic_cast<const String*>(v)) return writeString(s->utf8());
    if (auto* n = dynamic_cast<const Number*>(v)) return writeNumber(*n);
    if (auto* d = dynamic_cast<const Dictionary*>(v)) return writeDictionary(*d, depth);
    if (auto* a = dynamic_cast<const Array*>(v)) return writeArray(*a, depth);
    if (dynamic_cast<const Null*>(v)) {
      out_ += "null";
      return true;
    }
    return fail("Invalid type in JSON write (" + v->objectClass().name() + ")");
  }

  std::string out_;
  std::string error_;

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool pretty() const { return options_ & PrettyPrinted; }

  void newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  bool writeArray(const Array& a, std::size_t depth) {
    if (depth >= kMaxDepth) return fail("Too many nested arrays or dictionaries in JSON write");
    out_ += '[';
    bool first = true;
    for (const auto& item : a) {
      if (!first) out_ += ',';
      first = false;
      if (pretty()) newline(depth + 1);
      if (!write(item.get(), depth + 1)) return false;
    }
    if (pretty() && !first) newline(depth);
    out_ += ']';
    return true;
  }

  bool writeDictionary(const Dictionary& d, std::size_t depth) {
    if (depth >= kMaxDepth) return fail("Too many nested arrays or dictionaries in JSON write");
    out_ += '{';
    bool first = true;
    auto member = [&](const Id& k, const Id& v) {
      auto* key = objectAs<String>(k.get());
      if (!key) return fail("Invalid (non-string) key in JSON dictionary");
      if (!first) out_ += ',';
      first = false;
      if (pretty()) newline(depth + 1);
      if (!writeString(key->utf8())) return false;
      out_ += pretty() ? " : " : ":";
      return write(v.get(), depth + 1);
    };
    if (options_ & SortedKeys) {
      std::vector<const std::pair<Id, Id>*> sorted;
      sorted.reserve(d.count());
      for (const auto& e : d.entries()) sorted.push_back(&e);
      auto text = [](const Id& k) {
        auto* s = dynamic_cast<const String*>(k.get());
        return s ? std::string_view(s->utf8()) : std::string_view();
      };
      std::stable_sort(sorted.begin(), sorted.end(), [&](auto* a, auto* b) { return text(a->first) < text(b->first); });
      for (auto* e : sorted)
        if (!member(e->first, e->second)) return false;
    } else {
      for (const auto& [k, v] : d.entries())
        if (!member(k, v)) return false;
    }
    if (pretty() && !first) newline(depth);
    out_ += '}';
    return true;
  }

  bool writeString(const std::string& s) {
    if (!text::isValidUTF8(s)) return fail("Invalid UTF-8 in string in JSON write");
    static const char* hex = "0123456789abcdef";
    const bool escapeSlash = !(options_ & WithoutEscapingSlashes);
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      const char* esc = nullptr;
      char u[7];
      switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '/':
          if (escapeSlash) esc = "\\/";
          break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        default:
          if (c < 0x20) {
            std::memcpy(u, "\\u00", 4);
            u[4] = hex[c >> 4];
            u[5] = hex[c & 15];
            u[6] = 0;
            esc = u;
          }
      }
      if (esc) {
        out_.append(s, run, i - run);
        out_ += esc;
        run = i + 1;
      }
    }
    out_.append(s, run, s.size() - run);
    out_ += '"';
    return true;
  }

  bool writeNumber(const Number& n) {
    if (n.isBool()) {
      out_ += n.boolValue() ? "true" : "false";
      return true;
    }
    if (auto* d = dynamic_cast<const DecimalNumber*>(&n)) {
      out_ += d->stringValue();
      return true;
    }
    char buf[64];
    std::to_chars_result r;
    if (n.isFloatingPoint()) {
      double v = n.doubleValue();
      if (std::isnan(v)) return fail("Invalid number value (NaN) in JSON write");
      if (std::isinf(v)) return fail("Invalid number value (infinite) in JSON write");
      r = n.kind() == Number::Kind::Float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                                          : std::to_chars(buf, buf + sizeof buf, v);
      out_.append(buf, r.ptr);
      // An integral double keeps its kind when read back.
      if (std::none_of(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; })) out_ += ".0";
      return true;
    }
    r = n.isUnsigned() ? std::to_chars(buf, buf + sizeof buf, n.unsignedLongLongValue())
                       : std::to_chars(buf, buf + sizeof buf, n.longLongValue());
    out_.append(buf, r.ptr);
    return true;
  }

  unsigned options_;
};

bool isContainer(const Id& v) {
  return dynamic_cast<const Array*>(v.get()) || dynamic_cast<const Dictionary*>(v.get());
}

}  // namespace

std::optional<std::string> write(const Id& object, unsigned options, Ref<Error>* error) {
  if (error) *error = nullptr;
  auto failure = [&](std::string debug) -> std::optional<std::string> {
    if (error) *error = makeError(kWriteErrorCode, kWriteDescription, std::move(debug));
    return std::nullopt;
  };
  if (!(options & FragmentsAllowed) && !isContainer(object)) return failure("Invalid top-level type in JSON write");
  Writer w(options);
  if (!w.write(object.get(), 0)) return failure(std::move(w.error_));
  return std::move(w.out_);
}

bool isValidJSONObject(const Id& object) {
  if (!isContainer(object)) return false;
  Writer w(0);
  return w.write(object.get(), 0);
}

}  // namespace ns::json
