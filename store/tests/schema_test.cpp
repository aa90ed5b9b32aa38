// Files, names, hooks, the type table and the schema written to the files.
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "HLActionModel.h"
#include "store_support.h"

namespace fs = std::filesystem;
using namespace store_test;

namespace {

// Builds an action with only the three fields these tests need; anything else, such as the
// bookmark, keeps the model's default, which is why the stored bookmark reads as NULL below.
ns::Ref<HLActionModel> action(const std::string& name, long long type, const std::string& url) {
  auto a = std::make_shared<HLActionModel>();
  a->name = ns::str(name);
  a->type = type;
  a->url = ns::str(url);
  return a;
}

}  // namespace

using SchemaTest = StoreTest;

// The first query runs before any insert and must find nothing without creating the file; only the
// insert makes HLActionModel_v1.0.sqlite, whose name, path and version are then read back through
// the lookup methods.
TEST_F(SchemaTest, ActionFileTableAndDeclaredTypesAsStored) {
  const auto& cls = HLActionModel::classObject();
  // Nothing is created by reading.
  EXPECT_TRUE(TVK_ModelSqlite::query(cls).empty());
  EXPECT_FALSE(fs::exists(folder() + "HLActionModel_v1.0.sqlite"));

  auto a = action("news", 0, "https://example.org");
  a->selected = ns::YES;
  ASSERT_TRUE(TVK_ModelSqlite::insert(a));
  const std::string path = folder() + "HLActionModel_v1.0.sqlite";
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(TVK_ModelSqlite::localNameWithModel(cls), "HLActionModel_v1.0.sqlite");
  EXPECT_EQ(TVK_ModelSqlite::localPathWithModel(cls), path);
  EXPECT_EQ(TVK_ModelSqlite::versionWithModel(cls), "1.0");

  // tableInfo yields each column's name and declared type; six entries means the key plus five
  // stored properties of HLActionModel.
  auto info = tableInfo(path, "HLActionModel");
  ASSERT_EQ(info.size(), 6u);
  EXPECT_EQ(info[0], (ColumnInfo{"_id", "INTEGER"}));  // the key is always the first column
  std::map<std::string, std::string> types;
  for (const auto& c : info) types[c.name] = c.type;
  // Columns other than the key are compared as a map, so their order is not fixed. Declared types
  // are checked exactly as written to the file, matching the text databaseFieldTypeWithType
  // returns.
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"_id", "INTEGER"},
                                                       {"name", "TEXT"},
                                                       {"type", "INTERGER"},
                                                       {"url", "TEXT"},
                                                       {"bookmark", "BLOB"},
                                                       {"selected", "NVARCHAR"}}));
  // The NVARCHAR column has text affinity: the BOOL is kept as the text of its integer; a nil
  // bookmark is NULL.
  auto stored = rawRows(path, "SELECT typeof(selected), selected, typeof(type), bookmark FROM HLActionModel");
  // rawRows returns every value as text, with SQL NULL shown as "NULL": selected = YES comes back
  // as the text "1", while type 0 stays an integer.
  EXPECT_EQ(stored, (std::vector<std::vector<std::string>>{{"text", "1", "integer", "NULL"}}));
}

// With XDG_DATA_HOME set by the fixture the folder is folder(). Once it is unset, the directory
// falls back to .local/share under the home directory, which lies under root() here, followed by
// the store's own subfolders.
TEST_F(SchemaTest, DefaultFolderFollowsTheDataHome) {
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(nullptr), folder());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(&HLActionModel::classObject()),
            root() + "/home/.local/share/Norvo/TVKSqlite/");
}

// Records each field's type code by name, and the order in which the parser returned the fields.
// Nested sub-model properties appear flattened with '$' between names, as in engine$piston$count.
TEST_F(SchemaTest, TypeCodesOfEveryPropertyKind) {
  const auto& cls = StoreCar::classObject();
  std::map<std::string, std::uint64_t> codes;
  std::vector<std::string> order;
  for (const auto& f : TVK_ModelSqlite::parserModelObjectFieldsWithModelClass(cls)) {
    codes[f.name()] = f.type();
    order.push_back(f.name());
  }
  const std::map<std::string, std::uint64_t> expected = {
      {"brand", 0},   {"name", 0},     {"mileage", 1},      {"doors", 1},        {"gears", 1},
      {"serial", 1},  {"electric", 2}, {"price", 3},        {"rating", 4},       {"sold", 5},
      {"weight", 6},  {"photo", 7},    {"built", 8},        {"tags", 9},         {"specs", 10},
      {"owners", 11}, {"notes", 12},   {"engine$maker", 0}, {"engine$power", 3}, {"engine$piston$count", 1},
      {"anything", 0}};
  EXPECT_EQ(codes, expected);
  // Inherited columns come first.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "brand");
  // NSSet and NSURL are refused with one line each; the ignored, read-only and tvkId properties
  // and the NSMutableString sub-model give no column and no line.
  auto lines = logLines();
  // Counts exact matches of the refusal line; exactly two matches correspond to the two refused
  // properties, the NSSet and the NSURL.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "TVK_ModelSqlite:[检查模型类异常数据类型]"), 2);

  // Samples of the code-to-declared-type mapping, using the same codes as the expected table
  // above.
  EXPECT_EQ(TVK_ModelSqlite::databaseFieldTypeWithType(1), "INTERGER");
  EXPECT_EQ(TVK_ModelSqlite::databaseFieldTypeWithType(5), "NVARCHAR");
  EXPECT_EQ(TVK_ModelSqlite::databaseFieldTypeWithType(8), "DOUBLE");
  EXPECT_EQ(TVK_ModelSqlite::databaseFieldTypeWithType(12), "BLOB");
  // The letter after T in the attribute string selects the code: 'c' gives 5 and 'B' gives 2,
  // while a struct encoding falls back to 0.
  EXPECT_EQ(TVK_ModelSqlite::parserFieldTypeWithAttr("Tc,N,V_selected"), 5u);
  EXPECT_EQ(TVK_ModelSqlite::parserFieldTypeWithAttr("TB,N,V_on"), 2u);
  EXPECT_EQ(TVK_ModelSqlite::parserFieldTypeWithAttr("T{CGPoint=dd},N,V_p"), 0u);

  // The setter is built from the last '$' component only, with its first letter capitalised:
  // "engine$maker" gives "setMaker:" and the getter "maker", while name() keeps the full flattened
  // path.
  EXPECT_EQ(TVK_PropertyInfo(0, "x", "x").setter(), "setX:");
  TVK_PropertyInfo nested(0, "maker", "engine$maker");
  EXPECT_EQ(nested.setter(), "setMaker:");
  EXPECT_EQ(nested.getter(), "maker");
  EXPECT_EQ(nested.name(), "engine$maker");
}

// autoNewSubmodelWithClass fills nested sub-models as well, so both engine and its piston exist.
// String does not count as a sub-model class, but MutableArray does.
TEST_F(SchemaTest, SubModelsArePrefilledAndScanned) {
  auto car = ns::cast<StoreCar>(TVK_ModelSqlite::autoNewSubmodelWithClass(&StoreCar::classObject()));
  ASSERT_TRUE(car);
  ASSERT_TRUE(car->engine);
  EXPECT_TRUE(car->engine->piston);
  EXPECT_FALSE(TVK_ModelSqlite::isSubModelWithClass(&ns::String::classObject()));
  EXPECT_TRUE(TVK_ModelSqlite::isSubModelWithClass(&ns::MutableArray::classObject()));

  // scanSubModelClass maps each property name to its sub-model's class name, while
  // scanSubModelObject maps it to the live object, compared here by pointer identity.
  auto classes = TVK_ModelSqlite::scanSubModelClass(StoreCar::classObject());
  EXPECT_EQ(ns::cast<ns::String>(classes->objectForKey("engine"))->utf8(), "StoreEngine");
  auto values = TVK_ModelSqlite::scanSubModelObject(*car);
  EXPECT_EQ(values->objectForKey("engine"), car->engine);
}

// StoreHooked's hooks move its file to cache/custom, rename its table to renamed_table and make pk
// the key column. Inserting the same object twice adds two rows, with keys 1 and 2.
TEST_F(SchemaTest, HooksChooseFolderTableAndKey) {
  const auto& cls = StoreHooked::classObject();
  auto h = std::make_shared<StoreHooked>();
  h->name = ns::str("a");
  ASSERT_TRUE(TVK_ModelSqlite::insert(h));
  ASSERT_TRUE(TVK_ModelSqlite::insert(h));
  const std::string path = root() + "/cache/custom/StoreHooked_v1.0.sqlite";
  ASSERT_TRUE(fs::exists(path));
  auto info = tableInfo(path, "renamed_table");
  ASSERT_EQ(info.size(), 2u);  // the key property "pk" is not a column of its own
  EXPECT_EQ(info[0], (ColumnInfo{"pk", "INTEGER"}));
  // Descending order puts key 2 first.
  auto rows = as<StoreHooked>(TVK_ModelSqlite::queryOrder(cls, "by pk desc"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->pk, 2);  // each row read gets its key through the key property
  EXPECT_EQ(rows[1]->pk, 1);
  // The default folder is not touched.
  EXPECT_FALSE(fs::exists(folder() + "StoreHooked_v1.0.sqlite"));
}

// With no file yet for the class, the seed becomes its file, so the seeded row precedes "mine". A
// row added to the seed afterwards is not seen, and the count stays at 2.
TEST_F(SchemaTest, SeedFileIsCopiedOnceWhenTheClassHasNone) {
  const std::string seed = root() + "/cache/seed.sqlite";
  rawExec(seed,
          "CREATE TABLE StoreSeeded (_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name TEXT DEFAULT NULL);"
          "INSERT INTO StoreSeeded (name) VALUES ('seeded');");
  const auto& cls = StoreSeeded::classObject();
  auto s = std::make_shared<StoreSeeded>();
  s->name = ns::str("mine");
  ASSERT_TRUE(TVK_ModelSqlite::insert(s));
  auto names = as<StoreSeeded>(TVK_ModelSqlite::query(cls));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0]->name->utf8(), "seeded");
  EXPECT_EQ(names[1]->name->utf8(), "mine");
  // The seed is not copied over an existing file.
  rawExec(seed, "INSERT INTO StoreSeeded (name) VALUES ('later');");
  EXPECT_EQ(TVK_ModelSqlite::count(cls), 2u);
}

// Only a file named exactly for the class and its version counts. The .bak file holding
// StoreItem_v1.0 is ignored, so with no StoreItem file, queries are empty, the count is 0 and
// deleteWhere reports false.
TEST_F(SchemaTest, ClassesWhoseNamesContainEachOtherKeepTheirFiles) {
  const auto& item = StoreItem::classObject();        // version 2.0
  const auto& extra = StoreItemExtra::classObject();  // version 1.0
  auto e = std::make_shared<StoreItemExtra>();
  e->name = ns::str("extra");
  ASSERT_TRUE(TVK_ModelSqlite::insert(e));
  // Files that merely contain the class name are not the class's file.
  rawExec(folder() + "StoreItem_v1.0.sqlite.bak", "CREATE TABLE keep (x)");
  EXPECT_EQ(TVK_ModelSqlite::localNameWithModel(item), std::nullopt);
  EXPECT_TRUE(TVK_ModelSqlite::query(item).empty());
  EXPECT_EQ(TVK_ModelSqlite::count(item), 0u);
  EXPECT_FALSE(TVK_ModelSqlite::deleteWhere(item, ""));

  // The versioned class opens (and would upgrade) only its own file.
  auto i = std::make_shared<StoreItem>();
  i->name = ns::str("item");
  ASSERT_TRUE(TVK_ModelSqlite::insert(i));
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"StoreItemExtra_v1.0.sqlite", "StoreItem_v1.0.sqlite.bak",
                                                       "StoreItem_v2.0.sqlite"}));
  ASSERT_EQ(TVK_ModelSqlite::query(extra).size(), 1u);

  // removeModel deletes only StoreItem_v2.0.sqlite; the .bak file and StoreItemExtra's file stay,
  // and its row is still readable.
  TVK_ModelSqlite::removeModel(item);
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"StoreItemExtra_v1.0.sqlite", "StoreItem_v1.0.sqlite.bak"}));
  auto left = as<StoreItemExtra>(TVK_ModelSqlite::query(extra));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->name->utf8(), "extra");
}

// removeAllModel leaves the default folder empty and logs each deletion with the file's full path.
// A later query on a removed class returns an empty result.
TEST_F(SchemaTest, RemoveAllModelEmptiesTheDefaultFolder) {
  ASSERT_TRUE(TVK_ModelSqlite::insert(row("a")));
  ASSERT_TRUE(TVK_ModelSqlite::insert(action("b", 0, "https://b.example")));
  TVK_ModelSqlite::removeAllModel();
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_TRUE(logged("已经删除了数据库 ->" + folder() + "StoreRow_v1.0.sqlite"));
  EXPECT_TRUE(TVK_ModelSqlite::query(StoreRow::classObject()).empty());
}

// setKey and rekey both report false. md5 of "abc" is checked against a fixed digest, and an empty
// input yields an empty string rather than a digest.
TEST_F(SchemaTest, PassphraseHasNoEffect) {
  EXPECT_FALSE(TVK_ModelSqlite::setKey("secret"));
  EXPECT_FALSE(TVK_ModelSqlite::rekey("secret"));
  EXPECT_EQ(TVK_ModelSqlite::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(TVK_ModelSqlite::md5(""), "");
}
