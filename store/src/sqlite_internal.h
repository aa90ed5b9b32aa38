// Inside the local model store: the helpers its source files share, and the inner operations on
// the shared connection. For the store's own sources only.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "store/TVK_ModelSqlite.h"
#include "store/TVK_PropertyInfo.h"

using Values = TVK_ModelSqlite::Values;

namespace tvk_sqlite {

constexpr const char* kDefaultVersion = "1.0";
constexpr const char* kTvkId = "tvkId";

// ---- SQL text and file names (sqlite_text.cpp) ------------------------------------------------

std::string quoteIdentifier(std::string_view name);
std::optional<std::string> hookString(const ns::Class& cls, std::string_view selector);
std::optional<std::string> versionOfName(std::string_view fileName, std::string_view className);
void removeWithCompanions(const std::string& path);

// ---- Statements (sqlite_statement.cpp) --------------------------------------------------------

bool isDamageCode(int rc);
int noteResult(int rc);
int stepStatement(sqlite3_stmt* st);

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* st) : s(st) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s); }
  void reset() {
    sqlite3_finalize(s);
    s = nullptr;
  }
  explicit operator bool() const { return s != nullptr; }
};

sqlite3_stmt* prepareSingle(sqlite3* db, std::string_view sql);
bool bindValues(sqlite3_stmt* st, int first, const Values& values, int expectedTotal);

}  // namespace tvk_sqlite
