// Store files that are not databases or are damaged are moved aside and replaced; new store files
// are private.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "HLActionModel.h"
#include "store_support.h"

using namespace store_test;

using RecoveryTest = StoreTest;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::string randomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

}  // namespace

TEST_F(RecoveryTest, NewStoreFilesAreReadableByTheOwnerOnly) {
  ASSERT_TRUE(TVK_ModelSqlite::insert(row("a")));
  EXPECT_EQ(modeOf(folder() + "StoreRow_v1.0.sqlite"), 0600u);
}

// Random bytes, a database whose schema page was overwritten, a FIFO: each is kept beside the new
// file under "<name>.corrupt-<time>", the log says so in words, and the
// store works at once: the first query finds nothing, inserts and queries succeed.
TEST_F(RecoveryTest, FilesThatAreNotDatabasesAreKeptAsideAndReplaced) {
  const std::string path = folder() + "StoreRow_v1.0.sqlite";
  struct Row {
    const char* name;
    const char* words;
    void (*spoil)(const std::string& path);
  } rows[] = {
      {"random bytes", "is not a database", [](const std::string& p) { writeFile(p, randomBytes(64 * 1024)); }},
      {"damaged schema page", "is damaged",
       [](const std::string& p) {
         std::string bytes = readFile(p);
         ASSERT_GT(bytes.size(), 4096u);
         for (std::size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
         writeFile(p, bytes);
       }},
      {"fifo", "is not a regular file",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TVK_ModelSqlite::removeAllModel();
    clearLog();
    ASSERT_TRUE(TVK_ModelSqlite::insert(row("old")));
    r.spoil(path);
    const bool regular = std::string(r.name) != "fifo";
    const std::string spoiled = regular ? readFile(path) : std::string();

    EXPECT_TRUE(TVK_ModelSqlite::query(StoreRow::classObject()).empty());
    ASSERT_TRUE(TVK_ModelSqlite::insert(row("new")));
    auto found = as<StoreRow>(TVK_ModelSqlite::query(StoreRow::classObject()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->name->utf8(), "new");
    EXPECT_EQ(modeOf(path), 0600u);

    std::string aside;
    for (const auto& name : folderEntries())
      if (name.rfind("StoreRow_v1.0.sqlite.corrupt-", 0) == 0) aside = name;
    ASSERT_FALSE(aside.empty());
    if (regular) EXPECT_EQ(readFile(folder() + aside), spoiled);

    bool told = false;
    for (const auto& line : logLines())
      told = told || (line.find(path + " " + r.words) != std::string::npos && line.find(aside) != std::string::npos);
    EXPECT_TRUE(told);
  }
}

// ---- Damage inside a file -----------------------------------------------------------------------

namespace {

// Where the store keeps the action file when its data folder is `data`.
std::string actionFile(const std::string& data) { return data + "/Norvo/TVKSqlite/HLActionModel_v1.0.sqlite"; }

ns::Ref<HLActionModel> action(const std::string& name) {
  auto a = std::make_shared<HLActionModel>();
  a->name = ns::str(name);
  a->url = ns::str("https://example.org/" + name);
  return a;
}

std::vector<std::string> actionNames() {
  std::vector<std::string> names;
  for (const auto& a : as<HLActionModel>(TVK_ModelSqlite::query(HLActionModel::classObject())))
    names.push_back(a->name->utf8());
  return names;
}

// The pages to damage, read from the file itself (page numbers count from 1).
struct Pages {
  std::size_t size = 0;
  std::size_t tableRoot = 0;     // the action table's root page
  std::size_t sequence = 0;      // the autoincrement counters (sqlite_sequence)
  std::size_t freeTrunk = 0;     // the first page of the free-page list
  std::size_t dataLeaf = 0;      // the table's first leaf: rows, but not those an insert appends to
  std::size_t dataLeafRows = 0;  // the rows it holds
};

std::size_t number(const std::string& path, const std::string& sql) {
  auto rows = rawRows(path, sql);
  return rows.size() == 1 && rows[0].size() == 1 ? std::stoul(rows[0][0]) : 0;
}

Pages pagesOf(const std::string& path) {
  Pages p;
  p.size = number(path, "PRAGMA page_size");
  p.tableRoot = number(path, "SELECT rootpage FROM sqlite_master WHERE name = 'HLActionModel'");
  p.sequence = number(path, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_sequence'");
  const std::string bytes = readFile(path);
  auto byte = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes.at(at))); };
  auto u32 = [&](std::size_t at) { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); };
  p.freeTrunk = u32(32);
  // The root of a table spanning several pages is an interior page (type 5); the left child of its
  // first cell holds the first rows.
  const std::size_t root = (p.tableRoot - 1) * p.size;
  EXPECT_EQ(byte(root), 5u) << "the table fits one page";
  const std::size_t cell = root + (byte(root + 12) << 8 | byte(root + 13));
  p.dataLeaf = u32(cell);
  const std::size_t leaf = (p.dataLeaf - 1) * p.size;
  EXPECT_EQ(byte(leaf), 13u) << "the first child is a leaf";
  p.dataLeafRows = byte(leaf + 3) << 8 | byte(leaf + 4);
  return p;
}

void overwritePage(const std::string& path, std::size_t page, std::size_t pageSize) {
  std::string bytes = readFile(path);
  ASSERT_GE(bytes.size(), page * pageSize);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>((page - 1) * pageSize), pageSize, static_cast<char>(0xA5));
  writeFile(path, bytes);
}

std::string actionName(int i) { return "action " + std::to_string(i) + std::string(80, 'x'); }

}  // namespace

// A file whose schema reads well but one of whose pages is damaged: the action table's root, the
// autoincrement counters, the free-page list or a page of rows. Whether the file is opened for the
// first time in this process (the quick check finds the damage) or was in use before it was
// damaged (a statement meets it), the file is kept aside whole at its first use, the log says so,
// every action that can still be read in it is in the new file, and a new action is saved beside
// them.
TEST_F(RecoveryTest, FilesWithADamagedPageAreKeptAsideAndTheirReadableActionsCopied) {
  // One file of many actions, copied for each case; the last hundred deleted leave free pages.
  const std::string templateCache = root() + "/template";
  setenv("XDG_DATA_HOME", templateCache.c_str(), 1);
  std::vector<ns::Id> many;
  for (int i = 0; i < 300; ++i) many.push_back(action(actionName(i)));
  ASSERT_TRUE(TVK_ModelSqlite::inserts(many));
  const std::string templateFile = actionFile(templateCache);
  rawExec(templateFile, "DELETE FROM HLActionModel WHERE _id > 200");
  ASSERT_GT(number(templateFile, "PRAGMA freelist_count"), 0u);
  const Pages pages = pagesOf(templateFile);
  ASSERT_NE(pages.dataLeaf, 0u);
  ASSERT_NE(pages.freeTrunk, 0u);
  ASSERT_GT(pages.dataLeafRows, 0u);
  ASSERT_LT(pages.dataLeafRows, 100u);
  const std::string sound = readFile(templateFile);

  auto actionsFrom = [](std::size_t first) {
    std::vector<std::string> names;
    for (std::size_t i = first; i < 200; ++i) names.push_back(actionName(static_cast<int>(i)));
    names.push_back("fresh");
    return names;
  };
  struct Case {
    const char* page;
    std::size_t number;
    std::vector<std::string> kept;  // the actions listed afterwards
    bool metInUse;                  // a statement of the test meets the damage in a file in use
  } cases[] = {
      {"table root", pages.tableRoot, {"fresh"}, true},
      {"autoincrement counters", pages.sequence, actionsFrom(0), true},
      {"free-page list", pages.freeTrunk, actionsFrom(0), false},
      {"rows", pages.dataLeaf, actionsFrom(pages.dataLeafRows), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool usedBefore : {false, true}) {
      if (usedBefore && !c.metInUse) continue;
      SCOPED_TRACE(std::string(c.page) + (usedBefore ? ", damaged while in use" : ", damaged before this process"));
      const std::string cache = root() + "/case" + std::to_string(++n);
      const std::string path = actionFile(cache);
      std::filesystem::create_directories(cache + "/Norvo/TVKSqlite");
      writeFile(path, sound);
      setenv("XDG_DATA_HOME", cache.c_str(), 1);
      clearLog();
      if (usedBefore) ASSERT_EQ(TVK_ModelSqlite::count(HLActionModel::classObject()), 200u);
      overwritePage(path, c.number, pages.size);
      const std::string damaged = readFile(path);
      // A query meets a damaged table; the counters are met by the insert below.
      if (usedBefore) TVK_ModelSqlite::query(HLActionModel::classObject());

      EXPECT_TRUE(TVK_ModelSqlite::insert(action("fresh")));
      EXPECT_EQ(actionNames(), c.kept);

      std::string aside;
      for (const auto& entry : std::filesystem::directory_iterator(cache + "/Norvo/TVKSqlite")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("HLActionModel_v1.0.sqlite.corrupt-", 0) == 0) aside = entry.path().string();
      }
      if (aside.empty()) {
        ADD_FAILURE() << "the damaged file was not kept aside";
        continue;
      }
      EXPECT_TRUE(readFile(aside) == damaged) << "the damaged file is kept as it was";
      const std::string copied = c.kept.size() > 1
                                     ? std::to_string(c.kept.size() - 1) + " rows that could still be read in " +
                                           aside + " were copied into " + path
                                     : "no row could be read in " + aside;
      bool told = false, toldCopy = false;
      for (const auto& line : logLines()) {
        told = told || (line.find(path + " is damaged; it was kept as " + aside) != std::string::npos);
        toldCopy = toldCopy || line.find(copied) != std::string::npos;
      }
      EXPECT_TRUE(told);
      EXPECT_TRUE(toldCopy) << copied;
    }
  }
}
