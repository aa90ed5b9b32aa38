// The local model store's public operations: the shared instance and its log, files and names,
// insert, query, update and delete.
#include "store/TVK_ModelSqlite.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string.h>  // strverscmp
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/file_manager.h"
#include "foundation/log.h"
#include "sqlite_internal.h"

namespace fs = std::filesystem;
using namespace tvk_sqlite;

namespace {

// Main key column used when the model class gives no tvk_SqliteMainkey hook.
constexpr const char* kDefaultMainKey = "_id";

// Log texts.
constexpr const char* kLogSqlEmpty = "sql 查询语句不能为空";
constexpr const char* kLogRemoved = "已经删除了数据库 ->";

}  // namespace

// ---- Shared instance and log ----------------------------------------------------------------------

TVK_ModelSqlite& TVK_ModelSqlite::shareInstance() {
  // A function-local static is built on the first call, and C++ makes that first initialization
  // run only once, even across threads.
  static TVK_ModelSqlite* instance = new TVK_ModelSqlite;  // lives for the whole process
  return *instance;
}

bool TVK_ModelSqlite::checkUpdate() const {
  // The const_cast is needed because the method is const and dsema is not mutable. The recursive
  // mutex lets a thread that already holds dsema call this.
  std::lock_guard guard(const_cast<std::recursive_mutex&>(dsema));
  return check_update;
}

void TVK_ModelSqlite::log(std::string_view text) {
  ns::log::write(ns::log::Category::Store, ns::log::Level::Info, "TVK_ModelSqlite:[" + std::string(text) + "]");
}

// ---- Files and names ------------------------------------------------------------------------------

ns::Id TVK_ModelSqlite::exceSelector(std::string_view selector, const ns::Class& modelClass) {
  // Returns null both when the class has no such class method and when calling it throws, so
  // callers cannot tell the two cases apart.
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
  const std::string data = dataStoreFolder(), caches = cachesStoreFolder();
  // A store not moved yet is used where it is (either folder may be a link to one).
  if (!leadsToFolder(data) && leadsToFolder(caches)) return caches + "/";
  return data + "/";
}

void TVK_ModelSqlite::createFloder(const std::string& path) {
  // Anything already at the path, even a file, stops creation.
  if (ns::FileManager::defaultManager().fileExistsAtPath(path)) return;
  ns::FileManager::defaultManager().createDirectoryAtPath(path, true, 0700);
}

std::optional<std::string> TVK_ModelSqlite::commonLocalPathWithModel(const ns::Class& modelClass, bool isPath) {
  const std::string folder = databaseCacheDirectory(&modelClass);
  std::error_code ec;
  // A missing folder, or one that cannot be checked, means no store file.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  const std::string className = modelClass.name();
  std::string found;
  const std::string currentName = className + "_v" + sqliteVersion(modelClass) + ".sqlite";
  // The file for the current version wins when it exists. Otherwise the scan below picks the
  // highest version present.
  if (fs::is_regular_file(folder + currentName, ec)) {
    found = currentName;
  } else {
    // An iteration error ends the scan quietly with whatever has been found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code typeError;
      // Entries whose type cannot be read, and names that versionOfName rejects for this class,
      // are skipped.
      if (!it->is_regular_file(typeError) || !versionOfName(name, className)) continue;
      // strverscmp compares digit runs as numbers. "User_v1.10.sqlite" therefore beats
      // "User_v1.9.sqlite", where a plain string comparison would not.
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
  // The version is parsed from the chosen file name, so it may differ from sqliteVersion when an
  // older file was picked.
  return versionOfName(*name, modelClass.name());
}

std::optional<std::string> TVK_ModelSqlite::getSqlitePath(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_OtherSqlitePath");
}

// Ensures the folder exists and, when tvk_OtherSqlitePath names an existing file, seeds the
// current-version database from it. An existing target is never overwritten. The folder is
// returned whether or not the copy succeeds.
std::string TVK_ModelSqlite::autoHandleOldSqlite(const ns::Class& modelClass) {
  const std::string folder = databaseCacheDirectory(&modelClass);
  createFloder(folder);
  if (auto seed = getSqlitePath(modelClass)) {
    const std::string target = folder + modelClass.name() + "_v" + sqliteVersion(modelClass) + ".sqlite";
    std::error_code ec;
    if (fs::exists(*seed, ec) && !fs::exists(target, ec)) {
      // Copied under a temporary name first, so the target is never a half-copied file.
      const std::string temp = target + ".seed";
      // A leftover temp file from an earlier failed run is removed first, because copy_file with
      // default options fails if the destination exists. Its error is cleared so the copy check
      // starts clean.
      fs::remove(temp, ec);
      ec.clear();
      if (fs::copy_file(*seed, temp, ec) && !ec) {
        // Gives the owner read and write access, so a read-only seed file does not leave a
        // read-only database.
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::rename(temp, target, ec);
      }
      // After any failure in copy, permissions or rename, only the temp file is removed. The
      // target stays absent, so a later call retries.
      if (ec) fs::remove(temp, ec);
    }
  }
  return folder;
}

std::string TVK_ModelSqlite::getTableName(const ns::Class& modelClass) {
  // These three getters return the class hook when present, otherwise the class name, "_id" or
  // kDefaultVersion.
  return hookString(modelClass, "tvk_TableName").value_or(modelClass.name());
}

std::string TVK_ModelSqlite::getMainKeyWithClass(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_SqliteMainkey").value_or(kDefaultMainKey);
}

std::string TVK_ModelSqlite::sqliteVersion(const ns::Class& modelClass) {
  return hookString(modelClass, "tvk_SqliteVersion").value_or(kDefaultVersion);
}

// ---- Insert ---------------------------------------------------------------------------------------------

bool TVK_ModelSqlite::insert(const ns::Id& model) {
  // A null model fails at once; otherwise it goes through the batch path as a one-element batch.
  if (!model) return false;
  return inserts({model});
}

bool TVK_ModelSqlite::inserts(const std::vector<ns::Id>& models) {
  // An empty batch succeeds without touching the store. Only the first model is null-checked, and
  // its class is used for the whole batch.
  if (models.empty()) return true;
  if (!models.front()) return false;
  auto guard = TVK_StoreAccess::lock();
  const ns::Class& cls = models.front()->objectClass();
  if (!TVK_StoreAccess::openTable(cls)) return false;
  bool ok = TVK_StoreAccess::insertObjects(cls, models);
  // The lock is held across both attempts. A second damage report makes the call fail rather than
  // retry again.
  if (TVK_StoreAccess::finish(cls)) {
    // The file was damaged and has been set aside: the objects go into the new file.
    ok = TVK_StoreAccess::openTable(cls) && TVK_StoreAccess::insertObjects(cls, models);
    if (TVK_StoreAccess::finish(cls)) ok = false;
  }
  return ok;
}

// ---- Query ----------------------------------------------------------------------------------------------

std::vector<ns::Id> TVK_ModelSqlite::query(const ns::Class& c) {
  // Each query overload fills the parts it lacks with empty values and passes where, order, limit
  // and values to queryModel in that fixed order.
  return TVK_StoreAccess::queryModel(c, {}, {}, {}, {});
}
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
  // An empty statement is logged and yields an empty result before any lock is taken.
  if (sql.empty()) {
    log(kLogSqlEmpty);
    return {};
  }
  auto guard = TVK_StoreAccess::lock();
  // A class with no store file yields an empty result without running the statement.
  if (!TVK_StoreAccess::hasFile(c)) return {};
  return TVK_StoreAccess::queryRows(c, sql, values);
}

std::uint64_t TVK_ModelSqlite::count(const ns::Class& c) {
  // A null or non-number result gives 0, so an error and an empty table look the same.
  auto n = ns::cast<ns::Number>(queryFunc(c, "count(*)"));
  return n ? n->unsignedLongLongValue() : 0;
}

std::uint64_t TVK_ModelSqlite::count(const ns::Class& c, std::string_view where, const Values& values) {
  // "WHERE " is added here directly rather than through handleWhere. For example, "age > ?"
  // becomes "WHERE age > ?", and an empty where leaves the condition empty.
  std::string condition = where.empty() ? std::string() : "WHERE " + std::string(where);
  auto n = ns::cast<ns::Number>(queryFuncCondition(c, "count(*)", condition, values));
  return n ? n->unsignedLongLongValue() : 0;
}

ns::Id TVK_ModelSqlite::queryFunc(const ns::Class& c, std::string_view func) {
  // No lock is taken here, unlike querySql.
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
  // A null model fails before the lock is taken.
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
  // The lock is taken before this check. An empty SET part is refused because the statement would
  // have no assignments.
  if (set.empty()) return false;
  // For example, set "name = ?" with where "id = ?" builds "UPDATE <quoted table> SET name = ?
  // WHERE <handleWhere result>", bound with values.
  std::string sql = "UPDATE " + quoteIdentifier(getTableName(c)) + " SET " + std::string(set);
  if (!where.empty()) sql += " WHERE " + handleWhere(where);
  return TVK_StoreAccess::execOnClass(c, sql, values);
}

// ---- Delete ---------------------------------------------------------------------------------------------

bool TVK_ModelSqlite::deleteWhere(const ns::Class& c, std::string_view where) { return deleteWhere(c, where, {}); }

bool TVK_ModelSqlite::deleteWhere(const ns::Class& c, std::string_view where, const Values& values) {
  auto guard = TVK_StoreAccess::lock();
  std::string sql = "DELETE FROM " + quoteIdentifier(getTableName(c));
  // An empty where deletes every row; clear depends on this.
  if (!where.empty()) sql += " WHERE " + handleWhere(where);
  return TVK_StoreAccess::execOnClass(c, sql, values);
}

bool TVK_ModelSqlite::clear(const ns::Class& c) { return deleteWhere(c, {}); }

void TVK_ModelSqlite::removeModel(const ns::Class& c) {
  auto guard = TVK_StoreAccess::lock();
  // Removes the file that localPathWithModel picks, together with its companions. Nothing happens
  // when no file is found.
  if (auto path = localPathWithModel(c)) removeWithCompanions(*path);
}

void TVK_ModelSqlite::removeAllModel() {
  auto guard = TVK_StoreAccess::lock();
  // Only the default folder is cleared; folders named by a class's tvk_SqlitePath hook are not.
  const std::string folder = databaseCacheDirectory(nullptr);
  std::error_code ec;
  std::vector<std::string> paths;
  // Paths are collected first, so removing entries does not disturb the directory iteration. An
  // iteration error just shortens the list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != ".DS_Store") paths.push_back(it->path().string());
  for (const std::string& path : paths) {
    std::error_code removeError;
    // remove_all also deletes subfolders. Removal errors are ignored, and the path is logged even
    // when removal failed.
    fs::remove_all(path, removeError);
    log(kLogRemoved + path);
  }
}

void TVK_ModelSqlite::close() {
  // Closing under the store lock keeps it from running in the middle of another locked operation.
  auto guard = TVK_StoreAccess::lock();
  TVK_StoreAccess::closeConnection();
}
