// Opening a class's store file: the connection, the upgrade of an older version's file, and the
// check of each file, a damaged one being kept aside for the user and a new one started.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <limits>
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
                       " and a new store file was started");
  // Its rows that can still be read go into the new file once the class's table is made there.
  struct stat st {};
  if (::lstat(aside->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {  // a FIFO would block the read for good
    store().keptFor = path;
    store().keptFrom = *aside;
  }
  return true;
}

// After the class's table was made in the new file at `path` (open): copies into it what can be read
// of the file just set aside in its place, if any.
void TVK_StoreAccess::copyKeptRows(const ns::Class& cls, const std::string& path) {
  auto& s = store();
  if (s.keptFor != path) return;
  const std::string from = s.keptFrom;
  s.keptFor.clear();
  s.keptFrom.clear();
  const std::size_t copied = copyReadableRows(cls, from);
  TVK_ModelSqlite::log(copied ? std::to_string(copied) + " rows that could still be read in " + from +
                                    " were copied into " + path
                              : "no row could be read in " + from);
}

namespace {

// A read-only connection on a file kept aside, apart from the shared one: what it meets there says
// nothing about the new file.
struct KeptFile {
  sqlite3* db = nullptr;
  explicit KeptFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      db = nullptr;
    }
  }
  ~KeptFile() { sqlite3_close_v2(db); }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
};

constexpr long long kFirstKey = std::numeric_limits<long long>::min();
constexpr long long kLastKey = std::numeric_limits<long long>::max();

// The next key from which rows of the table can be read again, after a damaged page met while
// reading from `from` on: the smallest key above `from` at which a look-up reaches a sound page
// (found by doubling the step, then halving the gap). Nothing when no look-up above `from` does.
std::optional<long long> nextReadableKey(sqlite3* db, const std::string& table, long long from) {
  sqlite3_stmt* raw = nullptr;
  const std::string sql = "SELECT rowid FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::nullopt;
  }
  Stmt st(raw);
  auto readable = [&](long long key) {
    sqlite3_reset(st.s);
    sqlite3_bind_int64(st.s, 1, key);
    const int rc = sqlite3_step(st.s);
    sqlite3_reset(st.s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  };
  long long failed = from;
  long long found = 0;
  for (unsigned __int128 step = 1;; step *= 2) {
    const __int128 next = static_cast<__int128>(failed) + static_cast<__int128>(step);
    const long long key = next > kLastKey ? kLastKey : static_cast<long long>(next);
    if (readable(key)) {
      found = key;
      break;
    }
    if (key == kLastKey) return std::nullopt;
    failed = key;
  }
  while (static_cast<__int128>(found) - failed > 1) {
    const long long middle = static_cast<long long>(failed + (static_cast<__int128>(found) - failed) / 2);
    (readable(middle) ? found : failed) = middle;
  }
  return found;
}

}  // namespace

// Copies the rows of the class's table that can be read in the file `from` into the same table of
// the open file, keys included, in key order: a damaged page ends a read, and reading goes on from
// the first key past it that can be reached. The number of rows copied.
std::size_t TVK_StoreAccess::copyReadableRows(const ns::Class& cls, const std::string& from) {
  KeptFile kept(from);
  if (!kept.db) return 0;
  const std::string table = quoteIdentifier(TVK_ModelSqlite::getTableName(cls));
  sqlite3_stmt* raw = nullptr;
  const std::string select = "SELECT rowid, * FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid";
  if (sqlite3_prepare_v2(kept.db, select.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return 0;  // no such table, or the schema itself cannot be read
  }
  Stmt read(raw);
  // The columns both tables have, by name.
  const std::optional<std::vector<std::string>> present = storedColumns(cls);
  if (!present) return 0;
  std::vector<int> sources;
  std::string names, marks;
  for (int i = 1; i < sqlite3_column_count(read.s); ++i) {
    const char* name = sqlite3_column_name(read.s, i);
    if (!name || std::none_of(present->begin(), present->end(),
                              [&](const std::string& p) { return ns::ascii::equalsIgnoringCase(p, name); }))
      continue;
    sources.push_back(i);
    names += quoteIdentifier(name) + ",";
    marks += "?,";
  }
  if (sources.empty()) return 0;
  names.pop_back();
  marks.pop_back();
  Stmt write(prepareSingle(db(), "INSERT OR IGNORE INTO " + table + " (" + names + ") VALUES (" + marks + ")"));
  if (!write || !begin()) return 0;

  std::size_t copied = 0;
  long long next = kFirstKey;
  // Each damaged page met costs one search for the next key; a file damaged everywhere ends it.
  for (int skips = 0; skips < 10000; ++skips) {
    sqlite3_reset(read.s);
    sqlite3_bind_int64(read.s, 1, next);
    int rc = SQLITE_DONE;
    bool last = false;
    while (!last && (rc = sqlite3_step(read.s)) == SQLITE_ROW) {
      const long long key = sqlite3_column_int64(read.s, 0);
      for (std::size_t k = 0; k < sources.size(); ++k)
        sqlite3_bind_value(write.s, static_cast<int>(k) + 1, sqlite3_column_value(read.s, sources[k]));
      if (stepStatement(write.s) == SQLITE_DONE && sqlite3_changes(db()) > 0) ++copied;
      sqlite3_reset(write.s);
      last = key == kLastKey;
      if (key >= next) next = last ? kLastKey : key + 1;
    }
    sqlite3_reset(read.s);
    if (last || rc == SQLITE_DONE || !isDamageCode(rc)) break;
    const std::optional<long long> resume = nextReadableKey(kept.db, table, next);
    if (!resume || *resume <= next) break;
    next = *resume;
  }
  write.reset();
  if (!commit()) return 0;
  return copied;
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
  if (!TVK_ModelSqlite::createTable(cls)) {
    // A file whose schema reads well may still be damaged where the table is made.
    const bool damaged = store().damaged;
    closeConnection();
    if (!damaged || !setAside(path, "is damaged") || !openStoreFile(path)) return false;
    TVK_ModelSqlite::decryptionSqlite(cls);
    if (!TVK_ModelSqlite::createTable(cls)) {
      closeConnection();
      return false;
    }
  }
  copyKeptRows(cls, path);
  return true;
}
