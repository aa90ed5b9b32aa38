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

#include "foundation/ascii.h"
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

// ---- The default folder (store_folder.cpp) ----------------------------------------------------

// "<data folder>/<application identifier>/TVKSqlite" and "<caches folder>/TVKSqlite", without "/".
std::string dataStoreFolder();
std::string cachesStoreFolder();
// A folder itself (not a link to one) is at `path`.
bool isFolder(const std::string& path);
// A folder, or a symbolic link to one, is at `path`.
bool leadsToFolder(const std::string& path);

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

// ---- Columns of a class, reading and writing property values, new row objects (sqlite_rows.cpp)

struct Column {
  TVK_PropertyInfo info;
  std::vector<const ns::Property*> path;  // top-level property first; the last one is stored
  std::vector<const ns::Class*> owners;   // the class declaring each property of the path
};

struct Schema {
  std::vector<Column> columns;
  std::unordered_map<std::string, std::size_t> byName;

  void add(Column c) {
    auto it = byName.find(c.info.name());
    if (it != byName.end()) {
      columns[it->second] = std::move(c);
    } else {
      byName.emplace(c.info.name(), columns.size());
      columns.push_back(std::move(c));
    }
  }
  // SQLite matches column names without regard to ASCII case: a file's "Name" is the column of a
  // property "name". The exact name is looked up first.
  const Column* find(std::string_view name) const {
    if (auto it = byName.find(std::string(name)); it != byName.end()) return &columns[it->second];
    for (const Column& c : columns)
      if (ns::ascii::equalsIgnoringCase(c.info.name(), name)) return &c;
    return nullptr;
  }
};

bool isRoot(const ns::Class* cls);
Schema columnsOf(const ns::Class& cls);

ns::Id getProperty(const ns::Object& object, const ns::Property& p, const ns::Class& owner);
bool bindObject(sqlite3_stmt* st, const ns::Object& object, const Schema& schema, const char* archiveLog,
                std::vector<ns::Id>& held);

// Numbers are immutable: a query boxes each small integer once and hands the same number to every
// row's setter.
class SmallNumbers {
 public:
  ns::Id integer(long long v) {
    if (v < kLow || v > kHigh) return ns::Number::withLongLong(v);
    auto& slot = longs_[static_cast<std::size_t>(v - kLow)];
    if (!slot) slot = ns::Number::withLongLong(v);
    return slot;
  }
  ns::Id small(int v) {
    if (v < kLow || v > kHigh) return ns::Number::withInt(v);
    auto& slot = ints_[static_cast<std::size_t>(v - kLow)];
    if (!slot) slot = ns::Number::withInt(v);
    return slot;
  }

 private:
  static constexpr int kLow = -1, kHigh = 255;
  std::array<ns::Id, kHigh - kLow + 1> longs_, ints_;
};

void readColumn(sqlite3_stmt* st, int i, ns::Object& row, const Column& c, SmallNumbers& numbers, bool ownSetter);

// A result column that names a column of the queried class. `ownSetter`: the column is a property
// of a row of exactly the queried class, set through its own setter (decided once per query).
struct Cell {
  int index = 0;
  const Column* column = nullptr;
  bool ownSetter = false;
};

bool isValueClassName(const std::string& name);

// How to make a row object: the class and, for each settable sub-model property (inherited ones
// included), how to make its value.
struct NewPlan {
  const ns::Class* cls = nullptr;
  std::vector<const ns::Property*> properties;
  std::vector<const ns::Class*> owners;
  std::vector<NewPlan> children;
};

NewPlan buildNewPlan(const ns::Class* cls, std::vector<const ns::Class*>& stack);
ns::Id instantiate(const NewPlan& plan);

}  // namespace tvk_sqlite

// ---- Inner operations, on the shared connection ---------------------------------------------------
// Connection, version upgrade and damaged files in sqlite_open.cpp; statements and the operations
// that run them in sqlite_access.cpp.

struct TVK_StoreAccess {
  static TVK_ModelSqlite& store() { return TVK_ModelSqlite::shareInstance(); }
  static std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(store().dsema); }
  static sqlite3* db() { return store().db; }
  static void noteDamage() { store().damaged = true; }

  static void closeConnection();
  static bool openConnection(const std::string& path, bool create);
  static bool execSql(std::string_view sql, const Values& values = {});
  static bool begin();
  static bool commit();
  static bool insertObjects(const ns::Class& cls, const std::vector<ns::Id>& objects);
  static std::optional<std::vector<ns::Id>> startSqlQuery(const ns::Class& cls, std::string_view sql,
                                                          const Values& values);
  static bool updateTableFieldWithModel(const ns::Class& cls, const std::string& newVersion,
                                        const std::string& localModelName);
  static int probe();
  static int quickCheck();
  static bool setAside(const std::string& path, const std::string& reason);
  static std::optional<std::vector<std::string>> storedColumns(const ns::Class& cls);
  static void copyKeptRows(const ns::Class& cls, const std::string& path);
  static std::size_t copyReadableRows(const ns::Class& cls, const std::string& from);
  static bool openStoreFile(const std::string& path);
  static bool finish(const ns::Class& cls);
  static bool openTable(const ns::Class& cls);
  static bool hasFile(const ns::Class& cls);
  static std::vector<ns::Id> queryModel(const ns::Class& cls, std::string_view where, std::string_view order,
                                        std::string_view limit, const Values& values);
  static std::vector<ns::Id> queryRows(const ns::Class& cls, std::string_view sql, const Values& values);
  static std::string rewriteDots(std::string_view text);
  static bool execOnClass(const ns::Class& cls, const std::string& sql, const Values& values);
  static bool updateModel(const ns::Object& object, std::string_view where, const Values& values);
  static bool updateOnce(const ns::Object& object, std::string_view where, const Values& values, bool& damaged);
  static ns::Id queryFunc(const ns::Class& cls, std::string_view func, std::string_view condition,
                          const Values& values);
};
