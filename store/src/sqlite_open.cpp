// Opening a class's store file: the connection, the upgrade of an older version's file, and the
// check of each file, a damaged one being kept aside for the user and a new one started.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/file_manager.h"
#include "sqlite_internal.h"

namespace fs = std::filesystem;
using namespace tvk_sqlite;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// A store file that is not a database is kept for the user under a new name,
// "<name>.corrupt-<YYYYMMDD-HHMMSS>" (with "-<n>" added when that is taken), together with its
// journal files, so that a new file can take its place. The new name, or nothing when the file
// could not be moved.
std::optional<std::string> moveAside(const std::string& path) {
  auto aside = ns::moveAsideAsCorrupt(path);
  if (!aside) return std::nullopt;
  std::error_code ec;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (fs::symlink_status(companion, ec).type() == fs::file_type::not_found) continue;
    fs::rename(companion, *aside + suffix, ec);
    if (ec) fs::remove(companion, ec);  // a journal must not be played into the new file
  }
  return aside;
}

}  // namespace

// ---- Inner operations, on the shared connection ---------------------------------------------------

void TVK_StoreAccess::closeConnection() {
  auto& s = store();
  if (s.db) {
    sqlite3_close_v2(s.db);
    s.db = nullptr;
  }
  s.dbPath.clear();
}

bool TVK_StoreAccess::openConnection(const std::string& path, bool create) {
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

// Brings the class's file (an older version's) to the current version: new columns are added in
// place and the file renamed; when columns were removed the rows are copied into a new file.
// True when the open may go on; false leaves the old file as it was and fails the operation.
bool TVK_StoreAccess::updateTableFieldWithModel(const ns::Class& cls, const std::string& newVersion,
                                                const std::string& localModelName) {
  const std::string folder = TVK_ModelSqlite::databaseCacheDirectory(&cls);
  const std::string oldPath = folder + localModelName;
  const std::string newPath = folder + cls.name() + "_v" + newVersion + ".sqlite";
  const std::string table = TVK_ModelSqlite::getTableName(cls);

  // A file that is no database, or is damaged, is left as it is, and a new file of the current
  // version is started beside it. Any other failure to read it (another program holding it locked
  // past the wait, a file that cannot be opened) fails the open: the old file keeps its name and its
  // rows until an upgrade can read it.
  auto unreadable = [&](const std::string& why) {
    TVK_ModelSqlite::log("the store file " + oldPath + " could not be read for the upgrade to version " + newVersion +
                         " (" + why + "); it is kept as it was");
    return false;
  };
  if (!openConnection(oldPath, false)) return unreadable("it cannot be opened");
  const int rc = probe();
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    closeConnection();
    return true;
  }
  if (rc != SQLITE_OK) {
    const std::string why = sqlite3_errstr(rc);
    closeConnection();
    return unreadable(why);
  }
  TVK_ModelSqlite::decryptionSqlite(cls);
  std::optional<std::vector<std::string>> columns = storedColumns(cls);
  if (!columns) {
    const int code = sqlite3_errcode(db()) & 0xFF;
    const std::string why = sqlite3_errmsg(db());
    closeConnection();
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return true;
    return unreadable(why);
  }
  const std::vector<std::string>& stored = *columns;
  if (stored.empty()) {
    // No table of this class in it: the file takes the new version's name, and the open makes the
    // table there, beside whatever else the file holds.
    closeConnection();
    std::error_code ec;
    fs::rename(oldPath, newPath, ec);
    return !ec;
  }
  const Schema current = columnsOf(cls);
  const std::string mainKey = TVK_ModelSqlite::getMainKeyWithClass(cls);
  bool removed = false;
  // Column names compare as SQLite compares them, without regard to ASCII case.
  for (const std::string& name : stored)
    if (!ns::ascii::equalsIgnoringCase(name, mainKey) && !current.find(name)) removed = true;

  if (!removed) {
    // Only additions: new columns in place, then the file takes the new version's name.
    std::vector<const Column*> added;
    for (const Column& c : current.columns)
      if (std::none_of(stored.begin(), stored.end(),
                       [&](const std::string& s) { return ns::ascii::equalsIgnoringCase(s, c.info.name()); }))
        added.push_back(&c);
    // All columns or none: a column that cannot be added (the name is a view's, say) rolls the
    // others back, and the file keeps its old name until an upgrade succeeds.
    bool ok = true;
    if (!added.empty()) {
      ok = begin();
      for (std::size_t i = 0; ok && i < added.size(); ++i)
        ok = execSql("ALTER TABLE " + quoteIdentifier(table) + " ADD " + quoteIdentifier(added[i]->info.name()) + " " +
                     TVK_ModelSqlite::databaseFieldTypeWithType(added[i]->info.type()));
      if (ok) {
        ok = commit();
      } else if (!sqlite3_get_autocommit(db())) {
        execSql("ROLLBACK");
      }
    }
    closeConnection();
    if (!ok) {
      TVK_ModelSqlite::log("the store file " + oldPath + " could not be brought to version " + newVersion +
                           "; it is kept as it was");
      return false;
    }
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

// The column names of the class's table in the open file, in table order (none when it has no such
// table); nothing when they cannot be read.
std::optional<std::vector<std::string>> TVK_StoreAccess::storedColumns(const ns::Class& cls) {
  Stmt st(prepareSingle(db(), "SELECT name FROM pragma_table_info(?1)"));
  if (!st) return std::nullopt;
  const std::string table = TVK_ModelSqlite::getTableName(cls);
  if (sqlite3_bind_text(st.s, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return std::nullopt;
  std::vector<std::string> names;
  int rc;
  while ((rc = stepStatement(st.s)) == SQLITE_ROW)
    if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0))) names.emplace_back(t);
  if (rc != SQLITE_DONE) return std::nullopt;
  return names;
}

// Reads the schema of the open file: SQLITE_NOTADB or SQLITE_CORRUPT when it is not a sound
// database. Preparing a statement on a new connection reads the file's header and every row of
// its schema table, which is what is to be checked; the statement itself need not run.
int TVK_StoreAccess::probe() {
  Stmt st(prepareSingle(db(), "SELECT count(*) FROM sqlite_master"));
  if (!st) return sqlite3_extended_errcode(db()) & 0xFF;
  return SQLITE_OK;
}

// Reads every page of the open file once ("PRAGMA quick_check"): SQLITE_CORRUPT when a table's
// pages, the autoincrement counters or the free pages are damaged, which the schema does not
// show and a statement meets only when it reaches the page (an insert may well succeed first,
// into a file whose rows can no longer be listed). Another code (SQLITE_BUSY) leaves it unknown.
int TVK_StoreAccess::quickCheck() {
  Stmt st(prepareSingle(db(), "PRAGMA quick_check"));
  if (!st) return isDamageCode(sqlite3_errcode(db())) ? SQLITE_CORRUPT : sqlite3_errcode(db());
  const int rc = stepStatement(st.s);
  if (rc != SQLITE_ROW) return isDamageCode(rc) ? SQLITE_CORRUPT : rc;
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
  return verdict && std::string_view(verdict) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
}

// Keeps a damaged store file (closed) for the user beside a new one and says so in the log; false
// when it could not be moved.
bool TVK_StoreAccess::setAside(const std::string& path, const std::string& reason) {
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
bool TVK_StoreAccess::openStoreFile(const std::string& path) {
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
bool TVK_StoreAccess::finish(const ns::Class& cls) {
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
bool TVK_StoreAccess::openTable(const ns::Class& cls) {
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
