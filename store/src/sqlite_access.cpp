// The local model store's operations on the shared connection: one statement with its values, and
// the inserts, queries, updates and function queries of a class.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite_internal.h"

using namespace tvk_sqlite;

namespace {

// Log texts.
constexpr const char* kLogExecFailed = "执行失败->";
constexpr const char* kLogInsertFailed = "Sorry存储数据失败,建议检查模型类属性类型是否符合规范";
constexpr const char* kLogInsertArchive = "insert 异常 Array/Dictionary类型元素未实现NSCoding协议归档失败";
constexpr const char* kLogUpdateArchive = "update 操作异常 Array/Dictionary 元素没实现NSCoding协议归档失败";
constexpr const char* kLogQueryFailed = "Sorry查询语句异常,建议检查查询条件Sql语句语法是否正确";
constexpr const char* kLogFuncEmpty = "发现错误 Sqlite Func 不能为空";
constexpr const char* kLogFuncFailed = "Sorry 查询失败, 建议检查sqlite 函数书写格式是否正确！";
constexpr const char* kLogUpdateFailed = "更新失败";

const ns::Property* settableProperty(const ns::Class& cls, std::string_view name) {
  const ns::Property* p = cls.findProperty(name);
  return p && !p->readOnly && p->set ? p : nullptr;
}

}  // namespace

// ---- Inner operations, on the shared connection ---------------------------------------------------

// One statement with bound values, stepped to its end.
bool TVK_StoreAccess::execSql(std::string_view sql, const Values& values) {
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

bool TVK_StoreAccess::begin() { return execSql("BEGIN IMMEDIATE TRANSACTION"); }

// Commits; when the commit fails (or the transaction is already gone), rolls back.
bool TVK_StoreAccess::commit() {
  if (sqlite3_get_autocommit(db())) return false;
  if (execSql("COMMIT")) return true;
  if (!sqlite3_get_autocommit(db())) execSql("ROLLBACK");
  return false;
}

// Inserts the objects of one class in one transaction; stops at the first failure and commits
// the rows before it.
bool TVK_StoreAccess::insertObjects(const ns::Class& cls, const std::vector<ns::Id>& objects) {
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
  if (store().damaged) {
    // The file is set aside when the operation ends and the objects go into the new one: none of
    // them stays behind in the kept file, where its rows would be copied from.
    if (!sqlite3_get_autocommit(db())) execSql("ROLLBACK");
    return false;
  }
  if (!commit()) result = false;
  return result;
}

// Rows of a SELECT as new objects of the class; nothing when the text is refused or fails.
std::optional<std::vector<ns::Id>> TVK_StoreAccess::startSqlQuery(const ns::Class& cls, std::string_view sql,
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

bool TVK_StoreAccess::hasFile(const ns::Class& cls) { return TVK_ModelSqlite::localNameWithModel(cls).has_value(); }

std::vector<ns::Id> TVK_StoreAccess::queryModel(const ns::Class& cls, std::string_view where, std::string_view order,
                                                std::string_view limit, const Values& values) {
  auto guard = lock();
  if (!hasFile(cls)) return {};
  std::string sql = "SELECT * FROM " + quoteIdentifier(TVK_ModelSqlite::getTableName(cls));
  if (!where.empty()) sql += " WHERE " + TVK_ModelSqlite::handleWhere(where);
  if (!order.empty()) sql += " ORDER " + rewriteDots(order);
  if (!limit.empty()) sql += " LIMIT " + rewriteDots(limit);
  return queryRows(cls, sql, values);
}

// Opens the class's file and reads the rows of a SELECT. A file found damaged meanwhile has been
// set aside, its readable rows copied into a new file: the SELECT is run once more there.
std::vector<ns::Id> TVK_StoreAccess::queryRows(const ns::Class& cls, std::string_view sql, const Values& values) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!openTable(cls)) return {};
    auto rows = startSqlQuery(cls, sql, values);
    if (finish(cls)) continue;
    return rows ? std::move(*rows) : std::vector<ns::Id>{};
  }
  return {};
}

// Order and limit texts: every "." outside quoted text becomes "$".
std::string TVK_StoreAccess::rewriteDots(std::string_view text) {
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

// A statement on the class's file; made once more in the new file when the file was found damaged
// (and set aside, its readable rows copied) meanwhile.
bool TVK_StoreAccess::execOnClass(const ns::Class& cls, const std::string& sql, const Values& values) {
  if (!hasFile(cls)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!openTable(cls)) return false;
    const bool ok = execSql(sql, values);
    if (!finish(cls)) return ok;
  }
  return false;
}

bool TVK_StoreAccess::updateModel(const ns::Object& object, std::string_view where, const Values& values) {
  const ns::Class& cls = object.objectClass();
  if (!hasFile(cls)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool damaged = false;
    const bool ok = updateOnce(object, where, values, damaged);
    if (!damaged) return ok;
  }
  return false;
}

bool TVK_StoreAccess::updateOnce(const ns::Object& object, std::string_view where, const Values& values,
                                 bool& damaged) {
  const ns::Class& cls = object.objectClass();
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
  damaged = finish(cls);
  return ok && !damaged;
}

ns::Id TVK_StoreAccess::queryFunc(const ns::Class& cls, std::string_view func, std::string_view condition,
                                  const Values& values) {
  auto guard = lock();
  if (!hasFile(cls)) return nullptr;
  if (!openTable(cls)) return ns::Array::create();
  if (func.empty()) {
    TVK_ModelSqlite::log(kLogFuncEmpty);
    closeConnection();
    return nullptr;
  }
  std::string sql = "SELECT " + std::string(func) + " FROM " + quoteIdentifier(TVK_ModelSqlite::getTableName(cls)) +
                    " " + TVK_ModelSqlite::handleWhere(condition);
  std::vector<ns::Ref<ns::MutableArray>> groups;
  bool ok = false;
  // A file found damaged meanwhile has been set aside, its readable rows copied into a new file:
  // the function runs once more there.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !openTable(cls)) return ns::Array::create();
    groups.clear();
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
            case SQLITE_INTEGER: v = ns::Number::withLongLong(sqlite3_column_int64(st.s, i)); break;
            case SQLITE_FLOAT: v = ns::Number::withDouble(sqlite3_column_double(st.s, i)); break;
            case SQLITE_TEXT:
              if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i)))
                v = ns::String::create(std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st.s, i))));
              break;
            case SQLITE_BLOB:
              if (const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.s, i)))
                v = ns::Data::create(std::vector<std::uint8_t>(b, b + sqlite3_column_bytes(st.s, i)));
              break;
            default: break;
          }
          if (!v) continue;
          auto& g = groups[static_cast<std::size_t>(i)];
          if (!g) g = ns::MutableArray::create();
          g->addObject(std::move(v));
        }
      }
      ok = rc == SQLITE_DONE;
    }
    st.reset();
    if (!finish(cls)) break;
    ok = false;
  }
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
