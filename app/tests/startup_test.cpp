// Start-up on a temporary home: the settings table, the status items, launch at login, the log
// file, the no-network notice, the version check and the mouse's serial number.
#include <atomic>
#include <mutex>
#include <fstream>
#include <sys/stat.h>

#include "HLCoreLogManager.h"
#include "SettingsKeys.h"
#include "foundation/scoped_log.h"
#include "foundation/notification_center.h"
#include "test_support.h"
#include "testsupport/scoped_observer.h"

using namespace ns;

namespace {

// The store after a start on a fresh installation: the first-use column, the per-start values
// and the interface language.
Ref<Dictionary> firstUseTable() {
  return Dictionary::create({
      {"LocalLanguageKey", str("id-ID")},
      {"dictationString", str("Vietnamese")},
      {"dictationValue", str("64")},
      {"translationTargetString", str("English")},
      {"translationTargetValue", str("3")},
      {"wordOriginalTranslationString", str("Vietnamese")},
      {"k_wordOriginalTranslationValue", str("64")},
      {"wordTargetTranslationString", str("English(US)")},
      {"k_wordTargetTranslationValue", str("3")},
      {"k_symbolSwitchOn", boolean(false)},
      {"transformWordSwitchOn", boolean(false)},
      {"loSwitchOn", boolean(true)},
      {"k_appListSwitchOn", boolean(true)},
      {"updateSwitchOn", boolean(true)},
      {"k_firstUse", str("第一次已经初始化")},
      {"K_IpLocation", str("NO")},
      {"CountriesCode", str("vi")},
      {"K_searchEngineString", str("Google")},
  });
}

// Same keys, same values, same kinds (a boolean is not the string "1").
void expectTable(const Ref<Dictionary>& actual, const Ref<Dictionary>& expected) {
  ASSERT_TRUE(actual);
  for (const auto& [k, v] : expected->entries()) {
    const std::string key = cast<String>(k)->utf8();
    Id got = actual->objectForKey(key);
    ASSERT_TRUE(got) << "missing " << key;
    EXPECT_EQ(got->objectClass().name(), v->objectClass().name()) << key;
    EXPECT_TRUE(got->isEqual(*v)) << key << ": " << got->description() << " instead of " << v->description();
    if (auto n = cast<Number>(v)) EXPECT_EQ(cast<Number>(got)->isBool(), n->isBool()) << key;
  }
  for (const auto& [k, v] : actual->entries()) {
    EXPECT_TRUE(expected->objectForKey(k)) << "unexpected " << cast<String>(k)->utf8() << " = " << v->description();
  }
}

// `table` with some entries added or replaced.
Ref<Dictionary> with(const Ref<Dictionary>& table, const std::vector<std::pair<std::string, Id>>& changes) {
  auto out = MutableDictionary::create();
  for (const auto& [k, v] : table->entries()) out->setObject(v, k);
  for (const auto& [k, v] : changes) out->setObject(v, k);
  return out;
}

std::string autostartFile(const TempHome& home) { return home.config() + "/autostart/com.pellor.Norvohelper.desktop"; }

}  // namespace

TEST(StartupTest, FirstSecondAndCorruptedMarkerStartsProduceTheSettingsTable) {
  TempHome home;
  FakeMachine machine;
  auto& fm = FileManager::defaultManager();

  // First start: the defaults are written; "loSwitchOn" was still absent when start-up read it.
  {
    auto app = launch(machine);
    expectTable(home.storedSettings(), firstUseTable());
    EXPECT_FALSE(app->statusItem());
    EXPECT_TRUE(app->demoItem());
    EXPECT_FALSE(fm.fileExistsAtPath(autostartFile(home)));
    HLChangeLanguage::setUserLanguage("ja");  // as the language popover stores the user's choice
  }
  struct stat st {};
  ASSERT_EQ(::stat(home.settingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Second start, after the user chose Japanese and Baidu: the same table but for the interface
  // language and the search engine, which stay the user's; the title item and the login item from
  // now on.
  home.restart();
  UserDefaults::standardUserDefaults().setString("Baidu", settings::kSearchEngineString);
  {
    auto app = launch(machine);
    expectTable(home.storedSettings(),
                with(firstUseTable(), {{"LocalLanguageKey", str("ja")}, {"K_searchEngineString", str("Baidu")}}));
    ASSERT_TRUE(app->statusItem());
    EXPECT_EQ(app->statusItem()->title(), "Norvo");
    EXPECT_TRUE(fm.fileExistsAtPath(autostartFile(home)));
    EXPECT_EQ(HLChangeLanguage::localizedString("foundation_app_list_Title1"), "このアプリについて");  // ja texts
  }

  // Launch at login switched off: the next start removes the autostart entry.
  home.restart();
  UserDefaults::standardUserDefaults().setBool(false, settings::kLaunchAtLoginSwitchOn);
  launch(machine).reset();
  EXPECT_FALSE(fm.fileExistsAtPath(autostartFile(home)));

  // A marker of another text: this start empties the store (only the per-start values and the
  // language are left); the start after it writes the defaults again.
  home.restart();
  UserDefaults::standardUserDefaults().setString("garbage", settings::kFirstUse);
  UserDefaults::standardUserDefaults().setString("18", settings::kDictationValue);
  launch(machine).reset();
  expectTable(home.storedSettings(), Dictionary::create({{"LocalLanguageKey", str("id-ID")},
                                                         {"K_IpLocation", str("NO")},
                                                         {"CountriesCode", str("vi")},
                                                         {"K_searchEngineString", str("Google")}}));
  home.restart();
  launch(machine).reset();
  expectTable(home.storedSettings(), firstUseTable());
}

TEST(StartupTest, ASettingsFileThatIsNotAPropertyListCountsAsAFreshInstallation) {
  TempHome home;
  constexpr char kJunk[] = "\x00\x01 not a property list";
  const std::string junk(kJunk, sizeof kJunk - 1);
  std::ofstream(home.settingsFile(), std::ios::binary) << junk;
  home.restart();
  FakeMachine machine;
  launch(machine).reset();
  expectTable(home.storedSettings(), firstUseTable());
  // The unreadable file is kept beside the new one.
  std::vector<std::string> kept;
  for (const auto& name : FileManager::defaultManager().contentsOfDirectoryAtPath(home.config())) {
    if (name.rfind("com.pellor.Norvo.plist.corrupt-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  std::ifstream in(home.config() + "/" + kept[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

// The deployment settings README tells users to put in their settings file, and anything else
// there that is not the application's own, outlive a first start whatever the first-use marker
// holds; the application's own keys start again. The search engine the user picks outlives every
// later start.
TEST(StartupTest, AFirstStartKeepsTheUsersOtherSettings) {
  const auto theirs = std::vector<std::pair<std::string, Id>>{
      {"NorvoMouseUSBIds", str("1234:5678")},
      {"NorvoApplicationsFolder", str("/opt/apps")},
      {"HLHttpExtraCAFile", str("/etc/ssl/private-ca.pem")},
      {"NorvoWriteDirectRecording", boolean(true)},
      {"my own note", str("kept")},
  };
  const auto emptied = Dictionary::create({{"LocalLanguageKey", str("id-ID")},
                                           {"K_IpLocation", str("NO")},
                                           {"CountriesCode", str("vi")},
                                           {"K_searchEngineString", str("Google")}});
  struct Case {
    const char* name;
    Id marker;         // nullptr: none
    bool defaultsNow;  // the first-use values are written at this start (else at the next)
  };
  const Case cases[] = {
      {"no marker", nullptr, true},
      {"a marker of another text", str("initialised"), false},
      {"a marker of another kind (number)", num(1), false},
      {"a marker of another kind (array)", Array::create({str("第一次已经初始化")}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    {
      auto stored = MutableDictionary::create();
      for (const auto& [k, v] : theirs) stored->setObject(v, k);
      stored->setObject(str("18"), "dictationValue");  // one of the application's own: starts again
      if (c.marker) stored->setObject(c.marker, "k_firstUse");
      ASSERT_TRUE(PropertyListSerialization::writePropertyListToFile(stored, home.settingsFile(),
                                                                     PropertyListFormat::xml));
    }
    home.restart();
    FakeMachine machine;
    launch(machine).reset();
    expectTable(home.storedSettings(), with(c.defaultsNow ? firstUseTable() : emptied, theirs));
    home.restart();
    launch(machine).reset();
    expectTable(home.storedSettings(), with(firstUseTable(), theirs));

    // The engine picked on the other-settings page stays from one start to the next.
    home.restart();
    UserDefaults::standardUserDefaults().setString("COCCOC", settings::kSearchEngineString);
    launch(machine).reset();
    home.restart();
    launch(machine).reset();
    EXPECT_EQ(home.storedSettings()->objectForKey("K_searchEngineString")->description(), "COCCOC");
  }
}

TEST(StartupTest, TheLogHoldsOnlyThisRun) {
  TempHome home;
  auto& fm = FileManager::defaultManager();
  HLCoreLogManager::setLogWithLog("from the last run");
  fm.writeAtomically(home.documents() + "/olvane_mouse.pcm", "pcm");
  fm.writeAtomically(home.documents() + "/testAudio.pcm", "pcm");
  fm.writeAtomically(home.documents() + "/mine.pcm", "keep");
  FakeMachine machine;
  std::mutex mutex;
  std::vector<std::string> systemLines, debugLines;  // the device list's lines
  const bool wasDebug = ns::log::debugEnabled();
  ns::log::setDebugEnabled(true);
  std::unique_ptr<AppDelegate> app;
  {
    const ns::log::ScopedSink sink([&](const ns::log::Entry& e) {
      if (e.text.find("deviceArray") == std::string::npos) return;
      std::lock_guard lock(mutex);
      (e.level == ns::log::Level::Debug ? debugLines : systemLines).push_back(e.text);
    });
    app = launch(machine);
    // The device list is logged from the sound system's queue.
    settle([] { return HLCoreLogManager::getLog().value_or("").find("获取到的Mac的设备") != std::string::npos; });
  }
  ns::log::setDebugEnabled(wasDebug);
  // The devices' names and ids (a USB microphone's carries its serial number) at debug level only;
  // their number and channels everywhere.
  ASSERT_EQ(systemLines.size(), 1u);
  ASSERT_EQ(debugLines.size(), 1u);
  for (const char* name : {"Voice Mouse", "alsa_input.usb-mouse", "alsa_output.pci"}) {
    EXPECT_EQ(systemLines.front().find(name), std::string::npos) << systemLines.front();
    EXPECT_NE(debugLines.front().find(name), std::string::npos) << debugLines.front();
  }
  EXPECT_NE(systemLines.front().find("2 devices"), std::string::npos) << systemLines.front();
  EXPECT_NE(systemLines.front().find("och"), std::string::npos) << systemLines.front();
  auto entries =
      cast<Array>(PropertyListSerialization::propertyListWithContentsOfFile(HLCoreLogManager::logFilePath()));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->count(), 3u);
  EXPECT_EQ(cast<String>(entries->objectAtIndex(0))->utf8(), "日志路径--" + home.documents() + "/logFile.txt \n");
  EXPECT_EQ(cast<String>(entries->objectAtIndex(1))->utf8(), "录音文件路径--" + home.documents() + " \n");
  const std::string devices = cast<String>(entries->objectAtIndex(2))->utf8();
  EXPECT_EQ(devices.rfind("\n 获取到的Mac的设备：2 devices", 0), 0u) << devices;
  EXPECT_NE(devices.find("ich"), std::string::npos) << devices;
  EXPECT_EQ(devices.find("Voice Mouse"), std::string::npos) << devices;
  EXPECT_EQ(devices.find("alsa_input.usb-mouse"), std::string::npos) << devices;
  EXPECT_FALSE(fm.fileExistsAtPath(home.documents() + "/olvane_mouse.pcm"));
  EXPECT_FALSE(fm.fileExistsAtPath(home.documents() + "/testAudio.pcm"));
  EXPECT_TRUE(fm.fileExistsAtPath(home.documents() + "/mine.pcm"));
}

TEST(StartupTest, NoNetworkShowsTheNoticeThatStaysWhenTheNetworkReturns) {
  TempHome home;
  FakeMachine machine;
  machine.network = 0;
  auto app = launch(machine);
  EXPECT_FALSE(app->isNetwork());
  ASSERT_EQ(app->networkNotices().size(), 1u);
  auto& notice = *app->networkNotices()[0];
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.detailLabelTF->text().toStdString(), HLChangeLanguage::localizedString("networknolinkString"));
  // Placed at the main window's origin plus 200 points each way.
  const QRect main = appkit::fromQtRect(app->window()->frameGeometry());
  EXPECT_EQ(notice.frame().topLeft(), main.topLeft() + QPoint(200, 200));

  machine.reachability->change(net::kReachabilityFlagReachable);
  settle([&] { return app->isNetwork(); });
  EXPECT_TRUE(app->isNetwork());
  EXPECT_TRUE(notice.isVisible());
  machine.reachability->change(0);
  settle([&] { return !app->isNetwork(); });
  EXPECT_EQ(app->networkNotices().size(), 2u);
}

TEST(StartupTest, TheNoticesCloseWithTheMainWindow) {
  TempHome home;
  FakeMachine machine;
  machine.network = 0;
  auto app = launch(machine);
  ASSERT_EQ(app->networkNotices().size(), 1u);
  // A mouse key pressed without network shows the other notice.
  app->postNotificationWithKeyCode(voice::kDictationKey, voice::KeyPress::down);
  ASSERT_TRUE(app->HLAppAdaptWindow());
  HLAppAdaptWindowController* notices[] = {app->networkNotices()[0].get(), app->HLAppAdaptWindow()};
  for (auto* notice : notices) EXPECT_TRUE(notice->isVisible());
  // The user closes the main window (to the tray): the notices go with it; the application stays.
  app->window()->close();
  dispatch::drainMainQueue();
  EXPECT_FALSE(app->window()->isVisible());
  for (auto* notice : notices) EXPECT_FALSE(notice->isVisible());
  // Back from the tray, the window comes alone.
  app->applicationShouldHandleReopen(false);
  EXPECT_TRUE(app->window()->isVisible());
  for (auto* notice : notices) EXPECT_FALSE(notice->isVisible());
}

TEST(StartupTest, TheVersionCheckComparesNumbers) {
  struct Row {
    const char* remote;
    bool opens;
  };
  const Row rows[] = {
      {"1.0.10", true},  // local 1.0.9: text order would say lower
      {"1.1", true},    {"2", true}, {"1.0.9", false}, {"1.0.9.0", false}, {"1.0.8", false}, {"0.9.12", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.remote);
    TempHome home;
    UserDefaults::standardUserDefaults().setString("x", settings::kCheckFirstVersionTime);
    FakeMachine machine;
    const std::string remote = row.remote;
    machine.versionReply = [remote](std::function<void(long, Id)> done) {
      done(0, Dictionary::create({{"data", Dictionary::create({{"ver", str(remote)}})}}));
    };
    auto app = launch(machine);
    dispatch::drainMainQueue();
    // The version window asks the service again when it loads.
    ASSERT_EQ(machine.versionRequests.size(), row.opens ? 2u : 1u);
    EXPECT_EQ(machine.versionRequests.front(), machine.versionRequests.back());
    EXPECT_EQ(machine.versionRequests[0],
              "http://update.norvo.invalid/api/admin/product/Product/get_product_update?fr_id=9");
    EXPECT_EQ(app->versionwindow() != nullptr, row.opens);
    if (row.opens) {
      EXPECT_TRUE(app->versionwindow()->isVisible());
      EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(settings::kCheckFirstVersionTime));
    }
  }
  // A failed request or a reply without a version shows nothing.
  TempHome home;
  FakeMachine machine;
  auto app = launch(machine);
  app->handleVersionReply(1, Dictionary::create({{"data", Dictionary::create({{"ver", str("9.9")}})}}));
  app->handleVersionReply(0, Dictionary::create({{"data", Dictionary::create()}}));
  app->handleVersionReply(0, nullptr);
  dispatch::drainMainQueue();
  EXPECT_FALSE(app->versionwindow());
}

TEST(StartupTest, TheStatusListsVersionWindowAsksThroughThePlatform) {
  TempHome home;
  FakeMachine machine;
  machine.versionReply = [](std::function<void(long, Id)> done) {
    done(0, Dictionary::create({{"data", Dictionary::create({{"ver", str("1.1")}})}}));
  };
  auto app = launch(machine);
  dispatch::drainMainQueue();
  ASSERT_TRUE(app->popoverContent());
  const std::size_t before = machine.versionRequests.size();
  app->popoverContent()->shouldSelectRow(2);
  dispatch::drainMainQueue();
  ASSERT_EQ(machine.versionRequests.size(), before + 1);
  ASSERT_TRUE(app->popoverContent()->versionwindow);
  EXPECT_FALSE(app->popoverContent()->versionwindow->updateBtn->isHidden());
}

TEST(StartupTest, TheSerialNumberIsStoredEveryFiveSecondsAndAnnouncedOncePerChange) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  FakeMachine machine;
  machine.serials = {std::string("SN-1"), std::string("SN-1"), std::nullopt, std::string("SN-1"), std::string("SN-2")};
  int changes = 0;
  const testsupport::ScopedObserver observer(std::string(settings::kMouseSerialNumberChangeNotification),
                                             [&](const Notification&) { ++changes; });
  // The number identifies the user's mouse: it reaches the log only at debug level.
  struct DebugOff {
    bool was = log::debugEnabled();
    DebugOff() { log::setDebugEnabled(false); }
    ~DebugOff() { log::setDebugEnabled(was); }
  } debugOff;
  std::atomic<bool> serialLogged = false;
  const log::ScopedSink catcher([&](const log::Entry& entry) {
    if (entry.text.find("SN-") != std::string::npos) serialLogged = true;
  });
  auto app = launch(machine);
  EXPECT_EQ(machine.serialReads, 1u);  // once at start
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(settings::kMouseSerialNumber)->utf8(), "SN-1");
  for (int tick = 0; tick < 3; ++tick) {
    clock.advance(std::chrono::seconds(5));
    dispatch::drainMainQueue();
  }
  EXPECT_EQ(machine.serialReads, 4u);
  EXPECT_EQ(changes, 1);  // the same number, and a reading without one, change nothing
  clock.advance(std::chrono::seconds(5));
  dispatch::drainMainQueue();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(home.storedSettings()->objectForKey(settings::kMouseSerialNumber)->description(), "SN-2");
  EXPECT_FALSE(serialLogged);
}

TEST(StartupTest, MicrophonePermissionIsAskedOffTheMainThread) {
  TempHome home;
  FakeMachine machine;
  machine.audio->setAuthorization(sys::MicrophoneAuthorization::denied);
  auto app = launch(machine);
  settle([&] { return machine.audio->authorizationChecks() >= 2; });
  EXPECT_EQ(machine.audio->authorizationChecks(), 2);  // denied: asked again
}

TEST(StartupTest, UpdateLanguageWritesThePairsOfTheInterfaceLanguage) {
  TempHome home;
  FakeMachine machine;
  auto app = launch(machine);
  auto& d = UserDefaults::standardUserDefaults();
  struct Row {
    const char* language;
    const char* ipLocation;
    // (display text, value) of dictation, voice-translation target, word source, word target
    const char* pairs[4][2];
  };
  const Row rows[] = {
      {"zh-Hans", "YES", {{"普通话(中国)", "zh_cn"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语", "3"}}},
      {"zh-Hant", "NO", {{"普通话(中国)", "0"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语", "3"}}},
      {"zh-HK", "NO", {{"普通話(中國)", "0"}, {"英語", "3"}, {"中文簡體(中國)", "0"}, {"英語", "3"}}},
      {"vi",
       "YES",
       {{"Tiếng Việt (Việt Nam)", "64"}, {"英语", "3"}, {"Tiếng Việt (Việt Nam)", "64"}, {"English(US)", "3"}}},
      {"vi",
       "NO",
       {{"Tiếng Việt (Việt Nam)", "64"}, {"English", "3"}, {"Tiếng Việt (Việt Nam)", "64"}, {"English(US)", "3"}}},
      {"id", "NO", {{"Vietnamese", "64"}, {"English", "3"}, {"Vietnamese", "64"}, {"English(US)", "3"}}},
      {"ja", "NO", {{"日本語", "18"}, {"英語(アメリカ)", "3"}, {"日本語", "18"}, {"英語(アメリカ)", "3"}}},
      {"en", "YES", {{"English(US)", "en_us"}, {"Japanese", "18"}, {"English(US)", "3"}, {"Japanese", "18"}}},
      {"id-ID", "NO", {{"English(US)", "3"}, {"Japanese", "18"}, {"English(US)", "3"}, {"Japanese", "18"}}},
  };
  const char* keys[4][2] = {
      {settings::kDictationString, settings::kDictationValue},
      {settings::kTranslationTargetString, settings::kTranslationTargetValue},
      {settings::kWordOriginalTranslationString, settings::kWordOriginalTranslationValue},
      {settings::kWordTargetTranslationString, settings::kWordTargetTranslationValue},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.language) + " " + row.ipLocation);
    d.setString(row.language, settings::kLocalLanguage);
    d.setString(row.ipLocation, settings::kIpLocation);
    app->updateLanguage();
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 2; ++j) EXPECT_EQ(d.stringForKey(keys[i][j])->utf8(), row.pairs[i][j]) << keys[i][j];
    }
  }
}
