// The user's actions live in the application's data folder: a store that earlier versions kept
// among the caches is moved there once, on the same file system and across file systems, and an
// interrupted move loses nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "HLActionModel.h"
#include "store_support.h"

using namespace store_test;

namespace {

namespace fs = std::filesystem;

class StoreMoveTest : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Across file systems: the data folder on the shared-memory file system, where there is one.
    if (GetParam()) {
      char name[] = "/dev/shm/tvkmove-XXXXXX";
      if (!::mkdtemp(name)) GTEST_SKIP() << "no /dev/shm";
      other_ = name;
      setenv("XDG_DATA_HOME", other_.c_str(), 1);
    }
  }
  void TearDown() override {
    TVK_ModelSqlite::close();
    std::error_code ec;
    if (!other_.empty()) fs::remove_all(other_, ec);
    StoreTest::TearDown();
  }
  std::string cachesFolder() const { return root() + "/cache/TVKSqlite/"; }
  std::string dataFolder() const { return (other_.empty() ? root() + "/data" : other_) + "/Norvo/TVKSqlite/"; }

  // A store of three actions, written where earlier versions kept it (with a journal beside it).
  void storeInTheCachesFolder() {
    setenv("XDG_DATA_HOME", "/nonexistent-data-home", 1);
    setenv("XDG_CACHE_HOME", (root() + "/cache").c_str(), 1);
    fs::create_directories(cachesFolder());
    for (const char* name : {"Weather", "Mail", "Notes"}) {
      auto action = std::make_shared<HLActionModel>();
      action->name = ns::str(name);
      action->url = ns::str(std::string("https://example.org/") + name);
      ASSERT_TRUE(TVK_ModelSqlite::insert(action));
    }
    TVK_ModelSqlite::close();
    std::ofstream(cachesFolder() + "HLActionModel_v1.0.sqlite-journal");  // an empty journal: no transaction
    setenv("XDG_DATA_HOME", (other_.empty() ? root() + "/data" : other_).c_str(), 1);
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& a : as<HLActionModel>(TVK_ModelSqlite::query(HLActionModel::classObject())))
      out.push_back(a->name->utf8());
    return out;
  }

  std::string other_;
};

const std::vector<std::string> kActions = {"Weather", "Mail", "Notes"};

TEST_P(StoreMoveTest, TheActionsAreMovedOnceAndAreThereAfterwards) {
  storeInTheCachesFolder();
  // Before the move the store is used where it is.
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(nullptr), cachesFolder());
  EXPECT_EQ(names(), kActions);
  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_FALSE(fs::exists(cachesFolder()));
  EXPECT_TRUE(fs::exists(dataFolder() + "HLActionModel_v1.0.sqlite"));
  EXPECT_TRUE(fs::exists(dataFolder() + "HLActionModel_v1.0.sqlite-journal"));
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(nullptr), dataFolder());
  EXPECT_EQ(names(), kActions);
  struct stat st {};
  ASSERT_EQ(::stat((dataFolder() + "HLActionModel_v1.0.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Again (the next start): nothing more happens.
  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_EQ(names(), kActions);
}

TEST_P(StoreMoveTest, AnInterruptedMoveLeavesTheOldStoreInUseAndTheNextStartFinishesIt) {
  storeInTheCachesFolder();
  const std::string data = dataFolder();
  const std::string dataParent = data.substr(0, data.size() - 1);
  // Stopped while copying: a half copy under the temporary name.
  fs::create_directories(dataParent + ".moving");
  std::ofstream(dataParent + ".moving/HLActionModel_v1.0.sqlite") << "SQLite format 3";
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(nullptr), cachesFolder());
  EXPECT_EQ(names(), kActions);
  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_EQ(names(), kActions);
  EXPECT_FALSE(fs::exists(cachesFolder()));

  // Stopped after the copy was in place, before the old folder was removed: the old files go,
  // the actions are there once.
  TVK_ModelSqlite::close();
  fs::create_directories(cachesFolder());
  fs::copy_file(data + "HLActionModel_v1.0.sqlite", cachesFolder() + "HLActionModel_v1.0.sqlite");
  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_FALSE(fs::exists(cachesFolder()));
  EXPECT_EQ(names(), kActions);

  // An old store unlike the one in the data folder is kept where it is, not lost.
  TVK_ModelSqlite::close();
  fs::create_directories(cachesFolder());
  std::ofstream(cachesFolder() + "HLActionModel_v1.0.sqlite") << "another store";
  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_TRUE(fs::exists(cachesFolder() + "HLActionModel_v1.0.sqlite"));
  EXPECT_EQ(names(), kActions);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StoreMoveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AcrossFileSystems" : "OnTheSameFileSystem";
                         });

}  // namespace
