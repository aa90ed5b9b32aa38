// The local model store: files, schema, operations and the version upgrade.
#include "store/TVK_ModelSqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string.h>  // strverscmp
#include <system_error>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "QuivKeychain.h"
#include "crypto/crypto.h"
#include "dispatch/queues.h"
#include "foundation/ascii.h"
#include "foundation/file_manager.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"
#include "sqlite_internal.h"
#include "store_archive.h"

namespace fs = std::filesystem;
using namespace tvk_sqlite;

namespace {

constexpr const char* kDefaultMainKey = "_id";
constexpr int kBusyTimeoutMs = 5000;

// Log texts.
constexpr const char* kLogExecFailed = "执行失败->";
constexpr const char* kLogInsertFailed = "Sorry存储数据失败,建议检查模型类属性类型是否符合规范";
constexpr const char* kLogInsertArchive = "insert 异常 Array/Dictionary类型元素未实现NSCoding协议归档失败";
constexpr const char* kLogUpdateArchive = "update 操作异常 Array/Dictionary 元素没实现NSCoding协议归档失败";
constexpr const char* kLogQueryFailed = "Sorry查询语句异常,建议检查查询条件Sql语句语法是否正确";
constexpr const char* kLogSqlEmpty = "sql 查询语句不能为空";
constexpr const char* kLogFuncEmpty = "发现错误 Sqlite Func 不能为空";
constexpr const char* kLogFuncFailed = "Sorry 查询失败, 建议检查sqlite 函数书写格式是否正确！";
constexpr const char* kLogUpdateFailed = "更新失败";
constexpr const char* kLogRemoved = "已经删除了数据库 ->";

// ---- Log hook -----------------------------------------------------------------------------------

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
TVK_ModelSqlite::LogHandler& logHandler() {
  static TVK_ModelSqlite::LogHandler h;
  return h;
}

// ---- Small helpers ------------------------------------------------------------------------------

std::string quoteLiteral(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

// A store file that is not a database is kept for the user under a new name,
// "<name>.corrupt-<YYYYMMDD-HHMMSS>" (with "-<n>" added when that is taken), together with its
// journal files, so that a new file can take its place. The new name, or nothing when the file
// could not be moved.
std::optional<std::string> moveAside(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  const std::string base = path + ".corrupt-" + stamp;
  std::error_code ec;
  std::string aside = base;
  for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) {
    if (n > 1000) return std::nullopt;
    aside = base + "-" + std::to_string(n);
  }
  fs::rename(path, aside, ec);
  if (ec) return std::nullopt;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (fs::symlink_status(companion, ec).type() == fs::file_type::not_found) continue;
    fs::rename(companion, aside + suffix, ec);
    if (ec) fs::remove(companion, ec);  // a journal must not be played into the new file
  }
  return aside;
}

const ns::Property* settableProperty(const ns::Class& cls, std::string_view name) {
  const ns::Property* p = cls.findProperty(name);
  return p && !p->readOnly && p->set ? p : nullptr;
}

}  // namespace

// ---- Inner operations, on the shared connection ---------------------------------------------------

struct TVK_StoreAccess {
  static TVK_ModelSqlite& store() { return TVK_ModelSqlite::shareInstance(); }
  static std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(store().dsema); }
  static sqlite3* db() { return store().db; }
  static void noteDamage() { store().damaged = true; }

  static void closeConnection() {
    auto& s = store();
    if (s.db) {
      sqlite3_close_v2(s.db);
      s.db = nullptr;
    }
    s.dbPath.clear();
  }

  static bool openConnection(const std::string& path, bool create) {
    closeConnection();
    sqlite3* handle = nullptr;
    // The connection is only used under the store's lock: SQLite's own per-call mutex is not needed.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (create) {
      // A new store file is the user's alone; SQLite gives its journals the same mode. An empty
      // file is an empty database to SQLite.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(handle);
      return false;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    store().db = handle;
    store().dbPath = path;
    store().damaged = false;
    return true;
  }

  // One statement with bound values, stepped to its end.
  static bool execSql(std::string_view sql, const Values& values = {}) {
    Stmt st(prepareSingle(db(), sql));
    bool ok = st && bindValues(st.s, 1, values, static_cast<int>(values.size()));
    if (ok) {
      int rc;
      while ((rc = stepStatement(st.s)) == SQLITE_ROW) {
      }
      ok = rc == SQLITE_DONE;
    }
    if (!ok) TVK_ModelSqlite::log(std::string(kLogExecFailed) + std::string(sql));
    return ok;
  }

  static bool begin() { return execSql("BEGIN IMMEDIATE TRANSACTION"); }

  // Commits; when the commit fails (or the transaction is already gone), rolls back.
  static bool commit() {
    if (sqlite3_get_autocommit(db())) return false;
    if (execSql("COMMIT")) return true;
    if (!sqlite3_get_autocommit(db())) execSql("ROLLBACK");
    return false;
  }

  // Inserts the objects of one class in one transaction; stops at the first failure and commits
  // the rows before it.
  static bool insertObjects(const ns::Class& cls, const std::vector<ns::Id>& objects) {
    Schema schema = columnsOf(cls);
    std::string sql = "INSERT INTO " + quoteIdentifier(TVK_ModelSqlite::getTableName(cls)) + " (";
    std::string marks;
    for (const Column& c : schema.columns) {
      sql += quoteIdentifier(c.info.name()) + ",";
      marks += "?,";
    }
    if (schema.columns.empty()) return false;
    sql.pop_back();
    marks.pop_back();
    sql += ") VALUES (" + marks + ")";
    if (!begin()) return false;
    bool result = true;
    std::vector<ns::Id> held;  // what the statement reads in place; outlives it
    Stmt st(prepareSingle(db(), sql));
    if (!st) {
      TVK_ModelSqlite::log(kLogInsertFailed);
      result = false;
    } else {
      for (const ns::Id& object : objects) {
        bool ok = object && &object->objectClass() == &cls &&
                  bindObject(st.s, *object, schema, kLogInsertArchive, held) && stepStatement(st.s) == SQLITE_DONE;
        sqlite3_reset(st.s);  // every parameter is bound again for the next object
        if (!ok) {
          TVK_ModelSqlite::log(kLogInsertFailed);
          result = false;
          break;
        }
      }
    }
    st.reset();
    if (!commit()) result = false;
    return result;
  }

  // Rows of a SELECT as new objects of the class; nothing when the text is refused or fails.
  static std::optional<std::vector<ns::Id>> startSqlQuery(const ns::Class& cls, std::string_view sql,
                                                          const Values& values) {
    Schema schema = columnsOf(cls);
    Stmt st(prepareSingle(db(), sql));
    if (!st || !sqlite3_stmt_readonly(st.s) || !bindValues(st.s, 1, values, static_cast<int>(values.size()))) {
      TVK_ModelSqlite::log(kLogQueryFailed);
      return std::nullopt;
    }
    // The result columns that name a column of the class, each planned for a row of exactly the
    // queried class.
    const int columnCount = sqlite3_column_count(st.s);
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(std::max(columnCount, 0)));
    for (int i = 1; i < columnCount; ++i) {
      const char* name = sqlite3_column_name(st.s, i);
      const Column* c = name ? schema.find(name) : nullptr;
      if (c) cells.push_back({i, c, c->path.size() == 1 && cls.isSubclassOf(*c->owners[0])});
    }
    std::vector<const ns::Class*> stack{&cls};
    const NewPlan plan = buildNewPlan(&cls, stack);
    const ns::Property* keyProperty = settableProperty(cls, TVK_ModelSqlite::getMainKeyWithClass(cls));
    const ns::Property* tvkIdProperty = settableProperty(cls, kTvkId);

    std::vector<ns::Id> rows;
    SmallNumbers numbers;
    int rc;
    while ((rc = stepStatement(st.s)) == SQLITE_ROW) {
      ns::Id row = instantiate(plan);
      if (!row) break;
      if (keyProperty || tvkIdProperty) {
        const long long id = sqlite3_column_int64(st.s, 0);
        ns::Id key;  // boxed only for a property without a direct path that takes it
        for (const ns::Property* p : {keyProperty, tvkIdProperty}) {
          if (!p || (p->setInteger && p->setInteger(*row, id))) continue;
          if (!key) key = ns::Number::withLongLong(id);
          p->set(*row, key);
        }
      }
      const bool exactClass = &row->objectClass() == &cls;
      for (const Cell& cell : cells)
        readColumn(st.s, cell.index, *row, *cell.column, numbers, exactClass && cell.ownSetter);
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      TVK_ModelSqlite::log(kLogQueryFailed);
      return std::nullopt;
    }
    return rows;
  }

  // Brings the class's file (an older version's) to the current version: new columns are added in
  // place and the file renamed; when columns were removed the rows are copied into a new file.
  // True when the open may go on; false leaves the old file as it was and fails the operation.
  static bool updateTableFieldWithModel(const ns::Class& cls, const std::string& newVersion,
                                        const std::string& localModelName) {
    const std::string folder = TVK_ModelSqlite::databaseCacheDirectory(&cls);
    const std::string oldPath = folder + localModelName;
    const std::string newPath = folder + cls.name() + "_v" + newVersion + ".sqlite";
    const std::string table = TVK_ModelSqlite::getTableName(cls);

    if (!openConnection(oldPath, false)) return true;  // unreadable: left as it is
    TVK_ModelSqlite::decryptionSqlite(cls);
    const std::vector<std::string> stored = TVK_ModelSqlite::getModelFieldNameWithClass(cls);
    if (stored.empty()) {  // no table of this class in it: left as it is
      closeConnection();
      return true;
    }
    const Schema current = columnsOf(cls);
    const std::string mainKey = TVK_ModelSqlite::getMainKeyWithClass(cls);
    bool removed = false;
    for (const std::string& name : stored)
      if (name != mainKey && !current.find(name)) removed = true;

    if (!removed) {
      // Only additions: new columns in place, then the file takes the new version's name.
      std::vector<const Column*> added;
      for (const Column& c : current.columns)
        if (std::find(stored.begin(), stored.end(), c.info.name()) == stored.end()) added.push_back(&c);
      bool ok = true;
      if (!added.empty()) {
        ok = begin();
        if (ok) {
          for (const Column* c : added)
            execSql("ALTER TABLE " + quoteIdentifier(table) + " ADD " + quoteIdentifier(c->info.name()) + " " +
                    TVK_ModelSqlite::databaseFieldTypeWithType(c->info.type()));
          ok = commit();
        }
      }
      closeConnection();
      if (!ok) return false;
      std::error_code ec;
      fs::rename(oldPath, newPath, ec);
      return !ec;
    }

    // A removal: the rows are copied into a new file built under a temporary name; only when it
    // is committed does it take the new version's name, and only then is the old file removed.
    auto& s = store();
    s.check_update = false;
    auto rows = startSqlQuery(cls, "SELECT * FROM " + quoteIdentifier(table), {});
    closeConnection();
    if (!rows) {
      s.check_update = true;
      return false;
    }
    const std::string tempPath = folder + "." + cls.name() + "_v" + newVersion + ".sqlite.upgrade";
    removeWithCompanions(tempPath);
    bool ok = openConnection(tempPath, true);
    if (ok) {
      TVK_ModelSqlite::decryptionSqlite(cls);
      ok = TVK_ModelSqlite::createTable(cls) && (rows->empty() || insertObjects(cls, *rows));
    }
    closeConnection();
    s.check_update = true;
    std::error_code ec;
    if (ok) fs::rename(tempPath, newPath, ec);
    if (!ok || ec) {
      removeWithCompanions(tempPath);
      return false;
    }
    removeWithCompanions(oldPath);
    return true;
  }

  // Reads the schema of the open file: SQLITE_NOTADB or SQLITE_CORRUPT when it is not a sound
  // database. Preparing a statement on a new connection reads the file's header and every row of
  // its schema table, which is what is to be checked; the statement itself need not run.
  static int probe() {
    Stmt st(prepareSingle(db(), "SELECT count(*) FROM sqlite_master"));
    if (!st) return sqlite3_extended_errcode(db()) & 0xFF;
    return SQLITE_OK;
  }

  // Reads every page of the open file once ("PRAGMA quick_check"): SQLITE_CORRUPT when a table's
  // pages, the autoincrement counters or the free pages are damaged, which the schema does not
  // show and a statement meets only when it reaches the page (an insert may well succeed first,
  // into a file whose rows can no longer be listed). Another code (SQLITE_BUSY) leaves it unknown.
  static int quickCheck() {
    Stmt st(prepareSingle(db(), "PRAGMA quick_check"));
    if (!st) return isDamageCode(sqlite3_errcode(db())) ? SQLITE_CORRUPT : sqlite3_errcode(db());
    const int rc = stepStatement(st.s);
    if (rc != SQLITE_ROW) return isDamageCode(rc) ? SQLITE_CORRUPT : rc;
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    return verdict && std::string_view(verdict) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
  }

  // Keeps a damaged store file (closed) for the user beside a new one and says so in the log; false
  // when it could not be moved.
  static bool setAside(const std::string& path, const std::string& reason) {
    store().checkedFiles.erase(path);
    auto aside = moveAside(path);
    if (!aside) {
      TVK_ModelSqlite::log("The store file " + path + " " + reason +
                           " and could not be moved aside; nothing can be stored until it is removed");
      return false;
    }
    TVK_ModelSqlite::log("The store file " + path + " " + reason + "; it was kept as " + *aside +
                         " and a new, empty store file was started");
    return true;
  }

  // Opens (and creates) the store file at `path`. A file that is not a database, or (at its first
  // open in this process) fails the quick check, is moved aside and a new one started in its place.
  static bool openStoreFile(const std::string& path) {
    std::string reason;
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
      reason = "is not a regular file";  // a FIFO would block the first read for good
    } else {
      if (!openConnection(path, true)) return false;
      int rc = probe();
      auto& checked = store().checkedFiles;
      if (rc == SQLITE_OK && !checked.count(path)) {
        rc = quickCheck();
        if (rc == SQLITE_OK) checked.insert(path);
      }
      if (rc != SQLITE_NOTADB && rc != SQLITE_CORRUPT) return true;
      closeConnection();
      reason = rc == SQLITE_NOTADB ? "is not a database" : "is damaged";
    }
    if (!setAside(path, reason)) return false;
    return openConnection(path, true);
  }

  // Ends an operation on the class's file: closes it and, when a statement found the file
  // damaged, keeps it aside and starts a new file as the open does. True when that happened: what
  // the operation read or wrote went to the damaged file.
  static bool finish(const ns::Class& cls) {
    auto& s = store();
    const bool damaged = s.damaged;
    const std::string path = s.dbPath;
    closeConnection();
    s.damaged = false;
    if (!damaged || path.empty()) return false;
    if (setAside(path, "is damaged") && openTable(cls)) closeConnection();
    return true;
  }

  // Opens (and creates) the class's file and table, upgrading an older version first.
  static bool openTable(const ns::Class& cls) {
    const std::string folder = TVK_ModelSqlite::autoHandleOldSqlite(cls);
    std::string version = kDefaultVersion;
    if (auto v = hookString(cls, "tvk_SqliteVersion")) {
      version = *v;
      auto& s = store();
      if (s.check_update) {
        if (auto found = TVK_ModelSqlite::localNameWithModel(cls)) {
          if (versionOfName(*found, cls.name()) != version && !updateTableFieldWithModel(cls, version, *found)) {
            s.check_update = true;
            return false;
          }
        }
      }
      s.check_update = true;
    }
    const std::string path = folder + cls.name() + "_v" + version + ".sqlite";
    if (!openStoreFile(path)) return false;
    TVK_ModelSqlite::decryptionSqlite(cls);
    if (TVK_ModelSqlite::createTable(cls)) return true;
    // A file whose schema reads well may still be damaged where the table is made.
    const bool damaged = store().damaged;
    closeConnection();
    if (!damaged || !setAside(path, "is damaged") || !openStoreFile(path)) return false;
    TVK_ModelSqlite::decryptionSqlite(cls);
    if (TVK_ModelSqlite::createTable(cls)) return true;
    closeConnection();
    return false;
  }

  static bool hasFile(const ns::Class& cls) { return TVK_ModelSqlite::localNameWithModel(cls).has_value(); }

  static std::vector<ns::Id> queryModel(const ns::Class& cls, std::string_view where, std::string_view order,
                                        std::string_view limit, const Values& values) {
    auto guard = lock();
    if (!hasFile(cls)) return {};
    if (!openTable(cls)) return {};
    std::string sql = "SELECT * FROM " + quoteIdentifier(TVK_ModelSqlite::getTableName(cls));
    if (!where.empty()) sql += " WHERE " + TVK_ModelSqlite::handleWhere(where);
    if (!order.empty()) sql += " ORDER " + rewriteDots(order);
    if (!limit.empty()) sql += " LIMIT " + rewriteDots(limit);
    auto rows = startSqlQuery(cls, sql, values);
    if (finish(cls)) return {};
    return rows ? std::move(*rows) : std::vector<ns::Id>{};
  }

  // Order and limit texts: every "." outside quoted text becomes "$".
  static std::string rewriteDots(std::string_view text) {
    std::string out;
    char quote = 0;
    for (char c : text) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"' || c == '`') {
        quote = c;
      } else if (c == '.') {
        c = '$';
      }
      out += c;
    }
    return out;
  }

  static bool execOnClass(const ns::Class& cls, const std::string& sql, const Values& values) {
    if (!hasFile(cls)) return false;
    if (!openTable(cls)) return false;
    bool ok = execSql(sql, values);
    if (finish(cls)) ok = false;
    return ok;
  }

  static bool updateModel(const ns::Object& object, std::string_view where, const Values& values) {
    const ns::Class& cls = object.objectClass();
    if (!hasFile(cls)) return false;
    if (!openTable(cls)) return false;
    Schema schema = columnsOf(cls);
    std::string sql = "UPDATE " + quoteIdentifier(TVK_ModelSqlite::getTableName(cls)) + " SET ";
    for (const Column& c : schema.columns) sql += quoteIdentifier(c.info.name()) + " = ?,";
    sql.pop_back();
    if (!where.empty()) sql += " WHERE " + TVK_ModelSqlite::handleWhere(where);
    const int columnCount = static_cast<int>(schema.columns.size());
    bool ok;
    std::vector<ns::Id> held;  // what the statement reads in place; outlives it
    {
      Stmt st(prepareSingle(db(), sql));
      ok = st && bindValues(st.s, columnCount + 1, values, columnCount + static_cast<int>(values.size())) &&
           bindObject(st.s, object, schema, kLogUpdateArchive, held) && stepStatement(st.s) == SQLITE_DONE;
    }
    if (!ok) TVK_ModelSqlite::log(kLogUpdateFailed);
    if (finish(cls)) ok = false;
    return ok;
  }

  static ns::Id queryFunc(const ns::Class& cls, std::string_view func, std::string_view condition,
                          const Values& values) {
    auto guard = lock();
    if (!hasFile(cls)) return nullptr;
    if (func.empty()) {
      TVK_ModelSqlite::log(kLogFuncEmpty);
      return nullptr;
    }
    if (!openTable(cls)) return ns::Array::create();
    std::string sql = "SELECT " + std::string(func) + " FROM " + quoteIdentifier(TVK_ModelSqlite::getTableName(cls)) +
                      " " + TVK_ModelSqlite::handleWhere(condition);
    std::vector<ns::Ref<ns::MutableArray>> groups;
    bool ok;
    {
      Stmt st(prepareSingle(db(), sql));
      ok = st && sqlite3_stmt_readonly(st.s) && bindValues(st.s, 1, values, static_cast<int>(values.size()));
      if (ok) {
        const int n = sqlite3_column_count(st.s);
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        int rc;
        while ((rc = stepStatement(st.s)) == SQLITE_ROW) {
          for (int i = 0; i < n; ++i) {
            ns::Id v;
            switch (sqlite3_column_type(st.s, i)) {
              case SQLITE_INTEGER:
                v = ns::Number::withLongLong(sqlite3_column_int64(st.s, i));
                break;
              case SQLITE_FLOAT:
                v = ns::Number::withDouble(sqlite3_column_double(st.s, i));
                break;
              case SQLITE_TEXT:
                if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i)))
                  v = ns::String::create(std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st.s, i))));
                break;
              case SQLITE_BLOB:
                if (const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.s, i)))
                  v = ns::Data::create(std::vector<std::uint8_t>(b, b + sqlite3_column_bytes(st.s, i)));
                break;
              default:
                break;
            }
            if (!v) continue;
            auto& g = groups[static_cast<std::size_t>(i)];
            if (!g) g = ns::MutableArray::create();
            g->addObject(std::move(v));
          }
        }
        ok = rc == SQLITE_DONE;
      }
    }
    if (finish(cls)) ok = false;
    if (!ok) {
      TVK_ModelSqlite::log(kLogFuncFailed);
      return nullptr;
    }
    std::vector<ns::Id> kept;
    for (auto& g : groups)
      if (g) kept.push_back(g);
    if (kept.empty()) return nullptr;
    if (kept.size() == 1) {
      auto g = ns::cast<ns::Array>(kept[0]);
      return g->count() < 2 ? g->objectAtIndex(0) : kept[0];
    }
    return ns::Array::create(std::move(kept));
  }
};

namespace tvk_sqlite {

int noteResult(int rc) {
  if (isDamageCode(rc)) TVK_StoreAccess::noteDamage();
  return rc;
}

}  // namespace tvk_sqlite

// ---- Shared instance and log ----------------------------------------------------------------------

TVK_ModelSqlite& TVK_ModelSqlite::shareInstance() {
  static TVK_ModelSqlite* instance = new TVK_ModelSqlite;  // lives for the whole process
  return *instance;
}

bool TVK_ModelSqlite::checkUpdate() const {
  std::lock_guard guard(const_cast<std::recursive_mutex&>(dsema));
  return check_update;
}

void TVK_ModelSqlite::setLogHandler(LogHandler handler) {
  std::lock_guard guard(logMutex());
  logHandler() = std::move(handler);
}

void TVK_ModelSqlite::log(std::string_view text) {
  std::string line = "TVK_ModelSqlite:[" + std::string(text) + "]";
  LogHandler handler;
  {
    std::lock_guard guard(logMutex());
    handler = logHandler();
  }
  if (handler) handler(line);
  else ns::systemLog(line);
}

// ---- Files and names ------------------------------------------------------------------------------

ns::Id TVK_ModelSqlite::exceSelector(std::string_view selector, const ns::Class& modelClass) {
  const ns::ClassMethod* m = modelClass.classMethod(selector);
  if (!m) return nullptr;
  try {
    return (*m)(modelClass, {});
  } catch (...) {
    return nullptr;
  }
}

std::string TVK_ModelSqlite::databaseCacheDirectory(const ns::Class* modelClass) {
  if (modelClass)
    if (auto folder = hookString(*modelClass, "tvk_SqlitePath")) return *folder;
  // The Linux place of the user's Library/Caches: $XDG_CACHE_HOME, else ~/.cache.
  auto caches = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::caches);
  std::string base = caches.empty() ? ns::homeDirectory() + "/.cache" : caches.front();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/TVKSqlite/";
}

void TVK_ModelSqlite::createFloder(const std::string& path) {
  if (ns::FileManager::defaultManager().fileExistsAtPath(path)) return;
  ns::FileManager::defaultManager().createDirectoryAtPath(path, true, 0700);
}

std::optional<std::string> TVK_ModelSqlite::commonLocalPathWithModel(const ns::Class& modelClass, bool isPath) {
  const std::string folder = databaseCacheDirectory(&modelClass);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  const std::string className = modelClass.name();
  std::string found;
  const std::string currentName = className + "_v" + sqliteVersion(modelClass) + ".sqlite";
  if (fs::is_regular_file(folder + currentName, ec)) {
    found = currentName;
  } else {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code typeError;
      if (!it->is_regular_file(typeError) || !versionOfName(name, className)) continue;
      if (found.empty() || strverscmp(name.c_str(), found.c_str()) > 0) found = name;
    }
  }
  if (found.empty()) return std::nullopt;
  return isPath ? folder + found : found;
}

std::optional<std::string> TVK_ModelSqlite::localNameWithModel(const ns::Class& modelClass) {
  return commonLocalPathWithModel(modelClass, false);
}

std::optional<std::string> TVK_ModelSqlite::localPathWithModel(const ns::Class& modelClass) {
  return commonLocalPathWithModel(modelClass, true);
}

std::optional<std::string> TVK_ModelSqlite::versionWithModel(const ns::Class& modelClass) {
  auto name = localNameWithModel(modelClass);
  if (!name) return std::nullopt;
  return versionOfName(*name, modelClass.name());
}

std::optional<std::string> TVK_ModelSqlite::getSqlitePath(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_OtherSqlitePath");
}

std::string TVK_ModelSqlite::autoHandleOldSqlite(const ns::Class& modelClass) {
  const std::string folder = databaseCacheDirectory(&modelClass);
  createFloder(folder);
  if (auto seed = getSqlitePath(modelClass)) {
    const std::string target = folder + modelClass.name() + "_v" + sqliteVersion(modelClass) + ".sqlite";
    std::error_code ec;
    if (fs::exists(*seed, ec) && !fs::exists(target, ec)) {
      // Copied under a temporary name first, so the target is never a half-copied file.
      const std::string temp = target + ".seed";
      fs::remove(temp, ec);
      ec.clear();
      if (fs::copy_file(*seed, temp, ec) && !ec) {
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::rename(temp, target, ec);
      }
      if (ec) fs::remove(temp, ec);
    }
  }
  return folder;
}

std::string TVK_ModelSqlite::getTableName(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_TableName").value_or(modelClass.name());
}

std::string TVK_ModelSqlite::getMainKeyWithClass(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_SqliteMainkey").value_or(kDefaultMainKey);
}

std::string TVK_ModelSqlite::sqliteVersion(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_SqliteVersion").value_or(kDefaultVersion);
}

// ---- Schema ----------------------------------------------------------------------------------------

std::uint64_t TVK_ModelSqlite::parserFieldTypeWithAttr(std::string_view attributes) {
  std::string_view first = attributes.substr(0, attributes.find(','));
  if (first.size() < 2) return TVK_FieldString;
  switch (first[1]) {
    case 'c':
    case 'C':
      return TVK_FieldChar;
    case 'B':
      return TVK_FieldBool;
    case 'i':
    case 'l':
    case 'q':
    case 's':
    case 'I':
    case 'L':
    case 'Q':
    case 'S':
      return TVK_FieldInteger;
    case 'd':
    case 'D':
      return TVK_FieldDouble;
    case 'f':
      return TVK_FieldFloat;
    default:
      return TVK_FieldString;
  }
}

std::string TVK_ModelSqlite::databaseFieldTypeWithType(std::uint64_t type) {
  switch (type) {
    case TVK_FieldString:
      return "TEXT";
    case TVK_FieldInteger:
    case TVK_FieldBool:
      return "INTERGER";
    case TVK_FieldDouble:
    case TVK_FieldFloat:
    case TVK_FieldNumber:
    case TVK_FieldDate:
      return "DOUBLE";
    case TVK_FieldChar:
      return "NVARCHAR";
    default:
      return "BLOB";
  }
}

TVK_FieldList TVK_ModelSqlite::parserModelObjectFieldsWithModelClass(const ns::Class& modelClass) {
  TVK_FieldList fields;
  for (Column& c : columnsOf(modelClass).columns) fields.push_back(std::move(c.info));
  return fields;
}

bool TVK_ModelSqlite::createTable(const ns::Class& modelClass) {
  auto guard = TVK_StoreAccess::lock();
  if (!TVK_StoreAccess::db()) return false;
  const Schema schema = columnsOf(modelClass);
  if (schema.columns.empty()) return false;
  // A table of that name already in the file (as its schema was last read): nothing to create, and
  // no statement to run for it. Anything else (no such table, a view, a schema that cannot be read)
  // goes to the statement.
  const std::string table = getTableName(modelClass);
  if (table.find('\0') == std::string::npos &&
      noteResult(sqlite3_table_column_metadata(TVK_StoreAccess::db(), "main", table.c_str(), nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr)) == SQLITE_OK)
    return true;
  std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(table) + " (" +
                    quoteIdentifier(getMainKeyWithClass(modelClass)) + " INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,";
  for (const Column& c : schema.columns) {
    sql += quoteIdentifier(c.info.name()) + " " + databaseFieldTypeWithType(c.info.type()) + " DEFAULT ";
    switch (c.info.type()) {
      case TVK_FieldInteger:
      case TVK_FieldBool:
        sql += "0,";
        break;
      case TVK_FieldDouble:
      case TVK_FieldFloat:
      case TVK_FieldNumber:
      case TVK_FieldDate:
        sql += "0.0,";
        break;
      default:
        sql += "NULL,";
        break;
    }
  }
  sql.pop_back();
  sql += ")";
  return TVK_StoreAccess::execSql(sql);
}

std::vector<std::string> TVK_ModelSqlite::getModelFieldNameWithClass(const ns::Class& modelClass) {
  auto guard = TVK_StoreAccess::lock();
  std::vector<std::string> names;
  Stmt st(prepareSingle(TVK_StoreAccess::db(), "pragma table_info (" + quoteLiteral(getTableName(modelClass)) + ")"));
  if (!st) return names;
  while (stepStatement(st.s) == SQLITE_ROW) {
    if (sqlite3_column_count(st.s) < 2) continue;
    if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1))) names.emplace_back(t);
  }
  return names;
}

long long TVK_ModelSqlite::getModelMaxIdWithClass(const ns::Class& modelClass) {
  auto guard = TVK_StoreAccess::lock();
  Stmt st(prepareSingle(TVK_StoreAccess::db(), "SELECT MAX(" + quoteIdentifier(getMainKeyWithClass(modelClass)) +
                                                   ") AS MAXVALUE FROM " + quoteIdentifier(getTableName(modelClass))));
  if (!st) return 0;
  long long maxId = 0;
  while (stepStatement(st.s) == SQLITE_ROW) maxId = sqlite3_column_int64(st.s, 0);
  return maxId;
}

// ---- Sub-models --------------------------------------------------------------------------------------

bool TVK_ModelSqlite::isSubModelWithClass(const ns::Class* cls) {
  if (!cls) return false;
  return !isValueClassName(cls->name());
}

ns::Id TVK_ModelSqlite::autoNewSubmodelWithClass(const ns::Class* cls) {
  if (!cls) return nullptr;
  std::vector<const ns::Class*> stack{cls};
  return instantiate(buildNewPlan(cls, stack));
}

namespace {

void scanSubModels(const ns::Class& cls, const ns::Object* object, ns::MutableDictionary& out) {
  std::vector<const ns::Class*> chain;
  for (const ns::Class* c = &cls; !isRoot(c); c = c->superclass()) chain.insert(chain.begin(), c);
  for (const ns::Class* c : chain) {
    for (const ns::Property& p : c->properties()) {
      if (!p.isObject() || p.className.empty()) continue;
      if (!TVK_ModelSqlite::isSubModelWithClass(ns::Class::named(p.className))) continue;
      if (!object) {
        out.setObject(ns::str(p.className), p.name);
      } else if (ns::Id v = getProperty(*object, p, *c)) {
        out.setObject(v, p.name);
      }
    }
  }
}

}  // namespace

ns::Ref<ns::Dictionary> TVK_ModelSqlite::scanSubModelClass(const ns::Class& cls) {
  auto out = ns::MutableDictionary::create();
  scanSubModels(cls, nullptr, *out);
  return out;
}

ns::Ref<ns::Dictionary> TVK_ModelSqlite::scanSubModelObject(const ns::Object& object) {
  auto out = ns::MutableDictionary::create();
  scanSubModels(object.objectClass(), &object, *out);
  return out;
}

// ---- Passphrase ----------------------------------------------------------------------------------------

bool TVK_ModelSqlite::setKey(std::string_view key) { return setKeyWithData(*ns::Data::fromString(key)); }
bool TVK_ModelSqlite::rekey(std::string_view key) { return rekeyWithData(*ns::Data::fromString(key)); }
bool TVK_ModelSqlite::setKeyWithData(const ns::Data&) { return false; }
bool TVK_ModelSqlite::rekeyWithData(const ns::Data&) { return false; }
void TVK_ModelSqlite::decryptionSqlite(const ns::Class&) {}

std::string TVK_ModelSqlite::md5(std::string_view text) {
  if (text.empty()) return std::string();
  return crypto::hex(crypto::md5(text));
}

namespace {

// Passphrases are keychain items of this service; the account is the MD5 of the class name, the
// key under which earlier versions kept them in the user defaults.
constexpr const char* kPassphraseService = "TVK_ModelSqlite";

// Moves a passphrase an earlier version wrote into the user defaults to the keychain, and removes
// it from the defaults once the keychain holds it. The passphrase, or nothing when there was none.
std::optional<std::string> movePassphraseFromDefaults(const std::string& account) {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  if (!defaults.objectForKey(account)) return std::nullopt;
  auto data = defaults.dataForKey(account);
  if (!data) return std::nullopt;
  if (QuivKeychain::setPasswordData(data, kPassphraseService, account)) {
    defaults.removeObjectForKey(account);
    defaults.synchronize();
  }
  return std::string(data->view());
}

}  // namespace

std::optional<std::string> TVK_ModelSqlite::pswWithModel(const ns::Class* modelClass) {
  if (!modelClass) return std::nullopt;
  const std::string account = md5(modelClass->name());
  if (auto data = QuivKeychain::passwordDataForService(kPassphraseService, account))
    return std::string(data->view());
  return movePassphraseFromDefaults(account);
}

void TVK_ModelSqlite::saveModel(const ns::Class& modelClass, std::string_view psw) {
  if (psw.empty()) return;
  std::string account = md5(modelClass.name());
  std::string className = modelClass.name();
  auto data = ns::Data::fromString(psw);
  dispatch::globalQueue().async([account, className, data] {
    if (!QuivKeychain::setPasswordData(data, kPassphraseService, account)) {
      log("The database passphrase of " + className + " could not be kept in the keychain");
      return;
    }
    // One an earlier version left in the settings file goes now.
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    if (defaults.objectForKey(account)) {
      defaults.removeObjectForKey(account);
      defaults.synchronize();
    }
  });
}

// ---- Insert ---------------------------------------------------------------------------------------------

bool TVK_ModelSqlite::insert(const ns::Id& model) {
  if (!model) return false;
  return inserts({model});
}

bool TVK_ModelSqlite::inserts(const std::vector<ns::Id>& models) {
  if (models.empty()) return true;
  if (!models.front()) return false;
  auto guard = TVK_StoreAccess::lock();
  const ns::Class& cls = models.front()->objectClass();
  if (!TVK_StoreAccess::openTable(cls)) return false;
  bool ok = TVK_StoreAccess::insertObjects(cls, models);
  if (TVK_StoreAccess::finish(cls)) {
    // The file was damaged and has been set aside: the objects go into the new file.
    ok = TVK_StoreAccess::openTable(cls) && TVK_StoreAccess::insertObjects(cls, models);
    if (TVK_StoreAccess::finish(cls)) ok = false;
  }
  return ok;
}

// ---- Query ----------------------------------------------------------------------------------------------

std::vector<ns::Id> TVK_ModelSqlite::query(const ns::Class& c) { return TVK_StoreAccess::queryModel(c, {}, {}, {}, {}); }
std::vector<ns::Id> TVK_ModelSqlite::queryWhere(const ns::Class& c, std::string_view where) {
  return TVK_StoreAccess::queryModel(c, where, {}, {}, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhere(const ns::Class& c, std::string_view where, const Values& values) {
  return TVK_StoreAccess::queryModel(c, where, {}, {}, values);
}
std::vector<ns::Id> TVK_ModelSqlite::queryOrder(const ns::Class& c, std::string_view order) {
  return TVK_StoreAccess::queryModel(c, {}, order, {}, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryLimit(const ns::Class& c, std::string_view limit) {
  return TVK_StoreAccess::queryModel(c, {}, {}, limit, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhereOrder(const ns::Class& c, std::string_view where,
                                                     std::string_view order) {
  return TVK_StoreAccess::queryModel(c, where, order, {}, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhereOrder(const ns::Class& c, std::string_view where, std::string_view order,
                                                     const Values& values) {
  return TVK_StoreAccess::queryModel(c, where, order, {}, values);
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhereLimit(const ns::Class& c, std::string_view where,
                                                     std::string_view limit) {
  return TVK_StoreAccess::queryModel(c, where, {}, limit, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhereLimit(const ns::Class& c, std::string_view where, std::string_view limit,
                                                     const Values& values) {
  return TVK_StoreAccess::queryModel(c, where, {}, limit, values);
}
std::vector<ns::Id> TVK_ModelSqlite::queryOrderLimit(const ns::Class& c, std::string_view order,
                                                     std::string_view limit) {
  return TVK_StoreAccess::queryModel(c, {}, order, limit, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhereOrderLimit(const ns::Class& c, std::string_view where,
                                                          std::string_view order, std::string_view limit) {
  return TVK_StoreAccess::queryModel(c, where, order, limit, {});
}
std::vector<ns::Id> TVK_ModelSqlite::queryWhereOrderLimit(const ns::Class& c, std::string_view where,
                                                          std::string_view order, std::string_view limit,
                                                          const Values& values) {
  return TVK_StoreAccess::queryModel(c, where, order, limit, values);
}

std::vector<ns::Id> TVK_ModelSqlite::querySql(const ns::Class& c, std::string_view sql) { return querySql(c, sql, {}); }

std::vector<ns::Id> TVK_ModelSqlite::querySql(const ns::Class& c, std::string_view sql, const Values& values) {
  if (sql.empty()) {
    log(kLogSqlEmpty);
    return {};
  }
  auto guard = TVK_StoreAccess::lock();
  if (!TVK_StoreAccess::hasFile(c)) return {};
  if (!TVK_StoreAccess::openTable(c)) return {};
  auto rows = TVK_StoreAccess::startSqlQuery(c, sql, values);
  if (TVK_StoreAccess::finish(c)) return {};
  return rows ? std::move(*rows) : std::vector<ns::Id>{};
}

std::uint64_t TVK_ModelSqlite::count(const ns::Class& c) {
  auto n = ns::cast<ns::Number>(queryFunc(c, "count(*)"));
  return n ? n->unsignedLongLongValue() : 0;
}

std::uint64_t TVK_ModelSqlite::count(const ns::Class& c, std::string_view where, const Values& values) {
  std::string condition = where.empty() ? std::string() : "WHERE " + std::string(where);
  auto n = ns::cast<ns::Number>(queryFuncCondition(c, "count(*)", condition, values));
  return n ? n->unsignedLongLongValue() : 0;
}

ns::Id TVK_ModelSqlite::queryFunc(const ns::Class& c, std::string_view func) {
  return TVK_StoreAccess::queryFunc(c, func, {}, {});
}

ns::Id TVK_ModelSqlite::queryFuncCondition(const ns::Class& c, std::string_view func, std::string_view condition) {
  return TVK_StoreAccess::queryFunc(c, func, condition, {});
}

ns::Id TVK_ModelSqlite::queryFuncCondition(const ns::Class& c, std::string_view func, std::string_view condition,
                                           const Values& values) {
  return TVK_StoreAccess::queryFunc(c, func, condition, values);
}

// ---- Update ---------------------------------------------------------------------------------------------

bool TVK_ModelSqlite::updateWhere(const ns::Id& model, std::string_view where) { return updateWhere(model, where, {}); }

bool TVK_ModelSqlite::updateWhere(const ns::Id& model, std::string_view where, const Values& values) {
  if (!model) return false;
  auto guard = TVK_StoreAccess::lock();
  return TVK_StoreAccess::updateModel(*model, where, values);
}

bool TVK_ModelSqlite::updateValueWhere(const ns::Class& c, std::string_view set, std::string_view where) {
  return updateValueWhere(c, set, where, {});
}

bool TVK_ModelSqlite::updateValueWhere(const ns::Class& c, std::string_view set, std::string_view where,
                                       const Values& values) {
  auto guard = TVK_StoreAccess::lock();
  if (set.empty()) return false;
  std::string sql = "UPDATE " + quoteIdentifier(getTableName(c)) + " SET " + std::string(set);
  if (!where.empty()) sql += " WHERE " + handleWhere(where);
  return TVK_StoreAccess::execOnClass(c, sql, values);
}

// ---- Delete ---------------------------------------------------------------------------------------------

bool TVK_ModelSqlite::deleteWhere(const ns::Class& c, std::string_view where) { return deleteWhere(c, where, {}); }

bool TVK_ModelSqlite::deleteWhere(const ns::Class& c, std::string_view where, const Values& values) {
  auto guard = TVK_StoreAccess::lock();
  std::string sql = "DELETE FROM " + quoteIdentifier(getTableName(c));
  if (!where.empty()) sql += " WHERE " + handleWhere(where);
  return TVK_StoreAccess::execOnClass(c, sql, values);
}

bool TVK_ModelSqlite::clear(const ns::Class& c) { return deleteWhere(c, {}); }

void TVK_ModelSqlite::removeModel(const ns::Class& c) {
  auto guard = TVK_StoreAccess::lock();
  if (auto path = localPathWithModel(c)) removeWithCompanions(*path);
}

void TVK_ModelSqlite::removeAllModel() {
  auto guard = TVK_StoreAccess::lock();
  const std::string folder = databaseCacheDirectory(nullptr);
  std::error_code ec;
  std::vector<std::string> paths;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != ".DS_Store") paths.push_back(it->path().string());
  for (const std::string& path : paths) {
    std::error_code removeError;
    fs::remove_all(path, removeError);
    log(kLogRemoved + path);
  }
}

void TVK_ModelSqlite::close() {
  auto guard = TVK_StoreAccess::lock();
  TVK_StoreAccess::closeConnection();
}
