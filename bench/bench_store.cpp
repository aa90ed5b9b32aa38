// Inserting 1,000, 10,000 and 100,000 actions in one call and reading them all back: the store
// against a plain sqlite3 prepared-statement loop in one transaction, on the same schema, in the
// same run. Every measurement runs in a process of its own (a fresh heap and a cold store, as an
// application meets them), the two sides taking turns; the figures are the medians. Both sides
// open and close their file around each operation, as the store does.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HLActionModel.h"
#include "bench_report.h"
#include "store/TVK_ModelSqlite.h"

namespace fs = std::filesystem;

namespace {

std::string gRoot;

struct PlainAction {
  long long id = 0;
  std::string name;
  long long type = 0;
  std::string url;
  std::vector<std::uint8_t> bookmark;
  int selected = 0;
};

// The same actions as records and as plain rows, built straight (no temporary objects, so
// both sides start from the same kind of heap).
PlainAction plainAction(int i) {
  PlainAction p;
  p.name = "action number " + std::to_string(i);
  p.type = i % 3;
  p.url = "https://example.org/actions/" + std::to_string(i);
  if (p.type == 2) {
    std::string bookmark = "NVBM\x01/home/user/Documents/file-" + std::to_string(i);
    p.bookmark.assign(bookmark.begin(), bookmark.end());
  }
  p.selected = i % 2;
  return p;
}

std::vector<ns::Id> makeActions(int count) {
  std::vector<ns::Id> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    PlainAction p = plainAction(i);
    auto a = std::make_shared<HLActionModel>();
    a->name = ns::str(p.name);
    a->type = p.type;
    a->url = ns::str(p.url);
    if (!p.bookmark.empty()) a->bookmark = ns::Data::create(p.bookmark);
    a->selected = static_cast<ns::BOOL>(p.selected);
    out.push_back(a);
  }
  return out;
}

std::vector<PlainAction> makePlain(int count) {
  std::vector<PlainAction> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(plainAction(i));
  return out;
}

const char* kRawSchema =
    "CREATE TABLE IF NOT EXISTS HLActionModel (_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "name TEXT DEFAULT NULL,type INTERGER DEFAULT 0,url TEXT DEFAULT NULL,bookmark BLOB DEFAULT NULL,"
    "selected NVARCHAR DEFAULT NULL)";

std::string rawPath() { return gRoot + "/raw.sqlite"; }

bool rawInsert(const std::vector<PlainAction>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(rawPath().c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, kRawSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO HLActionModel (name,type,url,bookmark,selected) VALUES (?,?,?,?,?)",
                                -1, &st, nullptr) == SQLITE_OK;
  for (const auto& r : rows) {
    if (!ok) break;
    sqlite3_bind_text(st, 1, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, r.type);
    sqlite3_bind_text(st, 3, r.url.data(), static_cast<int>(r.url.size()), SQLITE_TRANSIENT);
    if (r.bookmark.empty()) sqlite3_bind_null(st, 4);
    else sqlite3_bind_blob(st, 4, r.bookmark.data(), static_cast<int>(r.bookmark.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 5, r.selected);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close(db);
  return ok;
}

std::vector<PlainAction> rawQuery() {
  std::vector<PlainAction> out;
  sqlite3* db = nullptr;
  sqlite3_open_v2(rawPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM HLActionModel", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    PlainAction p;
    p.id = sqlite3_column_int64(st, 0);
    if (auto t = sqlite3_column_text(st, 1))
      p.name.assign(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 1));
    p.type = sqlite3_column_int64(st, 2);
    if (auto t = sqlite3_column_text(st, 3))
      p.url.assign(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 3));
    if (auto b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 4)))
      p.bookmark.assign(b, b + sqlite3_column_bytes(st, 4));
    p.selected = sqlite3_column_int(st, 5);
    out.push_back(std::move(p));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The four operations, each run in a child process; the data is built before the clock starts.
std::optional<benchreport::Side> storeInsert(int count) {
  return benchreport::inOwnProcess([count](benchreport::Side& side) {
    const auto& cls = HLActionModel::classObject();
    TVK_ModelSqlite::removeModel(cls);
    const auto actions = makeActions(count);
    bool ok = false;
    benchreport::measure(side, count, [&] { ok = TVK_ModelSqlite::inserts(actions); });
    return ok;
  });
}

std::optional<benchreport::Side> rawInsertRun(int count) {
  return benchreport::inOwnProcess([count](benchreport::Side& side) {
    fs::remove(rawPath());
    const auto rows = makePlain(count);
    bool ok = false;
    benchreport::measure(side, count, [&] { ok = rawInsert(rows); });
    return ok;
  });
}

std::optional<benchreport::Side> storeQuery(int count) {
  return benchreport::inOwnProcess([count](benchreport::Side& side) {
    const auto& cls = HLActionModel::classObject();
    std::size_t got = 0;
    benchreport::measure(side, count, [&] { got = TVK_ModelSqlite::query(cls).size(); });
    return got == static_cast<std::size_t>(count);
  });
}

std::optional<benchreport::Side> rawQueryRun(int count) {
  return benchreport::inOwnProcess([count](benchreport::Side& side) {
    std::size_t got = 0;
    benchreport::measure(side, count, [&] { got = rawQuery().size(); });
    return got == static_cast<std::size_t>(count);
  });
}

// `runs` runs of each side per size, taking turns; each insert leaves the table the next query
// reads. Fifteen runs: the medians of five still swung by a fifth from run to run (file syncs, a
// shared machine).
bool compare(int count, int runs) {
  std::vector<benchreport::Side> storeIns, rawIns, storeQ, rawQ;
  auto keep = [](std::vector<benchreport::Side>& into, std::optional<benchreport::Side> s) {
    if (!s) return false;
    into.push_back(*s);
    return true;
  };
  for (int r = 0; r < runs; ++r) {
    bool ok;
    if (r % 2 == 0) {
      ok = keep(storeIns, storeInsert(count)) && keep(storeQ, storeQuery(count)) && keep(rawIns, rawInsertRun(count)) &&
           keep(rawQ, rawQueryRun(count));
    } else {
      ok = keep(rawIns, rawInsertRun(count)) && keep(rawQ, rawQueryRun(count)) && keep(storeIns, storeInsert(count)) &&
           keep(storeQ, storeQuery(count));
    }
    if (!ok) {
      std::fprintf(stderr, "bench_store: a run with %d actions failed\n", count);
      return false;
    }
  }
  const std::string rows = count >= 1000 ? std::to_string(count / 1000) + "k rows" : std::to_string(count) + " rows";
  benchreport::reportSides("store insert " + rows, benchreport::median(storeIns), benchreport::median(rawIns), "<=1.3",
                           "-");
  benchreport::reportSides("store query " + rows, benchreport::median(storeQ), benchreport::median(rawQ), "<=1.5", "-");
  return true;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "bench-store-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gRoot = tmpl;
  setenv("XDG_CACHE_HOME", (gRoot + "/cache").c_str(), 1);

  bool ok = true;
  for (int count : {1000, 10000, 100000}) ok = compare(count, 15) && ok;
  std::error_code ec;
  fs::remove_all(gRoot, ec);
  return ok ? 0 : 1;
}
