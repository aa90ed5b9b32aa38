/*
 * Locates an application's resource directory, looks up resource paths, reads its Info.plist, and
 * serves localized strings from ".strings" tables. One process-wide main bundle is created lazily
 * next to the executable, and it can be replaced at runtime. parseStringsTable accepts UTF-8 or
 * byte-order-marked UTF-16 text. It hands property-list content (binary or XML) to
 * PropertyListSerialization and all other text to StringsParser. Bundle::table loads and caches
 * one table per name under mutex_, and it shares the lazily loaded info_ dictionary with
 * infoDictionary.
 */
#include "foundation/bundle.h"

#include <climits>
#include <unistd.h>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/log.h"

namespace ns {

namespace {

// Function-local statics so the mutex and the main-bundle slot are built on first use; the mutex
// guards every read and replacement of mainSlot().
std::mutex& mainMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Bundle>& mainSlot() {
  static std::unique_ptr<Bundle> slot;
  return slot;
}

// Returns the directory of the running executable, or "." when the link cannot be read.
std::string executableDirectory() {
  char buffer[PATH_MAX];
  // readlink does not write a terminator, so the string is built from the returned length n; one
  // byte is left spare in the buffer.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return stringByDeletingLastPathComponent(std::string(buffer, static_cast<std::size_t>(n)));
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example 0xE9 gives 0xC3 0xA9 (0xC0|3, then
// 0x80|0x29).
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 with a byte-order mark -> UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  // Starts at byte 2 to skip the byte-order mark; a trailing odd byte is dropped because a unit
  // needs two bytes.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = unit(i);
    // A high unit followed by a low unit forms one code point, e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    appendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

// Recursive-descent reader for the text form of a strings table: entries are `key = value;` or
// `key;`. Each side is a quoted string with escapes or a bare run of bareChar characters, with
// white space and comments allowed between tokens.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : s_(text) {}

  // Fills out as it goes, so on a syntax error the entries read before it stay in out. A repeated
  // key keeps its last value.
  bool parse(std::map<std::string, std::string, std::less<>>& out) {
    for (;;) {
      if (!skipSpace()) return false;
      if (pos_ >= s_.size()) return true;
      std::string key, value;
      if (!token(key)) return false;
      if (!skipSpace()) return false;
      if (peek() == ';') {  // "key"; stands for "key" = "key";
        ++pos_;
        out[key] = key;
        continue;
      }
      if (peek() != '=') return false;
      ++pos_;
      if (!skipSpace() || !token(value) || !skipSpace() || peek() != ';') return false;
      ++pos_;
      out[std::move(key)] = std::move(value);
    }
  }

  // Line of the current position, counted as 1 plus the newlines before pos_; after a failed parse
  // this is where reading stopped.
  int line() const {
    int n = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i)
      if (s_[i] == '\n') ++n;
    return n;
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // Skips white space and comments; false on an unterminated comment.
  bool skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        auto end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Characters allowed in an unquoted key or value, so tokens such as paths or dotted identifiers
  // need no quotes.
  static bool bareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '/' || c == ':' || c == '-';
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool token(std::string& out) {
    if (peek() != '"') {
      std::size_t start = pos_;
      while (pos_ < s_.size() && bareChar(s_[pos_])) ++pos_;
      if (pos_ == start) return false;
      out.assign(s_.substr(start, pos_ - start));
      return true;
    }
    ++pos_;
    std::uint32_t pendingHigh = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      // A high surrogate still pending at the closing quote becomes U+FFFD, and the comma
      // expression then yields true.
      if (c == '"') return pendingHigh == 0 || (appendUtf8(out, 0xFFFD), true);
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case 'U':
        case 'u': {
          std::uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            int h = pos_ < s_.size() ? hexValue(s_[pos_]) : -1;
            if (h < 0) return false;
            cp = cp << 4 | static_cast<std::uint32_t>(h);
            ++pos_;
          }
          if (cp >= 0xD800 && cp < 0xDC00) {
            pendingHigh = cp;
            continue;
          }
          if (cp >= 0xDC00 && cp < 0xE000 && pendingHigh) {
            appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
            pendingHigh = 0;
            continue;
          }
          appendUtf8(out, (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
          break;
        }
        default:
          // Up to three octal digits form a code point, so \101 gives 'A' and \377 gives U+00FF
          // encoded as two bytes.
          if (e >= '0' && e <= '7') {
            std::uint32_t v = static_cast<std::uint32_t>(e - '0');
            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i)
              v = v * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
            appendUtf8(out, v);
          } else {
            out.push_back(e);  // \" \\ \' and any other character stand for themselves
          }
      }
      if (pendingHigh) {
        appendUtf8(out, 0xFFFD);
        pendingHigh = 0;
      }
    }
    return false;  // unterminated string
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// Returns whatever entries were read. *errorLine is 0 on success, the failing line for text input,
// or 1 when property-list data does not yield a dictionary.
std::map<std::string, std::string, std::less<>> parseStringsTable(std::string_view bytes, int* errorLine) {
  std::map<std::string, std::string, std::less<>> out;
  if (errorLine) *errorLine = 0;
  // Owns the UTF-8 conversion that bytes is re-pointed at, so it must live until parsing ends.
  std::string converted;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    converted = utf16ToUtf8(bytes, false);
    bytes = converted;
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    converted = utf16ToUtf8(bytes, true);
    bytes = converted;
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  }
  auto firstNonSpace = bytes.find_first_not_of(" \t\r\n");
  // Binary property lists and XML documents go through the property-list reader; only pairs whose
  // key and value are both strings are kept.
  if (bytes.substr(0, 6) == "bplist" ||
      (firstNonSpace != std::string_view::npos && bytes.substr(firstNonSpace, 5) == "<?xml")) {
    auto data = Data::fromString(bytes);
    if (auto dict = cast<Dictionary>(PropertyListSerialization::propertyListWithData(*data))) {
      for (const auto& [k, v] : dict->entries()) {
        auto ks = cast<String>(k);
        auto vs = cast<String>(v);
        if (ks && vs) out[ks->utf8()] = vs->utf8();
      }
      return out;
    }
    if (errorLine) *errorLine = 1;
    return out;
  }
  StringsParser parser(bytes);
  // parse leaves partial results in out even when it fails.
  if (!parser.parse(out) && errorLine) *errorLine = parser.line();
  return out;
}

// The first call builds the bundle at "<executable dir>/Resources" under the lock, so concurrent
// first calls create only one.
Bundle& Bundle::mainBundle() {
  std::lock_guard lock(mainMutex());
  auto& slot = mainSlot();
  if (!slot) slot = std::make_unique<Bundle>(stringByAppendingPathComponent(executableDirectory(), "Resources"));
  return *slot;
}

void Bundle::setMainBundlePath(const std::string& path) {
  std::lock_guard lock(mainMutex());
  // References to the previous main bundle stay valid: it is kept, not destroyed.
  static std::vector<std::unique_ptr<Bundle>> previous;
  if (mainSlot()) previous.push_back(std::move(mainSlot()));
  mainSlot() = std::make_unique<Bundle>(path);
}

// Returns null unless path names an existing directory; unlike mainBundle, each call creates a
// new, unshared Bundle.
std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  bool isDir = false;
  if (path.empty() || !FileManager::defaultManager().fileExistsAtPath(path, &isDir) || !isDir) return nullptr;
  return std::make_shared<Bundle>(path);
}

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

// For name "icon", type "png", subdirectory "img" it checks path_/img/icon.png; an empty type adds
// no dot.
std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
  std::string file(name);
  if (!type.empty()) {
    file += ".";
    file += type;
  }
  std::string folder = subdirectory.empty() ? path_ : stringByAppendingPathComponent(path_, subdirectory);
  std::string full = stringByAppendingPathComponent(folder, file);
  bool isDir = false;
  // isDir is not checked, so a directory with that name is also returned.
  if (FileManager::defaultManager().fileExistsAtPath(full, &isDir)) return full;
  return std::nullopt;
}

// Looks in order at path_/<name>.strings, Base.lproj and the development region's .lproj (default
// "en"); the first file that can be read is used even if it has a syntax error.
const std::map<std::string, std::string, std::less<>>& Bundle::table(std::string_view name) const {
  // mutex_ is held by the caller.
  if (auto it = tables_.find(name); it != tables_.end()) return it->second;
  std::string file = std::string(name) + ".strings";
  std::vector<std::string> candidates{stringByAppendingPathComponent(path_, file)};
  std::string region = "en";
  // Loads info_ itself instead of calling infoDictionary, which would lock the mutex_ the caller
  // already holds.
  if (!info_) {
    auto info = cast<Dictionary>(
        PropertyListSerialization::propertyListWithContentsOfFile(stringByAppendingPathComponent(path_, "Info.plist")));
    info_ = info ? info : Dictionary::create();
  }
  if (auto r = cast<String>(info_->objectForKey("CFBundleDevelopmentRegion")); r && !r->empty()) region = r->utf8();
  candidates.push_back(stringByAppendingPathComponent(path_, "Base.lproj/" + file));
  candidates.push_back(stringByAppendingPathComponent(path_, region + ".lproj/" + file));
  std::map<std::string, std::string, std::less<>> entries;
  for (const auto& candidate : candidates) {
    auto data = FileManager::defaultManager().contentsAtPath(candidate);
    if (!data) continue;
    int errorLine = 0;
    entries = parseStringsTable(data->view(), &errorLine);
    if (errorLine) systemLog("string table " + candidate + ": syntax error at line " + std::to_string(errorLine));
    break;
  }
  // The result is cached even when empty, so missing files are not searched again. std::map keeps
  // references to its elements valid across later inserts.
  return tables_.emplace(std::string(name), std::move(entries)).first->second;
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value,
                                          std::string_view tableName) const {
  std::lock_guard lock(mutex_);
  const auto& entries = table(tableName.empty() ? std::string_view("Localizable") : tableName);
  if (auto it = entries.find(key); it != entries.end()) return it->second;
  // A missing key yields value, or the key itself when value is empty.
  return std::string(value.empty() ? key : value);
}

Ref<Dictionary> Bundle::infoDictionary() const {
  std::lock_guard lock(mutex_);
  // A missing or non-dictionary Info.plist is replaced by an empty dictionary, so the file is read
  // at most once.
  if (!info_) {
    auto info = cast<Dictionary>(
        PropertyListSerialization::propertyListWithContentsOfFile(stringByAppendingPathComponent(path_, "Info.plist")));
    info_ = info ? info : Dictionary::create();
  }
  return info_;
}

Id Bundle::objectForInfoDictionaryKey(std::string_view key) const { return infoDictionary()->objectForKey(key); }

std::string Bundle::bundleIdentifier() const {
  auto id = cast<String>(objectForInfoDictionaryKey("CFBundleIdentifier"));
  return id ? id->utf8() : std::string();
}

}  // namespace ns
