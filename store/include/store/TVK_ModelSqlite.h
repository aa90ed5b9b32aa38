// The local model store: one SQLite file per record class, one table whose columns come from the
// class's declared properties, and class-level insert, query, update and delete.
//
// Every public operation takes the store's lock, opens the class's file (creating file and table on
// the first insert), works, closes the file and releases the lock, so the store may be called from
// any thread. Failures are never thrown: they come back as false, an empty result, 0 or nullptr,
// plus one line through the log hook.
//
// Files live in "$XDG_DATA_HOME/<application id>/TVKSqlite/" (or "$HOME/.local/share/..."; a store
// that earlier versions kept in "$XDG_CACHE_HOME/TVKSqlite/" is moved there once), named
// "<folder><ClassName>_v<version>.sqlite", created with mode 0600. The first open of a file in a
// process checks the whole file (SQLite's quick check). A file found damaged or not to be a
// database, at that open or by any later statement, is renamed
// "<name>.corrupt-<YYYYMMDD-HHMMSS>" (kept for the user, with a log line saying so) and a new file
// takes its place, holding every row of the class's table that can still be read from the kept
// one (with its key); the operation that met the damage is made again in the new file. A record
// class may answer these
// class methods (looked up by selector in its class-method table; a nil or empty answer counts as
// none):
//   tvk_SqlitePath       folder of the class's file (ending with "/")
//   tvk_OtherSqlitePath  a ready file copied in when the class's file does not exist yet
//   tvk_SqliteVersion    version in the file name; turns on the column upgrade
//   tvk_TableName        table name (default: the class name)
//   tvk_SqliteMainkey    key column (default: "_id")
//   tvk_IgnorePropertys  array of property names that get no column
// A property named "tvkId" never gets a column; each row read sets it to the row's key.
//
// User text belongs in bound values: every where-taking operation has a form with a vector of
// values for the "?" parameters of its clause ("name = ? AND type = ?"). Clause texts given without
// values must hold no parameter, and every statement is prepared singly: text after the first
// statement is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/object.h"
#include "foundation/values.h"
#include "store/TVK_PropertyInfo.h"

struct sqlite3;

// Column name → descriptor, superclass columns first, then declaration order. The key column is
// not part of it.
using TVK_FieldList = std::vector<TVK_PropertyInfo>;

class TVK_ModelSqlite {
 public:
  // Values for the "?" parameters of a clause, in order: String (text), Number (integer or
  // double), Data (blob), Date (seconds since 1970), nullptr or Null (NULL).
  using Values = std::vector<ns::Id>;

  // ---- The shared instance ----------------------------------------------------------------------
  static TVK_ModelSqlite& shareInstance();

  // ---- Logging ----------------------------------------------------------------------------------
  // Writes "TVK_ModelSqlite:[<text>]" to the system log (the store's category).
  static void log(std::string_view text);

  // ---- Files and names --------------------------------------------------------------------------
  // Calls a class method hook when the class answers it; nullptr otherwise.
  static ns::Id exceSelector(std::string_view selector, const ns::Class& modelClass);
  // The hook tvk_SqlitePath, else the default folder (ends with "/"): "TVKSqlite/" in the
  // application's data folder ($XDG_DATA_HOME, else ~/.local/share, then the application's
  // identifier), where cache cleaners and backups treat the user's actions as the data they are.
  // While a store that earlier versions kept in the caches folder ($XDG_CACHE_HOME/TVKSqlite/)
  // has not been moved yet, that one.
  static std::string databaseCacheDirectory(const ns::Class* modelClass);
  // Moves a store from the caches folder into the data folder, once (at start, before the store is
  // used): the folder is renamed on the same file system; across file systems, or when the folder
  // or a file in it is a symbolic link, what is there (what a link leads to) is copied under a
  // temporary name, flushed and renamed into place, and only then are the old files and the links
  // removed (what a link led to is left as it was). A file that cannot be copied puts nothing in
  // place. When the data folder already exists, a file of the old folder that it lacks is copied
  // in (a store file with its journals); a store file there that holds no rows while the old one
  // holds some gives way to the old one; one that holds rows is kept, and so is the old one.
  // Interrupted at any point, the old store stays whole and in use, and the next call finishes the
  // move. Every step is logged. False (logged) when the store stays in the caches folder for now.
  static bool moveStoreFromCachesFolder();
  static void createFloder(const std::string& path);
  // The class's store file in its folder: the name (or with isPath the folder and the name).
  // Only names of the exact form "<ClassName>_v<version>.sqlite" count; the file of the class's
  // current version is preferred, else the highest other version.
  static std::optional<std::string> commonLocalPathWithModel(const ns::Class& modelClass, bool isPath);
  static std::optional<std::string> localNameWithModel(const ns::Class& modelClass);
  static std::optional<std::string> localPathWithModel(const ns::Class& modelClass);
  // The version of the class's found store file ("1.0" of "HLActionModel_v1.0.sqlite").
  static std::optional<std::string> versionWithModel(const ns::Class& modelClass);
  // The hook tvk_OtherSqlitePath, or nothing.
  static std::optional<std::string> getSqlitePath(const ns::Class& modelClass);
  // Makes sure the folder exists and copies the seed file in; returns the folder.
  static std::string autoHandleOldSqlite(const ns::Class& modelClass);
  static std::string getTableName(const ns::Class& modelClass);
  static std::string getMainKeyWithClass(const ns::Class& modelClass);
  // The version in the class's file name: the hook tvk_SqliteVersion, else "1.0".
  static std::string sqliteVersion(const ns::Class& modelClass);

  // ---- Schema -----------------------------------------------------------------------------------
  // Code of an attribute text without a quoted class name (scalars and untyped objects).
  static std::uint64_t parserFieldTypeWithAttr(std::string_view attributes);
  static std::string databaseFieldTypeWithType(std::uint64_t type);
  static TVK_FieldList parserModelObjectFieldsWithModelClass(const ns::Class& modelClass);
  // Inside an operation: creates the class's table on the open connection. False without columns
  // or without a connection.
  static bool createTable(const ns::Class& modelClass);
  // Inside an operation: the stored column names ("pragma table_info"), key included; empty
  // without a connection.
  static std::vector<std::string> getModelFieldNameWithClass(const ns::Class& modelClass);
  // Inside an operation: the largest key; 0 without a connection.
  static long long getModelMaxIdWithClass(const ns::Class& modelClass);

  // ---- Sub-models -------------------------------------------------------------------------------
  static bool isSubModelWithClass(const ns::Class* cls);
  // A new instance with its sub-model properties filled by new instances, recursively.
  static ns::Id autoNewSubmodelWithClass(const ns::Class* cls);
  // Property name → class name of every sub-model property, superclasses first.
  static ns::Ref<ns::Dictionary> scanSubModelClass(const ns::Class& cls);
  // Property name → current value of every non-nil sub-model property, superclasses first.
  static ns::Ref<ns::Dictionary> scanSubModelObject(const ns::Object& object);

  // ---- Passphrase (the SQLite in use has no encryption: these change nothing) ---------------------
  static bool setKey(std::string_view key);
  static bool rekey(std::string_view key);
  static bool setKeyWithData(const ns::Data& key);
  static bool rekeyWithData(const ns::Data& key);
  static void decryptionSqlite(const ns::Class& modelClass);
  // 32 lower-case hexadecimal digits of the MD5 of the UTF-8 text; an empty text comes back as is.
  static std::string md5(std::string_view text);
  // The class's passphrase, kept in the keychain (service "TVK_ModelSqlite", account the MD5 of the
  // class name). One that an earlier version left in the user defaults under that MD5 is moved into
  // the keychain and removed from the defaults.
  static std::optional<std::string> pswWithModel(const ns::Class* modelClass);
  // Keeps a non-empty passphrase in the keychain, never in the user defaults (written on a
  // background queue).
  static void saveModel(const ns::Class& modelClass, std::string_view psw);

  // ---- Insert -----------------------------------------------------------------------------------
  static bool insert(const ns::Id& model);
  // Objects of one class, in one transaction; stops at the first failure (the rows before it stay).
  static bool inserts(const std::vector<ns::Id>& models);

  // ---- Query ------------------------------------------------------------------------------------
  // Every stored row, in store order, each as a new object of the class. The "where" texts may use
  // key paths of sub-models ("car.name"), rewritten to their columns ("car$name"); quoted literals
  // are left alone. Order texts follow "ORDER " ("by name desc"), limit texts follow "LIMIT ".
  static std::vector<ns::Id> query(const ns::Class& modelClass);
  static std::vector<ns::Id> queryWhere(const ns::Class& modelClass, std::string_view where);
  static std::vector<ns::Id> queryWhere(const ns::Class& modelClass, std::string_view where, const Values& values);
  static std::vector<ns::Id> queryOrder(const ns::Class& modelClass, std::string_view order);
  static std::vector<ns::Id> queryLimit(const ns::Class& modelClass, std::string_view limit);
  static std::vector<ns::Id> queryWhereOrder(const ns::Class& modelClass, std::string_view where,
                                             std::string_view order);
  static std::vector<ns::Id> queryWhereOrder(const ns::Class& modelClass, std::string_view where,
                                             std::string_view order, const Values& values);
  static std::vector<ns::Id> queryWhereLimit(const ns::Class& modelClass, std::string_view where,
                                             std::string_view limit);
  static std::vector<ns::Id> queryWhereLimit(const ns::Class& modelClass, std::string_view where,
                                             std::string_view limit, const Values& values);
  static std::vector<ns::Id> queryOrderLimit(const ns::Class& modelClass, std::string_view order,
                                             std::string_view limit);
  static std::vector<ns::Id> queryWhereOrderLimit(const ns::Class& modelClass, std::string_view where,
                                                  std::string_view order, std::string_view limit);
  static std::vector<ns::Id> queryWhereOrderLimit(const ns::Class& modelClass, std::string_view where,
                                                  std::string_view order, std::string_view limit, const Values& values);
  // A whole SELECT text, run unchanged; result column 0 is taken as the key.
  static std::vector<ns::Id> querySql(const ns::Class& modelClass, std::string_view sql);
  static std::vector<ns::Id> querySql(const ns::Class& modelClass, std::string_view sql, const Values& values);

  static std::uint64_t count(const ns::Class& modelClass);
  // Rows matching a where text with bound values.
  static std::uint64_t count(const ns::Class& modelClass, std::string_view where, const Values& values);
  // "SELECT <func> FROM <table> <condition>": nil without rows; one column gives its single value
  // (or the array of its values over several rows); several columns give one array per column.
  static ns::Id queryFunc(const ns::Class& modelClass, std::string_view func);
  static ns::Id queryFuncCondition(const ns::Class& modelClass, std::string_view func, std::string_view condition);
  static ns::Id queryFuncCondition(const ns::Class& modelClass, std::string_view func, std::string_view condition,
                                   const Values& values);

  // ---- Update -----------------------------------------------------------------------------------
  // Every column of the rows matching the where text gets the object's value (every row when the
  // where text is empty).
  static bool updateWhere(const ns::Id& model, std::string_view where);
  static bool updateWhere(const ns::Id& model, std::string_view where, const Values& values);
  // "UPDATE <table> SET <set> WHERE <where>"; the values fill the parameters of both texts in order.
  static bool updateValueWhere(const ns::Class& modelClass, std::string_view set, std::string_view where);
  static bool updateValueWhere(const ns::Class& modelClass, std::string_view set, std::string_view where,
                               const Values& values);

  // ---- Delete -----------------------------------------------------------------------------------
  static bool deleteWhere(const ns::Class& modelClass, std::string_view where);
  static bool deleteWhere(const ns::Class& modelClass, std::string_view where, const Values& values);
  static bool clear(const ns::Class& modelClass);
  // Deletes the class's store file (and its journal).
  static void removeModel(const ns::Class& modelClass);
  // Deletes every entry of the default folder.
  static void removeAllModel();
  // Closes the shared connection when one is open.
  static void close();

  // ---- Clause texts -----------------------------------------------------------------------------
  // Outside quoted literals, a word holding "." whose parts do not begin with a digit becomes its
  // column name ("car.name" → "car$name"); numbers ("1.5") and quoted text stay as they are.
  static std::string handleWhere(std::string_view where);
  // True when the whole text scans as an integer.
  static bool isNumber(std::string_view text);

  // The shared state; reached through shareInstance().
  bool checkUpdate() const;

 private:
  TVK_ModelSqlite() = default;
  friend struct TVK_StoreAccess;

  // The store's lock ("dsema"): held by every public operation for its whole run. Recursive, so
  // that close() can take it and inner steps may assert it.
  std::recursive_mutex dsema;
  bool check_update = true;  // guarded by dsema
  sqlite3* db = nullptr;     // the one connection, guarded by dsema
  // Guarded by dsema: the file of the open connection; whether a statement on it found the file
  // damaged; the files already checked whole in this process.
  std::string dbPath;
  bool damaged = false;
  std::unordered_set<std::string> checkedFiles;
  // Guarded by dsema: a file just set aside (`keptFrom`) whose readable rows are still to be copied
  // into the new file at `keptFor`, once its table is made.
  std::string keptFor, keptFrom;
};
