// Insert, query, functions, update and delete on real files; user text through bound values.
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "HLActionModel.h"
#include "store_support.h"

namespace fs = std::filesystem;
using namespace store_test;
using Values = TVK_ModelSqlite::Values;

namespace {

// Builds a car with every property kind filled, using values that are easy to damage in storage:
// an integer past double precision, a negative and a large unsigned number, a sub-second date, a
// blob with zero bytes, nested collections and a two-level sub-model. Both the round-trip and the
// key-path tests start from it.
ns::Ref<StoreCar> fullCar() {
  auto car = std::make_shared<StoreCar>();
  car->brand = ns::str("Vinfast");
  car->name = ns::str("Lux A");
  // This is one below -2^53 (-9007199254740992). A double cannot hold it, so a round trip through
  // a floating-point value would come back one off, and the equality check on mileage would catch
  // that.
  car->mileage = -9007199254740993LL;
  car->doors = 5;
  car->gears = -7;
  car->serial = 123456789012ULL;
  car->electric = true;
  car->price = 1.5e-3;
  car->rating = 4.25f;
  car->sold = ns::YES;
  car->weight = ns::numd(1712.5);
  // The bytes begin and end with 0x00, so the blob must be stored by its length and not cut at the
  // first zero byte.
  car->photo = ns::Data::create({0x00, 0xff, 0x10, 0x00});
  // The fraction .25 is exact in a double, so an exact check on read-back shows the sub-second
  // part of the date was kept.
  car->built = ns::Date::withTimeIntervalSince1970(1700000000.25);
  car->tags = ns::Array::create({ns::str("a"), ns::num(2), ns::boolean(true)});
  car->specs = ns::Dictionary::create({{"hp", ns::num(201)}, {"fuel", ns::str("none")}});
  car->owners = ns::MutableArray::create({ns::str("An")});
  auto notes = ns::MutableDictionary::create();
  notes->setObject(ns::Data::fromString("x"), "blob");
  car->notes = notes;
  car->engine = std::make_shared<StoreEngine>();
  car->engine->maker = ns::str("a.b");
  car->engine->power = 150.5;
  car->engine->piston = std::make_shared<StorePiston>();
  car->engine->piston->count = 4;
  // The round-trip test expects this property to read back as null, so setting it here checks that
  // it is left out of the file.
  car->secret = ns::str("not stored");
  car->anything = ns::str("loose");
  return car;
}

}  // namespace

using OperationsTest = StoreTest;

// Inserts one full car into an empty store and reads it back, comparing each property kind with
// what was written.
TEST_F(OperationsTest, EveryPropertyKindRoundTrips) {
  const auto& cls = StoreCar::classObject();
  auto car = fullCar();
  ASSERT_TRUE(TVK_ModelSqlite::insert(car));
  auto rows = as<StoreCar>(TVK_ModelSqlite::query(cls));
  ASSERT_EQ(rows.size(), 1u);
  auto r = rows[0];
  // The first row written to this class's table gets key 1.
  EXPECT_EQ(r->tvkId, 1);
  EXPECT_EQ(r->brand->utf8(), "Vinfast");
  EXPECT_EQ(r->name->utf8(), "Lux A");
  EXPECT_EQ(r->mileage, car->mileage);
  EXPECT_EQ(r->doors, 5);
  EXPECT_EQ(r->gears, -7);
  EXPECT_EQ(r->serial, car->serial);
  EXPECT_TRUE(r->electric);
  EXPECT_DOUBLE_EQ(r->price, 1.5e-3);
  EXPECT_FLOAT_EQ(r->rating, 4.25f);
  EXPECT_EQ(r->sold, ns::YES);
  EXPECT_DOUBLE_EQ(r->weight->doubleValue(), 1712.5);
  EXPECT_TRUE(ns::isEqual(r->photo, car->photo));
  EXPECT_DOUBLE_EQ(r->built->timeIntervalSince1970(), 1700000000.25);
  EXPECT_TRUE(ns::isEqual(r->tags, car->tags));
  EXPECT_TRUE(ns::isEqual(r->specs, car->specs));
  // Beyond equal contents, the mutable collection properties must come back as the mutable types.
  ASSERT_TRUE(ns::cast<ns::MutableArray>(r->owners));
  EXPECT_TRUE(ns::isEqual(r->owners, car->owners));
  ASSERT_TRUE(ns::cast<ns::MutableDictionary>(r->notes));
  EXPECT_TRUE(ns::isEqual(r->notes, car->notes));
  ASSERT_TRUE(r->engine && r->engine->piston);
  EXPECT_EQ(r->engine->maker->utf8(), "a.b");
  EXPECT_DOUBLE_EQ(r->engine->power, 150.5);
  EXPECT_EQ(r->engine->piston->count, 4);
  // The loosely typed property comes back as the string it held.
  EXPECT_EQ(ns::cast<ns::String>(r->anything)->utf8(), "loose");
  EXPECT_EQ(r->secret, nullptr);  // ignored: never stored
  // This property was never set on the car, so it must read back as null.
  EXPECT_EQ(r->extras, nullptr);
}

// An unsigned 64-bit property keeps its value over the whole range: the file holds the signed
// integer of the same bits (as it always has), and reading gives the unsigned value back, also
// through an update.
TEST_F(OperationsTest, UnsignedSixtyFourBitValuesRoundTripOverTheWholeRange) {
  const auto& cls = StoreCar::classObject();
  const std::string path = folder() + "StoreCar_v1.0.sqlite";
  // Each case pairs an unsigned value with the text SQLite shows for the signed integer of the
  // same bits. For example, 2^63 is stored as -9223372036854775808, and 2^64-1 as -1.
  struct Case {
    unsigned long long value;
    const char* stored;
  } cases[] = {{0ULL, "0"},
               {9223372036854775807ULL, "9223372036854775807"},
               {9223372036854775808ULL, "-9223372036854775808"},
               {18446744073709551615ULL, "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Empties the table between cases. On the first pass there may be no file yet, so clear can
    // fail; the assertion accepts that when localNameWithModel gives nothing.
    ASSERT_TRUE(TVK_ModelSqlite::clear(cls) || !TVK_ModelSqlite::localNameWithModel(cls));
    auto car = std::make_shared<StoreCar>();
    car->serial = c.value;
    ASSERT_TRUE(TVK_ModelSqlite::insert(car));
    // Reads the file directly, without the model layer, to see the stored signed form.
    EXPECT_EQ(rawRows(path, "SELECT serial FROM StoreCar"), (std::vector<std::vector<std::string>>{{c.stored}}));
    auto rows = as<StoreCar>(TVK_ModelSqlite::query(cls));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->serial, c.value);

    // Flipping every bit crosses the sign boundary each time. 0 becomes 2^64-1, and 2^63-1 becomes
    // 2^63, so the update path is checked on the other half of the range.
    rows[0]->serial = ~c.value;
    // An empty where text updates every row; the table holds only this one.
    ASSERT_TRUE(TVK_ModelSqlite::updateWhere(rows[0], ""));
    rows = as<StoreCar>(TVK_ModelSqlite::query(cls));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->serial, ~c.value);
  }
}

TEST_F(OperationsTest, EmptyValuesReadBackAsTheirEmptyForms) {
  const auto& cls = StoreCar::classObject();
  auto car = std::make_shared<StoreCar>();  // every object nil, no engine
  ASSERT_TRUE(TVK_ModelSqlite::insert(car));
  // at(0) throws when no row came back, so a missing row fails the test instead of reading past
  // the end.
  auto r = as<StoreCar>(TVK_ModelSqlite::query(cls)).at(0);
  ASSERT_TRUE(r->name);
  EXPECT_EQ(r->name->utf8(), "");  // nil text is stored as the empty text
  EXPECT_EQ(r->photo, nullptr);    // empty data is NULL
  EXPECT_EQ(r->built, nullptr);    // 0.0 is no date
  // A nil number reads back as a number with value 0, not as null.
  EXPECT_DOUBLE_EQ(r->weight->doubleValue(), 0.0);
  ASSERT_TRUE(r->tags);
  EXPECT_EQ(r->tags->count(), 0u);  // a nil collection is stored as an empty one
  ASSERT_TRUE(r->engine);           // sub-models are made for every row
  EXPECT_EQ(r->engine->maker->utf8(), "");
  // The nested piston is made too, with its count at 0.
  EXPECT_EQ(r->engine->piston->count, 0);
}

// Five rows in key order a to e; names joins the names of the returned rows in the order they came
// back, so each string shows both the filter and the order.
TEST_F(OperationsTest, QueryForms) {
  const auto& cls = StoreRow::classObject();
  ASSERT_TRUE(TVK_ModelSqlite::inserts({row("a", 1, 1.0), row("b", 1, 2.5), row("c", 2, 1.5), row("d", 2, 0.5),
                                        row("e", 3, 9.0)}));
  auto names = [](const std::vector<ns::Id>& rows) {
    std::string s;
    for (auto& r : as<StoreRow>(rows)) s += r->name->utf8();
    return s;
  };
  EXPECT_EQ(names(TVK_ModelSqlite::query(cls)), "abcde");
  // Only b (2.5) and e (9.0) are above 1.5.
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhere(cls, "price > 1.5")), "be");
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhere(cls, "batch = ?", {ns::num(2)})), "cd");
  // Order texts are given starting with "by". Prices 9.0, 2.5, 1.5, 1.0 and 0.5 give e, b, c, a,
  // d.
  EXPECT_EQ(names(TVK_ModelSqlite::queryOrder(cls, "by price desc")), "ebcad");
  EXPECT_EQ(names(TVK_ModelSqlite::queryLimit(cls, "2")), "ab");
  // batch < 3 keeps a to d. Sorted by price 0.5, 1.0, 1.5, 2.5, that gives "dacb".
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhereOrder(cls, "batch < 3", "by price")), "dacb");
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhereOrder(cls, "batch < ?", "by price", {ns::num(3)})), "dacb");
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhereLimit(cls, "batch = 2", "1")), "c");
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhereLimit(cls, "batch = ?", "1", {ns::num(1)})), "a");
  // The key column is _id, so descending key order starts with the last row inserted.
  EXPECT_EQ(names(TVK_ModelSqlite::queryOrderLimit(cls, "by _id desc", "2")), "ed");
  // batch <= 2 keeps a to d. Ordered by price descending, that is b, c, a, d, and the limit keeps
  // b and c.
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhereOrderLimit(cls, "batch <= 2", "by price desc", "2")), "bc");
  // Bound values work together with order and limit: excluding e, names descending are d, c, b, a,
  // and the first two are kept.
  EXPECT_EQ(names(TVK_ModelSqlite::queryWhereOrderLimit(cls, "name <> ?", "by name desc", "2", {ns::str("e")})), "dc");
  EXPECT_EQ(names(TVK_ModelSqlite::querySql(cls, "SELECT * FROM StoreRow WHERE batch = 3")), "e");
  EXPECT_EQ(names(TVK_ModelSqlite::querySql(cls, "SELECT * FROM StoreRow WHERE name IN (?, ?)",
                                            {ns::str("a"), ns::str("d")})),
            "ad");
  // Result column 0 is the key: a SELECT that lists name first does not set the name.
  auto keyed = as<StoreRow>(TVK_ModelSqlite::querySql(cls, "SELECT name, batch FROM StoreRow WHERE name = 'b'"));
  ASSERT_EQ(keyed.size(), 1u);
  // Column 0 of this SELECT is name, so it was read as the key and the name property stays null.
  EXPECT_EQ(keyed[0]->name, nullptr);
  // The second column is still mapped by its column name.
  EXPECT_EQ(keyed[0]->batch, 1);

  EXPECT_EQ(TVK_ModelSqlite::count(cls), 5u);
  EXPECT_EQ(TVK_ModelSqlite::count(cls, "batch = ?", {ns::num(2)}), 2u);
  // An empty SQL text returns no rows and logs the message checked next.
  EXPECT_EQ(TVK_ModelSqlite::querySql(cls, "").size(), 0u);
  EXPECT_TRUE(logged("sql 查询语句不能为空"));
}

TEST_F(OperationsTest, SubModelKeyPathsInWhereTexts) {
  const auto& cls = StoreCar::classObject();
  auto a = fullCar();
  auto b = fullCar();
  b->engine->maker = ns::str("other");
  ASSERT_TRUE(TVK_ModelSqlite::inserts({a, b}));
  EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "engine.maker = 'a.b'").size(), 1u);
  // Both cars share power 150.5 and piston count 4, so dotted paths two levels deep match both
  // rows.
  EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "engine.piston.count = 4 AND engine.power > 150.25").size(), 2u);
  EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "engine.maker = ?", {ns::str("other")}).size(), 1u);
  // "other" sorts after "a.b", so it comes first in descending order.
  EXPECT_EQ(as<StoreCar>(TVK_ModelSqlite::queryOrder(cls, "by engine.maker desc"))[0]->engine->maker->utf8(), "other");
}

// handleWhere turns dotted key paths outside quotes into $-joined column names. Text inside single
// or double quotes, a dot followed by a digit, and empty input all pass through unchanged.
TEST_F(OperationsTest, WhereTextRewriting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"price > 1.5", "price > 1.5"},
      {"car.name = 'a.b'", "car$name = 'a.b'"},
      {"name = 'open my.site now'", "name = 'open my.site now'"},
      {"a.b.c=1 AND x.y<>'it''s a.b'", "a$b$c=1 AND x$y<>'it''s a.b'"},
      {"v.2 = 3", "v.2 = 3"},
      {"\"t.x\" = 1", "\"t.x\" = 1"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TVK_ModelSqlite::handleWhere(in), out) << in;
  // isNumber accepts digits with an optional leading minus sign; a decimal point or empty text is
  // refused.
  EXPECT_TRUE(TVK_ModelSqlite::isNumber("12"));
  EXPECT_TRUE(TVK_ModelSqlite::isNumber("-3"));
  EXPECT_FALSE(TVK_ModelSqlite::isNumber("1.5"));
  EXPECT_FALSE(TVK_ModelSqlite::isNumber(""));
}

TEST_F(OperationsTest, Functions) {
  const auto& cls = StoreRow::classObject();
  ASSERT_TRUE(TVK_ModelSqlite::insert(row("a", 1, 1.0)));
  ASSERT_TRUE(TVK_ModelSqlite::deleteWhere(cls, "name = 'a'"));
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 0u);
  // With no rows, max(_id) is NULL, and queryFunc returns null for it.
  EXPECT_EQ(TVK_ModelSqlite::queryFunc(cls, "max(_id)"), nullptr);  // NULL is dropped

  ASSERT_TRUE(TVK_ModelSqlite::inserts({row("a", 1, 1.0), row("b", 2, 2.0), row("c", 3, 4.0)}));
  // One aggregate over the whole table gives a single Number.
  auto max = ns::cast<ns::Number>(TVK_ModelSqlite::queryFunc(cls, "max(price)"));
  ASSERT_TRUE(max);
  EXPECT_DOUBLE_EQ(max->doubleValue(), 4.0);
  // A plain column over several rows gives an Array of its values in row order.
  auto names = ns::cast<ns::Array>(TVK_ModelSqlite::queryFunc(cls, "name"));
  ASSERT_TRUE(names);
  EXPECT_TRUE(ns::isEqual(names, ns::Array::create({ns::str("a"), ns::str("b"), ns::str("c")})));
  // Several columns give one Array per column. The condition text carries its own "where": rows b
  // and c give [[b, c], [2, 3]].
  auto groups = ns::cast<ns::Array>(TVK_ModelSqlite::queryFuncCondition(cls, "name, batch", "where batch > 1"));
  ASSERT_TRUE(groups);
  EXPECT_TRUE(ns::isEqual(groups, ns::Array::create({ns::Array::create({ns::str("b"), ns::str("c")}),
                                                     ns::Array::create({ns::num(2), ns::num(3)})})));
  // A NULL leaves its column's place empty: the values after it stay with their own columns.
  groups = ns::cast<ns::Array>(TVK_ModelSqlite::queryFunc(cls, "NULLIF(batch, 2), name"));
  ASSERT_TRUE(groups);
  EXPECT_TRUE(ns::isEqual(groups, ns::Array::create({ns::Array::create({ns::num(1), ns::num(3)}),
                                                     ns::Array::create({ns::str("a"), ns::str("b"), ns::str("c")})})));
  // Bound values apply to the condition text as well. Excluding a leaves batches 2 and 3, so the
  // sum is 5.
  auto sum =
      ns::cast<ns::Number>(TVK_ModelSqlite::queryFuncCondition(cls, "sum(batch)", "WHERE name <> ?", {ns::str("a")}));
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->longLongValue(), 5);

  EXPECT_EQ(TVK_ModelSqlite::queryFunc(cls, ""), nullptr);
  EXPECT_TRUE(logged("发现错误 Sqlite Func 不能为空"));
  // An unknown function fails to prepare and logs the message checked next.
  EXPECT_EQ(TVK_ModelSqlite::queryFunc(cls, "nosuchfunction(name)"), nullptr);
  EXPECT_TRUE(logged("Sorry 查询失败, 建议检查sqlite 函数书写格式是否正确！"));
}

TEST_F(OperationsTest, UpdatesChangeOnlyTheMatchingRows) {
  const auto& cls = StoreRow::classObject();
  ASSERT_TRUE(TVK_ModelSqlite::inserts({row("a", 1, 1.0), row("b", 1, 2.0), row("c", 2, 3.0)}));
  // Writes all of the object's values into the rows matching the where text, so row b becomes B,
  // batch 7, price 7.5.
  ASSERT_TRUE(TVK_ModelSqlite::updateWhere(row("B", 7, 7.5), "name = ?", {ns::str("b")}));
  // Values bind in order across the SET and WHERE texts: 0.25 goes to price and 2 to batch.
  ASSERT_TRUE(TVK_ModelSqlite::updateValueWhere(cls, "price = ?", "batch = ?", {ns::numd(0.25), ns::num(2)}));
  ASSERT_TRUE(TVK_ModelSqlite::updateWhere(row("A", 9, 9), "name = 'a'"));
  // Rows come back in key order, so indexes 0 to 2 are the rows first named a, b and c.
  auto rows = as<StoreRow>(TVK_ModelSqlite::query(cls));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->name->utf8(), "A");
  EXPECT_EQ(rows[1]->name->utf8(), "B");
  EXPECT_EQ(rows[1]->batch, 7);
  EXPECT_DOUBLE_EQ(rows[2]->price, 0.25);
  EXPECT_EQ(rows[2]->name->utf8(), "c");
  // An empty SET text is refused.
  EXPECT_FALSE(TVK_ModelSqlite::updateValueWhere(cls, "", "name = 'a'"));
  // A null object is refused.
  EXPECT_FALSE(TVK_ModelSqlite::updateWhere(nullptr, ""));
  // Without a where text every row gets the object's values.
  ASSERT_TRUE(TVK_ModelSqlite::updateWhere(row("z", 0, 0), ""));
  // All three rows now carry the name z.
  EXPECT_EQ(TVK_ModelSqlite::count(cls, "name = ?", {ns::str("z")}), 3u);
}

// Nothing has stored this class yet. Reads answer empty, writes other than an empty batch answer
// false, and the folder staying empty shows none of these calls made a file.
TEST_F(OperationsTest, ClassWithoutFileAnswersEmptyAndCreatesNothing) {
  const auto& cls = StoreRow::classObject();
  EXPECT_TRUE(TVK_ModelSqlite::inserts({}));
  EXPECT_TRUE(TVK_ModelSqlite::query(cls).empty());
  EXPECT_TRUE(TVK_ModelSqlite::querySql(cls, "SELECT * FROM StoreRow").empty());
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 0u);
  EXPECT_EQ(TVK_ModelSqlite::queryFunc(cls, "max(_id)"), nullptr);
  EXPECT_FALSE(TVK_ModelSqlite::updateWhere(row("a"), ""));
  EXPECT_FALSE(TVK_ModelSqlite::updateValueWhere(cls, "name = 'x'", ""));
  EXPECT_FALSE(TVK_ModelSqlite::deleteWhere(cls, ""));
  EXPECT_FALSE(TVK_ModelSqlite::clear(cls));
  EXPECT_FALSE(TVK_ModelSqlite::insert(nullptr));
  EXPECT_TRUE(folderEntries().empty());
}

TEST_F(OperationsTest, BadClauseTextsFailAndSayWhy) {
  const auto& cls = StoreRow::classObject();
  ASSERT_TRUE(TVK_ModelSqlite::inserts({row("a"), row("b")}));
  EXPECT_TRUE(TVK_ModelSqlite::queryWhere(cls, "name = 'a").empty());  // unbalanced apostrophe
  EXPECT_TRUE(logged("Sorry查询语句异常,建议检查查询条件Sql语句语法是否正确"));
  EXPECT_FALSE(TVK_ModelSqlite::deleteWhere(cls, "name = 'a"));
  // The log line holds the full failing statement, with the table name in double quotes.
  EXPECT_TRUE(logged("执行失败->DELETE FROM \"StoreRow\" WHERE name = 'a"));
  // A parameter without a value, or a value without a parameter, is refused.
  EXPECT_TRUE(TVK_ModelSqlite::queryWhere(cls, "name = ?").empty());
  // One bound value but no placeholder is refused just like a placeholder without a value.
  EXPECT_TRUE(TVK_ModelSqlite::queryWhere(cls, "name = 'a'", {ns::str("a")}).empty());
  EXPECT_FALSE(TVK_ModelSqlite::deleteWhere(cls, "name = ?"));
  // A query text that writes is refused.
  EXPECT_TRUE(TVK_ModelSqlite::querySql(cls, "DELETE FROM StoreRow RETURNING *").empty());
  // Both rows are still there, so the DELETE in the query text did not run.
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
}

TEST_F(OperationsTest, ConstraintAndBusyFailuresAreReported) {
  // A seed file whose table refuses duplicate names.
  rawExec(root() + "/cache/seed.sqlite",
          "CREATE TABLE StoreSeeded (_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE)");
  const auto& cls = StoreSeeded::classObject();
  auto make = [](const char* n) {
    auto s = std::make_shared<StoreSeeded>();
    s->name = ns::str(n);
    return s;
  };
  ASSERT_TRUE(TVK_ModelSqlite::insert(make("a")));
  // The second "a" breaks the UNIQUE constraint on name.
  EXPECT_FALSE(TVK_ModelSqlite::insert(make("a")));
  EXPECT_TRUE(logged("Sorry存储数据失败,建议检查模型类属性类型是否符合规范"));
  // A batch stops at the failing row; the rows before it stay.
  EXPECT_FALSE(TVK_ModelSqlite::inserts({make("b"), make("a"), make("c")}));
  // The rows a and b are kept: the first "a" and the "b" from the batch.
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
  // Renaming row a to "b" collides with the existing b.
  EXPECT_FALSE(TVK_ModelSqlite::updateWhere(make("b"), "name = ?", {ns::str("a")}));
  EXPECT_TRUE(logged("更新失败"));
  // The same collision through a SET text also fails.
  EXPECT_FALSE(TVK_ModelSqlite::updateValueWhere(cls, "name = 'b'", "name = 'a'"));

  // Another connection holds the write lock: the insert waits its busy time-out, then fails.
  sqlite3* other = nullptr;
  // Opens a second, independent SQLite connection to the same file the store uses.
  ASSERT_EQ(sqlite3_open(TVK_ModelSqlite::localPathWithModel(cls)->c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and keeps it until the rollback.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(TVK_ModelSqlite::insert(make("d")));
  // Releasing the lock lets later writes through. The count still shows the blocked insert added
  // nothing.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
  EXPECT_TRUE(TVK_ModelSqlite::insert(make("d")));
}

TEST_F(OperationsTest, RemoveModelDeletesTheFile) {
  const auto& cls = StoreRow::classObject();
  ASSERT_TRUE(TVK_ModelSqlite::insert(row("a")));
  // Deletes the class's database file, so the folder is empty and a later query finds nothing.
  TVK_ModelSqlite::removeModel(cls);
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_TRUE(TVK_ModelSqlite::query(cls).empty());
  TVK_ModelSqlite::close();  // nothing open: nothing happens
}

// ---- User text in clauses ----------------------------------------------------------------------------

TEST_F(OperationsTest, HostileActionNamesMatchAndDeleteExactlyTheirRow) {
  // Hostile names are bound as values, next to benign names that are prefixes of some of them
  // ("x", "Bob", "open my"). An exact match must hit only the hostile row and never its benign
  // neighbour.
  const auto& cls = HLActionModel::classObject();
  const std::vector<std::string> hostile = {"Bob's", "x' OR 1=1 --", "x'; DROP TABLE HLActionModel; --",
                                            "open my.site now", "Mở trang 翻译 🚀"};
  std::vector<ns::Id> all;
  for (const char* n : {"Alice", "x", "Bob", "open my"}) {
    auto a = std::make_shared<HLActionModel>();
    a->name = ns::str(n);
    a->url = ns::str(std::string("https://benign.example/") + n);
    all.push_back(a);
  }
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    auto a = std::make_shared<HLActionModel>();
    a->name = ns::str(hostile[i]);
    // type cycles 0, 1, 2, so the delete below has to match on all three bound fields.
    a->type = static_cast<long long>(i % 3);
    a->url = ns::str("https://h.example/" + std::to_string(i));
    all.push_back(a);
  }
  ASSERT_TRUE(TVK_ModelSqlite::inserts(all));
  // Starts at nine rows: four benign and five hostile.
  std::uint64_t expected = all.size();

  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const std::string& n = hostile[i];
    SCOPED_TRACE(n);
    // The duplicate check finds exactly that row.
    auto dup = as<HLActionModel>(TVK_ModelSqlite::queryWhere(cls, "name = ?", {ns::str(n)}));
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0]->name->utf8(), n);
    EXPECT_EQ(TVK_ModelSqlite::count(cls, "name = ?", {ns::str(n)}), 1u);
    // Delete removes exactly that row; the table survives.
    ASSERT_TRUE(TVK_ModelSqlite::deleteWhere(cls, "name = ? AND type = ? AND url = ?",
                                             {ns::str(n), ns::num(static_cast<long long>(i % 3)),
                                              ns::str("https://h.example/" + std::to_string(i))}));
    --expected;
    // Exactly one row goes per round, so nothing else matched.
    EXPECT_EQ(TVK_ModelSqlite::count(cls), expected);
    EXPECT_TRUE(TVK_ModelSqlite::queryWhere(cls, "name = ?", {ns::str(n)}).empty());
  }
  auto left = as<HLActionModel>(TVK_ModelSqlite::query(cls));
  // Only the four benign rows remain, still in insertion order.
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0]->name->utf8(), "Alice");
  EXPECT_EQ(left[3]->name->utf8(), "open my");
  // tableInfo still reports six entries for the table, so it was neither dropped nor altered.
  EXPECT_EQ(tableInfo(folder() + "HLActionModel_v1.0.sqlite", "HLActionModel").size(), 6u);
}

TEST_F(OperationsTest, ClauseTextsRunOneStatementAndKeepQuotedText) {
  const auto& cls = HLActionModel::classObject();
  for (const char* n : {"x", "open my.site now", "keep"}) {
    auto a = std::make_shared<HLActionModel>();
    a->name = ns::str(n);
    a->url = ns::str("u");
    ASSERT_TRUE(TVK_ModelSqlite::insert(a));
  }
  // Text after the first statement is refused: nothing is deleted, nothing dropped.
  EXPECT_FALSE(TVK_ModelSqlite::deleteWhere(cls, "name = 'x'; DROP TABLE HLActionModel; --"));
  // A SET text that carries a second statement is refused the same way.
  EXPECT_FALSE(TVK_ModelSqlite::updateValueWhere(cls, "url = 'v'; DROP TABLE HLActionModel", ""));
  EXPECT_TRUE(TVK_ModelSqlite::querySql(cls, "SELECT * FROM HLActionModel; DELETE FROM HLActionModel").empty());
  // All three rows survive the three refused calls.
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 3u);
  // A quoted name with a dot and blanks is matched as written.
  EXPECT_EQ(TVK_ModelSqlite::queryWhere(cls, "name = 'open my.site now'").size(), 1u);
  // type was never set on insert; the delete names the dotted text together with the other two
  // fields and removes that one row.
  EXPECT_TRUE(TVK_ModelSqlite::deleteWhere(cls, "name = 'open my.site now' AND type = '0' AND url = 'u'"));
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
}
