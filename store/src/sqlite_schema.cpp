// The local model store's schema: the column types and table of a class, its sub-models, and the
// database passphrase.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuivKeychain.h"
#include "crypto/crypto.h"
#include "dispatch/queues.h"
#include "foundation/user_defaults.h"
#include "sqlite_internal.h"
#include "store/TVK_Model.h"

using namespace tvk_sqlite;

namespace {

std::string quoteLiteral(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

}  // namespace

// ---- Schema ----------------------------------------------------------------------------------------

// The scalar kinds are read from the attribute text by the model conversion's own reader, so
// that a column and a converted model agree on what a property holds.
std::uint64_t TVK_ModelSqlite::parserFieldTypeWithAttr(std::string_view attributes) {
  switch (TVK_Model::parserTypeWithAttr(attributes)) {
    case TVK_ModelPropertyChar: return TVK_FieldChar;
    case TVK_ModelPropertyBool: return TVK_FieldBool;
    case TVK_ModelPropertyInteger: return TVK_FieldInteger;
    case TVK_ModelPropertyDouble: return TVK_FieldDouble;
    case TVK_ModelPropertyFloat: return TVK_FieldFloat;
    default: return TVK_FieldString;
  }
}

std::string TVK_ModelSqlite::databaseFieldTypeWithType(std::uint64_t type) {
  switch (type) {
    case TVK_FieldString: return "TEXT";
    case TVK_FieldInteger:
    case TVK_FieldBool: return "INTERGER";
    case TVK_FieldDouble:
    case TVK_FieldFloat:
    case TVK_FieldNumber:
    case TVK_FieldDate: return "DOUBLE";
    case TVK_FieldChar: return "NVARCHAR";
    default: return "BLOB";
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
      noteResult(sqlite3_table_column_metadata(TVK_StoreAccess::db(), "main", table.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr)) == SQLITE_OK)
    return true;
  std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(table) + " (" +
                    quoteIdentifier(getMainKeyWithClass(modelClass)) + " INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,";
  for (const Column& c : schema.columns) {
    sql += quoteIdentifier(c.info.name()) + " " + databaseFieldTypeWithType(c.info.type()) + " DEFAULT ";
    switch (c.info.type()) {
      case TVK_FieldInteger:
      case TVK_FieldBool: sql += "0,"; break;
      case TVK_FieldDouble:
      case TVK_FieldFloat:
      case TVK_FieldNumber:
      case TVK_FieldDate: sql += "0.0,"; break;
      default: sql += "NULL,"; break;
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
  if (auto data = QuivKeychain::passwordDataForService(kPassphraseService, account)) return std::string(data->view());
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
