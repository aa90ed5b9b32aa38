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

// The old store reached through a link: the caches folder a link to a folder elsewhere, or the
// store file a link (a relative one, or one to another folder). What a link leads to is copied
// whole, the link goes, and what it led to is left as it was.
TEST_P(StoreMoveTest, WhatALinkLeadsToIsCopiedAndTheLinkRemoved) {
  struct Case {
    const char* what;
    std::string linkAt;  // the link, under the caches folder's parent
    std::string linkTo;  // where it leads (relative to the link's folder, or absolute)
    std::string moved;   // the store that is moved, under root()
  };
  const std::string file = "HLActionModel_v1.0.sqlite";
  const std::vector<Case> cases = {
      {"the caches folder", "TVKSqlite", root() + "/elsewhere/TVKSqlite", "elsewhere/TVKSqlite"},
      {"a store file, relative", "TVKSqlite/" + file, "../kept/" + file, "cache/kept"},
      {"a store file, absolute", "TVKSqlite/" + file, root() + "/kept/" + file, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(root() + "/cache", ec);
    fs::remove_all(root() + "/elsewhere", ec);
    fs::remove_all(root() + "/kept", ec);
    fs::remove_all(dataFolder(), ec);
    storeInTheCachesFolder();
    TVK_ModelSqlite::close();
    const std::string moved = root() + "/" + c.moved;
    fs::create_directories(fs::path(moved).parent_path());
    if (c.linkAt == "TVKSqlite") {
      fs::rename(cachesFolder(), moved);
    } else {
      fs::create_directories(moved);
      fs::rename(cachesFolder() + file, moved + "/" + file);
      fs::remove(cachesFolder() + file + "-journal");
    }
    fs::create_symlink(c.linkTo, root() + "/cache/" + c.linkAt);
    ASSERT_TRUE(fs::exists(root() + "/cache/TVKSqlite/" + file));
    clearLog();

    EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dataFolder() + file)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() + "/cache/TVKSqlite")));
    EXPECT_TRUE(fs::is_regular_file(moved + "/" + file));  // left as it was
    bool saidSo = false;
    for (const auto& line : logLines()) saidSo = saidSo || line.find("link") != std::string::npos;
    EXPECT_TRUE(saidSo);
    EXPECT_EQ(names(), kActions);
  }
}

// The data folder already holds a store (one made before the old one could be moved). When it
// holds nothing and the old one holds actions, the old one takes its place; when both hold
// actions, both are kept.
TEST_P(StoreMoveTest, AnEmptyStoreInTheDataFolderGivesWayToTheOldOne) {
  storeInTheCachesFolder();
  fs::create_directories(dataFolder());
  auto stray = std::make_shared<HLActionModel>();
  stray->name = ns::str("Stray");
  ASSERT_TRUE(TVK_ModelSqlite::insert(stray));  // a store of the data folder's own
  ASSERT_TRUE(TVK_ModelSqlite::clear(HLActionModel::classObject()));
  EXPECT_EQ(names(), std::vector<std::string>{});
  TVK_ModelSqlite::close();

  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_EQ(names(), kActions);
  EXPECT_FALSE(fs::exists(cachesFolder()));

  // Both hold actions: the data folder's are used, the old ones kept where they are.
  TVK_ModelSqlite::close();
  fs::create_directories(cachesFolder());
  fs::copy_file(dataFolder() + "HLActionModel_v1.0.sqlite", cachesFolder() + "HLActionModel_v1.0.sqlite");
  ASSERT_TRUE(TVK_ModelSqlite::insert(stray));
  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_EQ(names(), (std::vector<std::string>{"Weather", "Mail", "Notes", "Stray"}));
  EXPECT_TRUE(fs::exists(cachesFolder() + "HLActionModel_v1.0.sqlite"));
}

// The data folder exists but lacks the store file (made empty before the old store could be
// moved): the old store is copied in with its journal, and the old folder goes.
TEST_P(StoreMoveTest, AStoreFileMissingFromTheDataFolderIsCopiedIn) {
  storeInTheCachesFolder();
  fs::create_directories(dataFolder());
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(nullptr), dataFolder());
  EXPECT_EQ(names(), std::vector<std::string>{});  // looking creates no file
  clearLog();

  EXPECT_TRUE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_EQ(names(), kActions);
  EXPECT_TRUE(fs::exists(dataFolder() + "HLActionModel_v1.0.sqlite-journal"));
  EXPECT_FALSE(fs::exists(cachesFolder()));
  struct stat st {};
  ASSERT_EQ(::stat((dataFolder() + "HLActionModel_v1.0.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bool copied = false;
  for (const auto& line : logLines()) {
    EXPECT_EQ(line.find("holds a store of its own"), std::string::npos) << line;
    copied = copied || line.find(dataFolder() + "HLActionModel_v1.0.sqlite was missing") != std::string::npos;
  }
  EXPECT_TRUE(copied);
}

// Across file systems, a store file that cannot be copied (here a pipe where the file belongs)
// leaves the old folder in use and puts nothing in the data folder.
TEST_P(StoreMoveTest, NothingIsPutInPlaceWhenAFileCannotBeCopied) {
  if (!GetParam()) GTEST_SKIP() << "on one file system the folder moves whole, whatever it holds";
  storeInTheCachesFolder();
  TVK_ModelSqlite::close();
  ASSERT_EQ(::mkfifo((cachesFolder() + "HLActionModel_v1.0.sqlite-wal").c_str(), 0600), 0);
  EXPECT_FALSE(TVK_ModelSqlite::moveStoreFromCachesFolder());
  EXPECT_FALSE(fs::exists(dataFolder()));
  EXPECT_TRUE(fs::exists(cachesFolder() + "HLActionModel_v1.0.sqlite"));
  EXPECT_EQ(TVK_ModelSqlite::databaseCacheDirectory(nullptr), cachesFolder());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StoreMoveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AcrossFileSystems" : "OnTheSameFileSystem";
                         });

}  // namespace
