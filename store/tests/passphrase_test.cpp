// A database passphrase lives in the keychain (gnome-keyring's Secret Service in a D-Bus session
// of the test's own, see keychain/tests/with-keyring.sh), never in the settings file; `secret-tool`
// is the independent peer.
#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/user_defaults.h"
#include "run_program.h"
#include "store_support.h"

using namespace store_test;
using keychaintest::runProgram;

namespace {

class PassphraseTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    setenv("XDG_CONFIG_HOME", (root() + "/config").c_str(), 1);
    ns::UserDefaults::resetStandardUserDefaults();
  }
  void TearDown() override {
    ns::UserDefaults::resetStandardUserDefaults();
    StoreTest::TearDown();
  }

  static std::string settingsFile() {
    std::ifstream in(ns::UserDefaults::standardUserDefaults().path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string keychainItem(const ns::Class& cls) {
  auto r =
      runProgram({"secret-tool", "lookup", "service", "TVK_ModelSqlite", "account", TVK_ModelSqlite::md5(cls.name())});
  return r.status == 0 ? r.output : "<missing>";
}

// The passphrase is written on a background queue: wait for it with a generous deadline.
bool waitForKeychainItem(const ns::Class& cls, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (keychainItem(cls) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

TEST_F(PassphraseTest, APassphraseIsKeptInTheKeychainAndNeverInTheSettings) {
  const auto& cls = StoreRow::classObject();
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setString("kept", "OtherSetting");
  ASSERT_TRUE(defaults.synchronize());

  TVK_ModelSqlite::saveModel(cls, "open sesame");
  ASSERT_TRUE(waitForKeychainItem(cls, "open sesame"));
  EXPECT_EQ(TVK_ModelSqlite::pswWithModel(&cls), "open sesame");

  TVK_ModelSqlite::saveModel(cls, "second phrase");
  ASSERT_TRUE(waitForKeychainItem(cls, "second phrase"));
  EXPECT_EQ(TVK_ModelSqlite::pswWithModel(&cls), "second phrase");

  ns::UserDefaults::resetStandardUserDefaults();
  const std::string settings = settingsFile();
  EXPECT_NE(settings.find("OtherSetting"), std::string::npos);
  EXPECT_EQ(settings.find(TVK_ModelSqlite::md5(cls.name())), std::string::npos);
}

// A passphrase an earlier version wrote into the settings file moves to the keychain when it is
// read, and leaves the settings file; other settings stay.
TEST_F(PassphraseTest, APassphraseLeftInTheSettingsMovesToTheKeychain) {
  const auto& cls = StoreItem::classObject();
  const std::string key = TVK_ModelSqlite::md5(cls.name());
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  defaults.setObject(ns::Data::fromString("old phrase"), key);
  defaults.setString("kept", "OtherSetting");
  ASSERT_TRUE(defaults.synchronize());
  ASSERT_EQ(keychainItem(cls), "<missing>");

  EXPECT_EQ(TVK_ModelSqlite::pswWithModel(&cls), "old phrase");
  EXPECT_EQ(keychainItem(cls), "old phrase");
  ns::UserDefaults::resetStandardUserDefaults();
  const std::string settings = settingsFile();
  EXPECT_EQ(settings.find(key), std::string::npos);
  EXPECT_NE(settings.find("OtherSetting"), std::string::npos);
  EXPECT_EQ(TVK_ModelSqlite::pswWithModel(&cls), "old phrase");
  EXPECT_EQ(TVK_ModelSqlite::pswWithModel(&StoreHooked::classObject()), std::nullopt);
}
