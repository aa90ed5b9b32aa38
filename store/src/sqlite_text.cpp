// The local model store's SQL text: quoting, the answers of a class's hooks, the names of store
// files, and the rewriting of clause texts.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/ascii.h"
#include "sqlite_internal.h"

namespace fs = std::filesystem;

namespace tvk_sqlite {

// ---- Small helpers ------------------------------------------------------------------------------

std::string quoteIdentifier(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// A non-empty string answer of a hook, or nothing.
std::optional<std::string> hookString(const ns::Class& cls, std::string_view selector) {
  ns::Id v = TVK_ModelSqlite::exceSelector(selector, cls);
  auto s = ns::cast<ns::String>(v);
  if (!s || s->empty()) return std::nullopt;
  return s->utf8();
}

// The version of a file name of the exact form "<ClassName>_v<version>.sqlite". The version holds
// no "_" and no "/", so the file of a class whose name contains this one never matches.
std::optional<std::string> versionOfName(std::string_view fileName, std::string_view className) {
  constexpr std::string_view kSuffix = ".sqlite";
  std::string prefix = std::string(className) + "_v";
  if (fileName.size() <= prefix.size() + kSuffix.size()) return std::nullopt;
  if (!fileName.starts_with(prefix) || !fileName.ends_with(kSuffix)) return std::nullopt;
  std::string_view v = fileName.substr(prefix.size(), fileName.size() - prefix.size() - kSuffix.size());
  if (v.find('_') != std::string_view::npos || v.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(v);
}

void removeWithCompanions(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path + suffix, ec);
}

}  // namespace tvk_sqlite

// ---- Clause texts ---------------------------------------------------------------------------------------

bool TVK_ModelSqlite::isNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && ns::ascii::isSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < text.size() && ns::ascii::isDigit(text[i])) ++i;
  return i > digits && i == text.size();
}

namespace {

bool isWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return ns::ascii::isAlnum(c) || c == '_' || c == '$' || c == '.' || u >= 0x80;
}

// A word holding "." is a key path of a sub-model unless one of its parts begins with a digit.
std::string rewriteWord(std::string_view word) {
  if (word.find('.') == std::string_view::npos) return std::string(word);
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t dot = word.find('.', start);
    std::string_view part = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!part.empty() && TVK_ModelSqlite::isNumber(part.substr(0, 1))) return std::string(word);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string out(word);
  std::replace(out.begin(), out.end(), '.', '$');
  return out;
}

}  // namespace

std::string TVK_ModelSqlite::handleWhere(std::string_view where) {
  std::string out;
  out.reserve(where.size());
  std::size_t i = 0;
  while (i < where.size()) {
    const char c = where[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::size_t end = where.find(close, i + 1);
      end = end == std::string_view::npos ? where.size() : end + 1;
      out.append(where.substr(i, end - i));
      i = end;
    } else if (isWordChar(c)) {
      std::size_t end = i;
      while (end < where.size() && isWordChar(where[end])) ++end;
      out += rewriteWord(where.substr(i, end - i));
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}
