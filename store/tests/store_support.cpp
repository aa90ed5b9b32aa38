/*
 * Per-test fixture plumbing, raw SQLite helpers and the fixture record classes for the store
 * tests. SetUp points HOME and the XDG cache and data variables into a fresh temporary folder,
 * resets the shared UpCar state and starts collecting Store-category log lines under a mutex;
 * TearDown stops the collecting, then deletes the folder. The raw helpers open database files
 * directly with SQLite, beside the store's own connections. Each classObject builds its class
 * once, on first call, and some answer hook class methods whose results are read from the
 * environment or shared state at the moment they are called.
 */
#include "store_support.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/log.h"

namespace fs = std::filesystem;

namespace store_test {

void StoreTest::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "tvkstore-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in tmpl's own buffer, so tmpl afterwards holds the real folder
  // name; on failure ASSERT returns from SetUp before any variable is set.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  // Only home is made here; the cache and data folders are left absent.
  fs::create_directories(root_ + "/home");
  setenv("HOME", (root_ + "/home").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  // The UpCar version and ignore list live in one static, so without this reset a previous test's
  // steering would carry into the next.
  upCarState() = UpCarState{};
  // Entries of other categories are dropped before the lock is taken; the lock guards log_ against
  // the readers below.
  catcher_.emplace([this](const ns::log::Entry& entry) {
    if (entry.category != ns::log::Category::Store) return;
    std::lock_guard lock(logMutex_);
    log_.push_back(entry.text);
  });
}

void StoreTest::TearDown() {
  // The sink goes first, so no entry can be appended to log_ while the folder is removed or after
  // the fixture ends.
  catcher_.reset();
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of TearDown.
  fs::remove_all(root_, ec);
}

std::vector<std::string> StoreTest::logLines() const {
  std::lock_guard lock(logMutex_);
  return log_;
}

// The whole line must match: logged("x") finds only a line that is exactly "TVK_ModelSqlite:[x]",
// not one that merely contains it.
bool StoreTest::logged(const std::string& text) const {
  const std::string line = "TVK_ModelSqlite:[" + text + "]";
  std::lock_guard lock(logMutex_);
  return std::find(log_.begin(), log_.end(), line) != log_.end();
}

void StoreTest::clearLog() {
  std::lock_guard lock(logMutex_);
  log_.clear();
}

std::vector<std::string> StoreTest::folderEntries() const {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder or the first read error ends the loop, so an absent store folder yields an
  // empty list.
  for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Sorted, so tests can compare against a fixed vector whatever order the directory gives.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Raw SQLite ------------------------------------------------------------------------------------

namespace {

// Opens an existing file only (no create flag); a failed open is recorded as a test failure but
// the object is still built and destroyed.
struct RawDb {
  sqlite3* db = nullptr;
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    // Waits up to 5000 ms for locks held by other connections before a statement gives up.
    sqlite3_busy_timeout(db, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db); }
};

}  // namespace

// Only the first statement of sql is prepared; stepping stops at the first result other than a
// row, without reporting it.
std::vector<std::vector<std::string>> rawRows(const std::string& path, const std::string& sql) {
  RawDb raw(path);
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(raw.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw.db);
    return rows;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> r;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // Values are read as text, so a count of 2 comes back as "2" and a blob as its raw bytes.
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      r.push_back(t ? t : "NULL");
    }
    rows.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  return rows;
}

// Creates the parent folders and the file when missing; sqlite3_exec runs every
// semicolon-separated statement in sql in turn.
void rawExec(const std::string& path, const std::string& sql) {
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* db = nullptr;
  // On a failed open ASSERT returns from this function at once, before any statement runs.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close_v2(db);
}

std::vector<ColumnInfo> tableInfo(const std::string& path, const std::string& table) {
  std::vector<ColumnInfo> out;
  for (auto& r : rawRows(path, "pragma table_info ('" + table + "')")) out.push_back({r[1], r[2]});
  return out;
}

// ---- Fixture classes ---------------------------------------------------------------------------------

namespace {

ns::PropertyOptions copied() {
  ns::PropertyOptions o;
  o.copy = true;
  return o;
}
ns::PropertyOptions readOnly() {
  ns::PropertyOptions o;
  o.readOnly = true;
  return o;
}
// Read at each call, so hooks follow the XDG_CACHE_HOME set by the running test's SetUp; empty
// when the variable is unset.
std::string cacheHome() {
  const char* v = std::getenv("XDG_CACHE_HOME");
  return v ? v : "";
}
// Wraps a function of no arguments as a class method that ignores the class and the arguments it
// is called with.
ns::ClassMethod answer(std::function<ns::Id()> f) {
  return [f](const ns::Class&, std::span<const ns::Id>) { return f(); };
}

}  // namespace

// The function-local static builds the class once per process, on the first call.
const ns::Class& StorePiston::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<StorePiston>("StorePiston", &ns::Object::classObject())
                                    .property("count", &StorePiston::count)
                                    .build();
  return cls;
}

const ns::Class& StoreEngine::classObject() {
  // The piston class is built before the engine class that has a piston property.
  StorePiston::classObject();
  static const ns::Class& cls = ns::ClassBuilder<StoreEngine>("StoreEngine", &ns::Object::classObject())
                                    .property("maker", &StoreEngine::maker, copied())
                                    .property("power", &StoreEngine::power)
                                    .property("piston", &StoreEngine::piston)
                                    .build();
  return cls;
}

const ns::Class& StoreVehicle::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<StoreVehicle>("StoreVehicle", &ns::Object::classObject())
                                    .property("brand", &StoreVehicle::brand, copied())
                                    .build();
  return cls;
}

const ns::Class& StoreCar::classObject() {
  // Foundation classes and the engine class are built first; the car's parent class is
  // StoreVehicle, not Object.
  ns::registerFoundationClasses();
  StoreEngine::classObject();
  // tvk_IgnorePropertys answers an array holding only "secret"; plate is registered with the
  // read-only option.
  static const ns::Class& cls =
      ns::ClassBuilder<StoreCar>("StoreCar", &StoreVehicle::classObject())
          .property("name", &StoreCar::name, copied())
          .property("mileage", &StoreCar::mileage)
          .property("doors", &StoreCar::doors)
          .property("gears", &StoreCar::gears)
          .property("serial", &StoreCar::serial)
          .property("electric", &StoreCar::electric)
          .property("price", &StoreCar::price)
          .property("rating", &StoreCar::rating)
          .property("sold", &StoreCar::sold)
          .property("weight", &StoreCar::weight)
          .property("photo", &StoreCar::photo, copied())
          .property("built", &StoreCar::built)
          .property("tags", &StoreCar::tags, copied())
          .property("specs", &StoreCar::specs, copied())
          .property("owners", &StoreCar::owners)
          .property("notes", &StoreCar::notes)
          .property("engine", &StoreCar::engine)
          .property("secret", &StoreCar::secret, copied())
          .property("plate", &StoreCar::plate, readOnly())
          .property("extras", &StoreCar::extras)
          .property("link", &StoreCar::link)
          .property("scratch", &StoreCar::scratch)
          .property("anything", &StoreCar::anything)
          .property("tvkId", &StoreCar::tvkId)
          .classMethod("tvk_IgnorePropertys", answer([] { return ns::Array::create({ns::str("secret")}); }))
          .build();
  return cls;
}

const ns::Class& StoreRow::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<StoreRow>("StoreRow", &ns::Object::classObject())
                                    .property("name", &StoreRow::name, copied())
                                    .property("batch", &StoreRow::batch)
                                    .property("price", &StoreRow::price)
                                    .property("tvkId", &StoreRow::tvkId)
                                    .build();
  return cls;
}

// Answers tvk_SqliteVersion with "2.0"; StoreItemExtra answers no hooks.
const ns::Class& StoreItem::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<StoreItem>("StoreItem", &ns::Object::classObject())
                                    .property("name", &StoreItem::name, copied())
                                    .classMethod("tvk_SqliteVersion", answer([] { return ns::str("2.0"); }))
                                    .build();
  return cls;
}

const ns::Class& StoreItemExtra::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<StoreItemExtra>("StoreItemExtra", &ns::Object::classObject())
                                    .property("name", &StoreItemExtra::name, copied())
                                    .build();
  return cls;
}

// Its path hook puts a "custom" folder under the current cache home; table and key hooks answer
// fixed names.
const ns::Class& StoreHooked::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<StoreHooked>("StoreHooked", &ns::Object::classObject())
          .property("name", &StoreHooked::name, copied())
          .property("pk", &StoreHooked::pk)
          .classMethod("tvk_SqlitePath", answer([] { return ns::str(cacheHome() + "/custom/"); }))
          .classMethod("tvk_TableName", answer([] { return ns::str("renamed_table"); }))
          .classMethod("tvk_SqliteMainkey", answer([] { return ns::str("pk"); }))
          .build();
  return cls;
}

UpCarState& upCarState() {
  // One instance for the whole process, shared by every test and read by UpCar's hooks.
  static UpCarState state;
  return state;
}

// Both hooks read upCarState at every call, so a test changes the version or ignore list between
// store operations.
const ns::Class& UpCar::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<UpCar>("UpCar", &ns::Object::classObject())
          .property("name", &UpCar::name, copied())
          .property("year", &UpCar::year)
          .property("color", &UpCar::color, copied())
          .property("blob", &UpCar::blob, copied())
          .property("tvkId", &UpCar::tvkId)
          .classMethod("tvk_SqliteVersion", answer([] { return ns::str(upCarState().version); }))
          .classMethod("tvk_IgnorePropertys", answer([] {
                         // Each ignored name becomes a string in the returned array; an empty list
                         // answers an empty array.
                         std::vector<ns::Id> names;
                         for (const auto& n : upCarState().ignored) names.push_back(ns::str(n));
                         return ns::Array::create(std::move(names));
                       }))
          .build();
  return cls;
}

// The other-path hook names "seed.sqlite" directly under the current cache home.
const ns::Class& StoreSeeded::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<StoreSeeded>("StoreSeeded", &ns::Object::classObject())
          .property("name", &StoreSeeded::name, copied())
          .classMethod("tvk_OtherSqlitePath", answer([] { return ns::str(cacheHome() + "/seed.sqlite"); }))
          .build();
  return cls;
}

// tvkId is left at 0; batch and price default to 0 when not given.
ns::Ref<StoreRow> row(const std::string& name, long long batch, double price) {
  auto r = std::make_shared<StoreRow>();
  r->name = ns::str(name);
  r->batch = batch;
  r->price = price;
  return r;
}

}  // namespace store_test
