// The local model store's statements: preparing one statement, stepping it, binding values.
#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "foundation/ascii.h"
#include "sqlite_internal.h"

namespace tvk_sqlite {

// ---- Statements ---------------------------------------------------------------------------------

// Whether a result code says that the open file is damaged (or is no database at all).
bool isDamageCode(int rc) {
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Every result of a prepare or a step on the shared connection goes through here: a damaged file
// is remembered, and the operation sets the file aside when it ends (TVK_StoreAccess::finish).
// Returns the code.
int noteResult(int rc) {
  if (isDamageCode(rc)) TVK_StoreAccess::noteDamage();
  return rc;
}

int stepStatement(sqlite3_stmt* st) { return noteResult(sqlite3_step(st)); }

// Prepares exactly one statement: a text that holds anything but blanks after its first statement
// (a second statement, or a comment) is refused, as is a text with no statement at all.
sqlite3_stmt* prepareSingle(sqlite3* db, std::string_view sql) {
  if (!db || sql.empty()) return nullptr;
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = noteResult(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, &tail));
  if (rc != SQLITE_OK || !st) {
    sqlite3_finalize(st);
    return nullptr;
  }
  const char* end = sql.data() + sql.size();
  for (const char* p = tail ? tail : end; p < end; ++p) {
    if (!ns::ascii::isSpace(*p)) {
      sqlite3_finalize(st);
      return nullptr;
    }
  }
  return st;
}

namespace {

int bindValue(sqlite3_stmt* st, int index, const ns::Id& v) {
  if (!v || ns::isNull(v)) return sqlite3_bind_null(st, index);
  if (auto s = ns::cast<ns::String>(v))
    return sqlite3_bind_text(st, index, s->utf8().data(), static_cast<int>(s->utf8().size()), SQLITE_TRANSIENT);
  if (auto n = ns::cast<ns::Number>(v)) {
    if (n->isFloatingPoint()) return sqlite3_bind_double(st, index, n->doubleValue());
    if (n->isUnsigned() && n->unsignedLongLongValue() > static_cast<unsigned long long>(INT64_MAX))
      return sqlite3_bind_double(st, index, n->doubleValue());
    return sqlite3_bind_int64(st, index, n->longLongValue());
  }
  if (auto d = ns::cast<ns::Data>(v)) {
    static const std::uint8_t kEmpty = 0;
    const void* bytes = d->length() ? static_cast<const void*>(d->bytes().data()) : &kEmpty;
    return sqlite3_bind_blob(st, index, bytes, static_cast<int>(d->length()), SQLITE_TRANSIENT);
  }
  if (auto date = ns::cast<ns::Date>(v)) return sqlite3_bind_double(st, index, date->timeIntervalSince1970());
  std::string text = v->description();
  return sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Binds the caller's values from `first` on; the statement must have exactly `expectedTotal`
// parameters, so a clause never runs with parameters left unbound.
bool bindValues(sqlite3_stmt* st, int first, const Values& values, int expectedTotal) {
  if (sqlite3_bind_parameter_count(st) != expectedTotal) return false;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (bindValue(st, first + static_cast<int>(i), values[i]) != SQLITE_OK) return false;
  return true;
}

}  // namespace tvk_sqlite
