/*
 * Gives the action tests their common ground: one offscreen application for the whole run, and a
 * fixture that puts each test in a fresh temporary folder. SetUp points HOME and the XDG config,
 * cache and data variables into that folder, then resets the standard defaults and the interface
 * language and picks English. TearDown closes the store, resets the same two again and removes the
 * folder. The helpers between them reach the store either through TVK_ModelSqlite or straight
 * through SQLite on its file, and click sends a press and a release straight to a widget.
 */
#include "action_test_support.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QMouseEvent>
#include <filesystem>

#include "HLChangeLanguage.h"
#include "appkit/application.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "store/TVK_ModelSqlite.h"

namespace fs = std::filesystem;

namespace action_test {

namespace {

appkit::Application* gApp = nullptr;

// Registered during static initialisation, so the application exists before any test runs; gApp is
// handed over by reference for the environment to fill in.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_action_tests", NORVO_RESOURCE_DIR));

}  // namespace

void ActionTest::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "norvo-actionpage-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer; a
  // null result means no folder was made and the test stops here.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  // The four folders are made before the variables point at them.
  for (const char* dir : {"/home", "/config", "/cache", "/data"}) fs::create_directories(root_ + dir);
  ::setenv("HOME", (root_ + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  // Defaults and language are reset only after the environment already points into the new root.
  ns::UserDefaults::resetStandardUserDefaults();
  HLChangeLanguage::reset();
  HLChangeLanguage::initUserLanguage();
  useLanguage("en");
}

void ActionTest::TearDown() {
  // The store is closed before its file is removed, because the file lives in this root's cache
  // folder.
  TVK_ModelSqlite::close();
  HLChangeLanguage::reset();
  ns::UserDefaults::resetStandardUserDefaults();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  fs::remove_all(root_, ec);
}

std::string ActionTest::storeFile() const {
  return TVK_ModelSqlite::databaseCacheDirectory(nullptr) + "HLActionModel_v1.0.sqlite";
}

std::vector<ns::Ref<HLActionModel>> ActionTest::storedActions() {
  std::vector<ns::Ref<HLActionModel>> out;
  for (const auto& row : TVK_ModelSqlite::query(HLActionModel::classObject()))
    out.push_back(ns::cast<HLActionModel>(row));
  return out;
}

std::vector<std::string> ActionTest::storedNames() {
  std::vector<std::string> names;
  // An action with no name reads as an empty string, so positions still line up with
  // storedActions().
  for (const auto& a : storedActions()) names.push_back(a->name ? a->name->utf8() : "");
  return names;
}

void ActionTest::store(const std::string& name, long long type, const std::string& url) {
  auto a = std::make_shared<HLActionModel>();
  a->name = ns::str(name);
  a->type = type;
  a->url = ns::str(url);
  // ASSERT in a void helper ends only the helper, not the calling test.
  ASSERT_TRUE(TVK_ModelSqlite::insert(a));
}

void ActionTest::rawExec(const std::string& sql) const {
  sqlite3* db = nullptr;
  // READWRITE without CREATE fails when the store file is not there yet, so something must be
  // stored before raw SQL is run.
  ASSERT_EQ(sqlite3_open_v2(storeFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // error stays null on success; sqlite3_free accepts null.
  sqlite3_free(error);
  sqlite3_close_v2(db);
}

void ActionTest::useLanguage(const std::string& code) { HLChangeLanguage::setUserLanguage(code); }

void click(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // The release carries NoButton as the buttons held, because the left button is already up when
  // the release arrives.
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace action_test
