// Inserting 10,000 actions in one call and reading them all back: the store against a plain
// sqlite3 prepared-statement loop in one transaction, on the same schema, in the same run. Both
// sides open and close their file around each operation, as the store does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HLActionModel.h"
#include "store/TVK_ModelSqlite.h"

namespace fs = std::filesystem;

namespace {

constexpr int kActions = 10000;
std::string gRoot;

struct PlainAction {
  long long id = 0;
  std::string name;
  long long type = 0;
  std::string url;
  std::vector<std::uint8_t> bookmark;
  int selected = 0;
};

// The same 10,000 actions as records and as plain rows, built straight (no temporary objects, so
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

std::vector<ns::Id> makeActions() {
  std::vector<ns::Id> out;
  out.reserve(kActions);
  for (int i = 0; i < kActions; ++i) {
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

std::vector<PlainAction> makePlain() {
  std::vector<PlainAction> out;
  out.reserve(kActions);
  for (int i = 0; i < kActions; ++i) out.push_back(plainAction(i));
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
    if (auto t = sqlite3_column_text(st, 1)) p.name.assign(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 1));
    p.type = sqlite3_column_int64(st, 2);
    if (auto t = sqlite3_column_text(st, 3)) p.url.assign(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, 3));
    if (auto b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 4)))
      p.bookmark.assign(b, b + sqlite3_column_bytes(st, 4));
    p.selected = sqlite3_column_int(st, 5);
    out.push_back(std::move(p));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

void BM_StoreInsert(benchmark::State& state) {
  const auto& cls = HLActionModel::classObject();
  const auto actions = makeActions();
  for (auto _ : state) {
    state.PauseTiming();
    TVK_ModelSqlite::removeModel(cls);
    state.ResumeTiming();
    if (!TVK_ModelSqlite::inserts(actions)) state.SkipWithError("store insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}

void BM_RawInsert(benchmark::State& state) {
  const auto rows = makePlain();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(rawPath());
    state.ResumeTiming();
    if (!rawInsert(rows)) state.SkipWithError("raw insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}

void BM_StoreQuery(benchmark::State& state) {
  const auto& cls = HLActionModel::classObject();
  TVK_ModelSqlite::removeModel(cls);
  TVK_ModelSqlite::inserts(makeActions());
  for (auto _ : state) {
    auto rows = TVK_ModelSqlite::query(cls);
    if (rows.size() != kActions) state.SkipWithError("store query lost rows");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}

void BM_RawQuery(benchmark::State& state) {
  fs::remove(rawPath());
  rawInsert(makePlain());
  for (auto _ : state) {
    auto rows = rawQuery();
    if (rows.size() != kActions) state.SkipWithError("raw query lost rows");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}

// Five repetitions each; the ratios use the medians, the machine being shared.
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_StoreQuery)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_RawQuery)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Keeps the median time per iteration (real and CPU) of each benchmark, for the ratios printed at
// the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real = 0, cpu = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (median || single) times[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Times> times;
};

void printRatio(const RatioReporter& rep, const char* what, const char* store, const char* raw, double target) {
  auto s = rep.times.find(store), r = rep.times.find(raw);
  if (s == rep.times.end() || r == rep.times.end() || r->second.real <= 0 || r->second.cpu <= 0) return;
  const double ratio = s->second.real / r->second.real;
  std::printf("%s: store %.2f ms, raw %.2f ms, ratio %.2fx (target %.1fx) %s; CPU time ratio %.2fx\n", what,
              s->second.real, r->second.real, ratio, target, ratio <= target ? "ok" : "OVER",
              s->second.cpu / r->second.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides allocate and free megabytes per iteration (SQLite's page cache, the rows). With the
  // allocator's adaptive thresholds, which side gets its memory back from the kernel each time
  // depends on heap layout, not on the code measured; fixed thresholds keep the heap steady.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  std::string tmpl = (fs::temp_directory_path() / "bench-store-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gRoot = tmpl;
  setenv("XDG_CACHE_HOME", (gRoot + "/cache").c_str(), 1);
  TVK_ModelSqlite::setLogHandler([](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); });

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatio(reporter, "insert 10,000 actions", "BM_StoreInsert", "BM_RawInsert", 1.5);
  printRatio(reporter, "query 10,000 actions", "BM_StoreQuery", "BM_RawQuery", 2.0);
  std::error_code ec;
  fs::remove_all(gRoot, ec);
  return 0;
}
