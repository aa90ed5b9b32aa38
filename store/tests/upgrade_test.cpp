// The version upgrade of a class's file: columns added in place, removals copied into a new file.
#include <sqlite3.h>

#include <filesystem>

#include "store_support.h"

namespace fs = std::filesystem;
using namespace store_test;

namespace {

ns::Ref<UpCar> car(const std::string& name, long long year, const std::string& color = "") {
  auto c = std::make_shared<UpCar>();
  c->name = ns::str(name);
  c->year = year;
  if (!color.empty()) c->color = ns::str(color);
  c->blob = ns::Data::fromString("b-" + name);
  return c;
}

std::vector<std::string> columnNames(const std::string& path) {
  std::vector<std::string> names;
  for (auto& c : tableInfo(path, "UpCar")) names.push_back(c.name);
  return names;
}

}  // namespace

using UpgradeTest = StoreTest;

TEST_F(UpgradeTest, AddedColumnKeepsRowsAndKeys) {
  const auto& cls = UpCar::classObject();
  upCarState() = {"1.0", {"color"}};
  ASSERT_TRUE(TVK_ModelSqlite::inserts({car("a", 2001), car("b", 2002), car("c", 2003)}));
  ASSERT_TRUE(TVK_ModelSqlite::deleteWhere(cls, "name = ?", {ns::str("b")}));
  EXPECT_EQ(columnNames(folder() + "UpCar_v1.0.sqlite"), (std::vector<std::string>{"_id", "name", "year", "blob"}));

  upCarState() = {"2.0", {}};  // gains "color"
  auto rows = as<UpCar>(TVK_ModelSqlite::query(cls));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});
  EXPECT_EQ(columnNames(folder() + "UpCar_v2.0.sqlite"),
            (std::vector<std::string>{"_id", "name", "year", "blob", "color"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->tvkId, 1);
  EXPECT_EQ(rows[1]->tvkId, 3);  // keys kept
  EXPECT_EQ(rows[1]->name->utf8(), "c");
  EXPECT_EQ(rows[1]->year, 2003);
  EXPECT_EQ(rows[1]->color, nullptr);  // the new column is NULL in old rows
  ASSERT_TRUE(TVK_ModelSqlite::insert(car("d", 2004, "red")));
  EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "color = ?", {ns::str("red")}).size(), 1u);
}

TEST_F(UpgradeTest, RemovedColumnCopiesRowsIntoTheNewFile) {
  const auto& cls = UpCar::classObject();
  upCarState() = {"1.0", {}};
  ASSERT_TRUE(TVK_ModelSqlite::inserts({car("a", 2001, "red"), car("b", 2002, "green"), car("c", 2003, "blue")}));
  ASSERT_TRUE(TVK_ModelSqlite::deleteWhere(cls, "name = 'a'"));

  upCarState() = {"2.0", {"year"}};  // loses "year", keeps the rest
  auto rows = as<UpCar>(TVK_ModelSqlite::query(cls));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});  // no old or temporary file left
  EXPECT_EQ(columnNames(folder() + "UpCar_v2.0.sqlite"), (std::vector<std::string>{"_id", "name", "color", "blob"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->tvkId, 1);  // numbered from 1 again, in the order read
  EXPECT_EQ(rows[0]->name->utf8(), "b");
  EXPECT_EQ(rows[0]->color->utf8(), "green");
  EXPECT_EQ(rows[0]->year, 0);
  EXPECT_EQ(rows[1]->name->utf8(), "c");
  EXPECT_TRUE(ns::isEqual(rows[1]->blob, ns::Data::fromString("b-c")));

  // A version text is compared whole: "2" is another version than "2.0".
  upCarState() = {"2", {"year"}};
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.sqlite"});
}

TEST_F(UpgradeTest, FailedCopyKeepsTheOldFile) {
  const auto& cls = UpCar::classObject();
  upCarState() = {"1.0", {}};
  ASSERT_TRUE(TVK_ModelSqlite::inserts({car("a", 2001), car("b", 2002)}));

  // The temporary file of the copy cannot be made: the open fails and the old file stays whole.
  upCarState() = {"2.0", {"year"}};
  const std::string blocker = folder() + ".UpCar_v2.0.sqlite.upgrade";
  fs::create_directories(blocker + "/x");
  EXPECT_TRUE(TVK_ModelSqlite::query(cls).empty());
  EXPECT_FALSE(TVK_ModelSqlite::insert(car("c", 2003)));
  EXPECT_TRUE(fs::exists(folder() + "UpCar_v1.0.sqlite"));
  EXPECT_FALSE(fs::exists(folder() + "UpCar_v2.0.sqlite"));
  EXPECT_EQ(rawRows(folder() + "UpCar_v1.0.sqlite", "SELECT count(*) FROM UpCar")[0][0], "2");

  // Once it can be made, the next operation upgrades.
  fs::remove_all(blocker);
  EXPECT_EQ(TVK_ModelSqlite::query(cls).size(), 2u);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});
}

TEST_F(UpgradeTest, UnreadableOldFileIsLeftBeside) {
  const auto& cls = UpCar::classObject();
  fs::create_directories(folder());
  {
    std::FILE* f = std::fopen((folder() + "UpCar_v1.0.sqlite").c_str(), "w");
    std::fputs("not a database at all, just some text that is long enough", f);
    std::fclose(f);
  }
  upCarState() = {"2.0", {}};
  ASSERT_TRUE(TVK_ModelSqlite::insert(car("a", 2001)));
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"UpCar_v1.0.sqlite", "UpCar_v2.0.sqlite"}));
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 1u);
}

TEST_F(UpgradeTest, AColumnThatCannotBeAddedKeepsTheOldFileAndFailsTheOpen) {
  const auto& cls = UpCar::classObject();
  // An earlier version's file in which the class's name is a view over another table: the view
  // reads like the class's table, but no column can be added to it.
  fs::create_directories(folder());
  const std::string old = folder() + "UpCar_v1.0.sqlite";
  rawExec(old,
          "CREATE TABLE Cars (_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, year INTERGER, blob BLOB);"
          "INSERT INTO Cars (name, year) VALUES ('a', 2001);"
          "CREATE VIEW UpCar AS SELECT _id, name, year, blob FROM Cars;");

  upCarState() = {"2.0", {}};  // gains "color"
  EXPECT_TRUE(TVK_ModelSqlite::query(cls).empty());
  EXPECT_FALSE(TVK_ModelSqlite::insert(car("b", 2002, "red")));
  // The open fails before the function text is looked at.
  auto none = ns::cast<ns::Array>(TVK_ModelSqlite::queryFunc(cls, ""));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count(), 0u);
  EXPECT_FALSE(logged("发现错误 Sqlite Func 不能为空"));
  EXPECT_TRUE(logged("执行失败->ALTER TABLE \"UpCar\" ADD \"color\" TEXT"));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v1.0.sqlite"});
  EXPECT_EQ(rawRows(old, "SELECT name, year FROM UpCar"), (std::vector<std::vector<std::string>>{{"a", "2001"}}));

  // Every later operation tries again; once the file holds a table, the upgrade goes through.
  rawExec(old,
          "DROP VIEW UpCar;"
          "CREATE TABLE UpCar (_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, year INTERGER, blob BLOB);"
          "INSERT INTO UpCar SELECT * FROM Cars;");
  ASSERT_TRUE(TVK_ModelSqlite::insert(car("b", 2002, "red")));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});
  EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "color = ?", {ns::str("red")}).size(), 1u);
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
}

// Another program holds the old file locked past the store's wait: the upgrade cannot read it, so
// the operation fails and the old file keeps its name and rows (no new, empty file is started
// beside it); once the lock is gone, the next operation upgrades it.
TEST_F(UpgradeTest, AnOldFileLockedByAnotherConnectionFailsTheOpenAndKeepsItsRows) {
  const auto& cls = UpCar::classObject();
  upCarState() = {"1.0", {"color"}};
  ASSERT_TRUE(TVK_ModelSqlite::inserts({car("a", 2001), car("b", 2002)}));
  TVK_ModelSqlite::close();
  const std::string old = folder() + "UpCar_v1.0.sqlite";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(old.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  clearLog();

  upCarState() = {"2.0", {}};                                    // gains "color"
  EXPECT_FALSE(TVK_ModelSqlite::insert(car("c", 2003, "red")));  // after the store's wait for the lock
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v1.0.sqlite"});
  bool told = false;
  for (const auto& line : logLines())
    told = told || line.find("the store file " + old + " could not be read for the upgrade to version 2.0") !=
                       std::string::npos;
  EXPECT_TRUE(told);

  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  auto rows = as<UpCar>(TVK_ModelSqlite::query(cls));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->name->utf8(), "a");
  EXPECT_EQ(rows[1]->year, 2002);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});
}

TEST_F(UpgradeTest, AnOlderFileWithoutTheClassTableTakesTheNewName) {
  const auto& cls = UpCar::classObject();
  fs::create_directories(folder());
  rawExec(folder() + "UpCar_v1.0.sqlite", "CREATE TABLE Notes (text TEXT); INSERT INTO Notes VALUES ('kept');");

  upCarState() = {"2.0", {}};
  ASSERT_TRUE(TVK_ModelSqlite::insert(car("a", 2001)));
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});
  EXPECT_EQ(rawRows(folder() + "UpCar_v2.0.sqlite", "SELECT text FROM Notes"),
            (std::vector<std::vector<std::string>>{{"kept"}}));
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 1u);
}

TEST_F(UpgradeTest, ColumnNamesAndTypesDifferingOnlyInCaseAreTheSameColumns) {
  const auto& cls = UpCar::classObject();
  // An earlier version's file written by hand with other letter cases; "year" is dropped in the
  // second case, so its rows are copied.
  for (const std::vector<std::string>& ignored : {std::vector<std::string>{}, std::vector<std::string>{"year"}}) {
    SCOPED_TRACE(ignored.empty() ? "addition" : "removal");
    fs::remove_all(folder());
    fs::create_directories(folder());
    rawExec(folder() + "UpCar_v1.0.sqlite",
            "CREATE TABLE UpCar (_ID integer PRIMARY KEY AUTOINCREMENT, NAME text, Year interger, Blob blob);"
            "INSERT INTO UpCar (NAME, Year, Blob) VALUES ('a', 2001, x'6b');");
    upCarState() = {"2.0", ignored};
    auto rows = as<UpCar>(TVK_ModelSqlite::query(cls));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->tvkId, 1);
    ASSERT_TRUE(rows[0]->name);
    EXPECT_EQ(rows[0]->name->utf8(), "a");
    EXPECT_EQ(rows[0]->year, ignored.empty() ? 2001 : 0);
    EXPECT_TRUE(ns::isEqual(rows[0]->blob, ns::Data::fromString("k")));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"UpCar_v2.0.sqlite"});
    ASSERT_TRUE(TVK_ModelSqlite::insert(car("b", 2002, "red")));
    EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "name = ? AND color = ?", {ns::str("b"), ns::str("red")}).size(), 1u);
  }
}
