// seed-action against a store of its own: a file action goes in as the action page writes it,
// "file://" and the path, whether the path was given plain or as a file URL.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HLActionModel.h"
#include "foundation/bundle.h"
#include "store/TVK_ModelSqlite.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the seed-action tool with `args` under a home of the test's own, so it writes to a store
// outside the user's; returns its exit status, or -1 when it could not be started or did not exit
// normally.
int seedAction(const std::vector<std::string>& args, const std::string& home, const std::string& log) {
  std::vector<std::string> argv = {NORVO_SEED_ACTION};
  argv.insert(argv.end(), args.begin(), args.end());
  // HOME and XDG_DATA_HOME here must match what the test sets before it reads the store, or the
  // two would open different stores.
  const pid_t pid = testsupport::spawnLogged(
      argv, {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config"}, log);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Empty when the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SeedAction, AFileActionIsStoredAsTheActionPageStoresIt) {
  testsupport::TempFolder home;
  const std::string log = home.file("seed.log");
  const std::string file = home.file("notes.txt");
  // The file has to exist: the tool refuses a path with nothing behind it.
  std::ofstream(file) << "notes";
  struct Row {
    const char* name;
    std::string target;
  } rows[] = {{"plain path", file}, {"file URL", "file://" + file}};
  for (const auto& row : rows) {
    EXPECT_EQ(seedAction({row.name, "file", row.target}, home.path(), log), 0) << row.name << ": " << readFile(log);
  }
  // Status 1 is the tool's refusal; the end of the test checks that it left no row named
  // "missing".
  EXPECT_EQ(seedAction({"missing", "file", home.file("no-such-file")}, home.path(), log), 1);

  // The store as the application reads it.
  setenv("HOME", home.path().c_str(), 1);
  // The test process now opens the store itself, with the tool's environment and bundle path,
  // since the bundle's identifier names the store's folder.
  setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
  ns::Bundle::setMainBundlePath(NORVO_RESOURCES_DIR);
  for (const auto& row : rows) {
    auto found = TVK_ModelSqlite::queryWhere(HLActionModel::classObject(), "name = ?", {ns::str(row.name)});
    ASSERT_EQ(found.size(), 1u) << row.name;
    auto action = ns::cast<HLActionModel>(found[0]);
    ASSERT_TRUE(action) << row.name;
    EXPECT_EQ(action->type, HLActionModel::TypeFile) << row.name;
    EXPECT_EQ(action->url->utf8(), "file://" + file) << row.name;
    EXPECT_TRUE(action->bookmark) << row.name;
  }
  EXPECT_TRUE(TVK_ModelSqlite::queryWhere(HLActionModel::classObject(), "name = ?", {ns::str("missing")}).empty());
  // Closes the store that queryWhere opened in this process.
  TVK_ModelSqlite::close();
}
