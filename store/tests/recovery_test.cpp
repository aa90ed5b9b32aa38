// Store files that are not databases are moved aside and replaced; new store files are private.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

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
