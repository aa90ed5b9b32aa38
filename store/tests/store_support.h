// Shared pieces of the store tests: a temporary cache folder per test, the captured log, raw
// SQLite look-ups on the store's files, and the fixture record classes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "foundation/object.h"
#include "foundation/values.h"
#include "store/TVK_ModelSqlite.h"

namespace store_test {

// Each test gets its own HOME, XDG_CACHE_HOME and XDG_DATA_HOME under a fresh temporary folder; the store's log
// lines are collected.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // "<data>/Norvo/TVKSqlite/" (the test programs have no application identifier)
  std::string folder() const { return root_ + "/data/Norvo/TVKSqlite/"; }
  const std::string& root() const { return root_; }
  std::vector<std::string> logLines() const;
  bool logged(const std::string& text) const;  // "TVK_ModelSqlite:[<text>]" was written
  void clearLog();
  // Names in the store folder, sorted.
  std::vector<std::string> folderEntries() const;

 private:
  std::string root_;
  mutable std::mutex logMutex_;
  std::vector<std::string> log_;
  // Last: gone before what it writes to, whatever ends the test.
  std::optional<ns::log::ScopedSink> catcher_;
};

// Raw look-ups on a database file, independent of the store.
struct ColumnInfo {
  std::string name;
  std::string type;
  bool operator==(const ColumnInfo&) const = default;
};
std::vector<ColumnInfo> tableInfo(const std::string& path, const std::string& table);
// Every row of a query, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> rawRows(const std::string& path, const std::string& sql);
void rawExec(const std::string& path, const std::string& sql);

// ---- Fixture classes ----------------------------------------------------------------------------

class StorePiston : public ns::Object {
  NS_OBJECT_DECL(StorePiston)
 public:
  long long count = 0;
};

class StoreEngine : public ns::Object {
  NS_OBJECT_DECL(StoreEngine)
 public:
  ns::Ref<ns::String> maker;
  double power = 0;
  ns::Ref<StorePiston> piston;
};

class StoreVehicle : public ns::Object {
  NS_OBJECT_DECL(StoreVehicle)
 public:
  ns::Ref<ns::String> brand;
};

// Every kind of property the store maps, a sub-model, an ignored ("secret") and a read-only
// ("plate") property, two rejected types (NSSet, NSURL) and the row key "tvkId".
class StoreCar : public StoreVehicle {
  NS_OBJECT_DECL(StoreCar)
 public:
  ns::Ref<ns::String> name;
  long long mileage = 0;
  int doors = 0;
  short gears = 0;
  unsigned long long serial = 0;
  bool electric = false;
  double price = 0;
  float rating = 0;
  ns::BOOL sold = ns::NO;
  ns::Ref<ns::Number> weight;
  ns::Ref<ns::Data> photo;
  ns::Ref<ns::Date> built;
  ns::Ref<ns::Array> tags;
  ns::Ref<ns::Dictionary> specs;
  ns::Ref<ns::MutableArray> owners;
  ns::Ref<ns::MutableDictionary> notes;
  ns::Ref<StoreEngine> engine;
  ns::Ref<ns::String> secret;
  ns::Ref<ns::String> plate;
  ns::Ref<ns::Set> extras;
  ns::Ref<ns::URL> link;
  ns::Ref<ns::MutableString> scratch;
  ns::Id anything;
  long long tvkId = 0;
};

// A plain row class used by the query, concurrency and crash tests.
class StoreRow : public ns::Object {
  NS_OBJECT_DECL(StoreRow)
 public:
  ns::Ref<ns::String> name;
  long long batch = 0;
  double price = 0;
  long long tvkId = 0;
};

// Two classes whose names contain each other's; StoreItem carries version "2.0".
class StoreItem : public ns::Object {
  NS_OBJECT_DECL(StoreItem)
 public:
  ns::Ref<ns::String> name;
};
class StoreItemExtra : public ns::Object {
  NS_OBJECT_DECL(StoreItemExtra)
 public:
  ns::Ref<ns::String> name;
};

// A class answering every hook: its own folder ("<root>/custom/"), table "renamed_table", key
// "pk".
class StoreHooked : public ns::Object {
  NS_OBJECT_DECL(StoreHooked)
 public:
  ns::Ref<ns::String> name;
  long long pk = 0;
};

// A versioned class whose version and ignore list the test steers, to add and remove columns.
struct UpCarState {
  std::string version = "1.0";
  std::vector<std::string> ignored;
};
UpCarState& upCarState();
class UpCar : public ns::Object {
  NS_OBJECT_DECL(UpCar)
 public:
  ns::Ref<ns::String> name;
  long long year = 0;
  ns::Ref<ns::String> color;
  ns::Ref<ns::Data> blob;
  long long tvkId = 0;
};

// A class whose seed file ("tvk_OtherSqlitePath": "<root>/seed.sqlite") the test prepares.
class StoreSeeded : public ns::Object {
  NS_OBJECT_DECL(StoreSeeded)
 public:
  ns::Ref<ns::String> name;
};

template <class T>
std::vector<ns::Ref<T>> as(const std::vector<ns::Id>& rows) {
  std::vector<ns::Ref<T>> out;
  for (const auto& r : rows) out.push_back(ns::cast<T>(r));
  return out;
}

ns::Ref<StoreRow> row(const std::string& name, long long batch = 0, double price = 0);

}  // namespace store_test
