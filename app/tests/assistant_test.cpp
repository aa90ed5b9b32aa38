// The voice assistant opening the user's actions, through the whole application: the mouse's key,
// the speech session's final reply, the action store, the desktop's opener and its default
// applications (programs of the test on PATH and desktop entries in a home of its own), and the
// failure window. Pop-ups and timers run on the manual clock; the openers are real processes, so
// their outcome is waited for.
#include <QApplication>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "ActionTargets.h"
#include "SettingsKeys.h"
#include "HLAIAdaptView.h"
#include "HLCorePopupWindows.h"
#include "HLCoreRecordFailedWindowController.h"
#include "HLPLWebSocketRecords.h"
#include "store/TVK_ModelSqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

input::KeyEvent key(input::KeyEventType type, std::uint16_t code) {
  input::KeyEvent e;
  e.type = type;
  e.keyCode = code;
  return e;
}

// Runs the main queue until `done`, looking every 20 ms: what the openers write to their files
// wakes no loop. Generous, for a loaded machine.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatch::runMainLoopUntil(done, std::chrono::milliseconds(20));
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop: xdg-open refuses what has "refused" in it (exit status 4, a failed action) and
    // writes down the rest; the default web browser writes down what it is given.
    const fs::path bin = fs::path(home.home()) / "bin";
    fs::create_directories(bin);
    program(bin / "xdg-open",
            "case \"$1\" in *refused*) exit 4;; esac\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    program(bin / "browser", "printf '%s\\n' \"$1\" >> '" + browsed.string() + "'\n");
    const fs::path applications = fs::path(home.home()) / ".local/share/applications";
    fs::create_directories(applications);
    std::ofstream(applications / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << (bin / "browser").string() << " %u\n";
    std::ofstream(fs::path(home.config()) / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n";
    savedPath = std::getenv("PATH");
    if (const char* locale = std::getenv("LC_ALL")) savedLocale = locale;
    ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(home.home()) / ".local/share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (fs::path(home.home()) / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (fs::path(home.home()) / "none").c_str(), 1);
    ::unsetenv("NORVO_URL_OPENER");
    app = launch(machine);
  }
  void TearDown() override {
    app.reset();
    dispatch::drainMainQueue();
    TVK_ModelSqlite::close();
    ::setenv("PATH", savedPath.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "NORVO_URL_OPENER"}) ::unsetenv(name);
    if (savedLocale) ::setenv("LC_ALL", savedLocale->c_str(), 1);
    else ::unsetenv("LC_ALL");
  }

  static void program(const fs::path& path, const std::string& script) {
    std::ofstream(path) << "#!/bin/sh\n" << script;
    fs::permissions(path, fs::perms::owner_all);
  }

  // An action as the action page stores it.
  static void store(const std::string& name, long long type, const std::string& url,
                    ns::Ref<ns::Data> bookmark = nullptr) {
    auto action = std::make_shared<HLActionModel>();
    action->name = ns::str(name);
    action->type = type;
    action->url = ns::str(url);
    action->bookmark = std::move(bookmark);
    ASSERT_TRUE(TVK_ModelSqlite::insert(action));
  }

  // One press of F20 whose speech session ends with `said` as its final text.
  void say(const std::string& said) {
    const std::size_t before = machine.sessions.size();
    if (before > 0) {
      // After a session the next press only closes its windows.
      machine.tap->push(key(input::KeyEventType::keyDown, 90));
      machine.tap->push(key(input::KeyEventType::keyUp, 90));
      settle([] { return dispatch::drainMainQueue() == 0; });
      clock.advance(std::chrono::seconds(1));
      dispatch::drainMainQueue();
    }
    machine.tap->push(key(input::KeyEventType::keyDown, 90));
    ASSERT_TRUE(settle([&] { return machine.sessions.size() == before + 1; }));
    machine.tap->push(key(input::KeyEventType::keyUp, 90));
    settle([] { return dispatch::drainMainQueue() == 0; });
    speech::registerSpeechRecordClasses();
    auto reply = std::make_shared<HLPLWebSocketSendDataResult>();
    reply->body = std::make_shared<HLPLWebSocketSendDataBodyResult>();
    reply->body->content =
        ns::str(R"({"code":0,"messageId":"1008","transcript":")" + said + R"(","isFinal":"1","completed":"1"})");
    machine.sessions.back()(true, ns::Array::create({reply}));
  }

  // The failure window's title, when it shows.
  std::string failureTitle() const {
    auto* window = app->voicePopups()->coreRecordFailedWindowController().get();
    if (!window || !window->window()->isVisible() || !window->recordingFailTitleTF) return "";
    return window->recordingFailTitleTF->text().toStdString();
  }

  TempHome home;
  dispatch::ScopedManualClock clock;
  FakeMachine machine;
  std::unique_ptr<AppDelegate> app;
  std::string savedPath;
  std::optional<std::string> savedLocale;
  const fs::path opened = fs::path(home.home()) / "opened.txt";
  const fs::path browsed = fs::path(home.home()) / "browsed.txt";
};

}  // namespace

TEST_F(AssistantTest, AnAddressTheDesktopRefusesReachesItsWebBrowser) {
  store("Team board", HLActionModel::TypeURL, "https://refused.example/board");
  store("open notes", HLActionModel::TypeURL, "https://notes.example/");
  // The emoji is no letter: "open notes 😀" is the action "open notes".
  say("open notes 😀");
  ASSERT_TRUE(waitFor([&] { return !readFile(opened).empty(); })) << "the desktop's opener was not asked";
  EXPECT_EQ(readFile(opened), "https://notes.example/\n");

  say("team board");
  ASSERT_TRUE(waitFor([&] { return !readFile(browsed).empty(); })) << "the web browser was not asked";
  EXPECT_EQ(readFile(browsed), "https://refused.example/board\n");
  EXPECT_EQ(readFile(opened), "https://notes.example/\n");
  // The browser's outcome has come: no failure window.
  for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
  EXPECT_EQ(failureTitle(), "");
}

TEST_F(AssistantTest, AFileThatIsGoneShowsTheOpenErrorWindow) {
  const fs::path file = fs::path(home.home()) / "minutes.txt";
  std::ofstream(file) << "minutes";
  store("minutes", HLActionModel::TypeFile, "file://" + file.string(),
        HLBookmarkFromURL(*ns::URL::fileURLWithPath(file.string())));
  fs::remove(file);
  say("Minutes.");
  const std::string expected = HLChangeLanguage::localizedString("foundation_app_actionSetting_actionOpenError");
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(waitFor([&] { return failureTitle() == expected; })) << failureTitle();
  EXPECT_EQ(readFile(opened), "") << "nothing is handed a file that is gone";
  // It closes by itself five seconds later.
  clock.advance(std::chrono::seconds(5));
  dispatch::drainMainQueue();
  EXPECT_EQ(failureTitle(), "");

  // Back in its place, the file opens.
  std::ofstream(file) << "minutes";
  say("minutes");
  ASSERT_TRUE(waitFor([&] { return !readFile(opened).empty(); }));
  // The stored bookmark names the file.
  EXPECT_EQ(readFile(opened), file.string() + "\n");
}

// The adapted-applications page and the assistant read the applications folder alike: the page
// lists exactly the names the assistant opens applications by (in the message locale's names), and
// neither knows an entry kept from lists, a link or a sub-folder.
TEST_F(AssistantTest, TheAdaptedApplicationsPageShowsTheNamesTheAssistantOpens) {
  const fs::path bin = fs::path(home.home()) / "bin";
  const fs::path launched = fs::path(home.home()) / "launched.txt";
  const fs::path apps = fs::path(home.home()) / "Applications";
  fs::create_directories(apps / "Tools");
  auto application = [&](const fs::path& file, const std::string& name, const std::string& keys) {
    program(bin / name, "printf '%s\\n' " + name + " >> '" + launched.string() + "'\n");
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=" << (bin / name).string() << "\n" << keys;
  };
  application(apps / "org.example.Editor.desktop", "editor", "Name=Text Editor\n");
  application(apps / "org.example.Calculator.desktop", "calculator", "Name=Calculator\nName[de]=Rechner\n");
  application(apps / "org.example.Daemon.desktop", "daemon", "Name=Daemon\nNoDisplay=true\n");
  application(apps / "Tools" / "org.example.Terminal.desktop", "terminal", "Name=Terminal\n");
  std::ofstream(apps / "org.example.Website.desktop")
      << "[Desktop Entry]\nType=Link\nName=Website\nURL=https://site.example/\n";

  // The assistant reads the folder when the application starts: start it again with the folder.
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("NORVO_URL_OPENER", (bin / "xdg-open").c_str(), 1);
  ns::UserDefaults::standardUserDefaults().setString(apps.string(), settings::kApplicationsFolder);
  app.reset();
  machine.tap = nullptr;
  app = launch(machine);

  HLAIAdaptView* page = app->mainViewController()->aiAdaptView();
  ASSERT_TRUE(page);
  page->updateBtn->click();
  std::vector<std::string> shown;
  for (int row = 0; row < page->appListTableView->rowCount(); ++row) {
    auto* name = page->appListTableView->cellWidget(row, 0)->findChild<QLabel*>("appNameTF");
    ASSERT_TRUE(name);
    shown.push_back(name->text().toStdString());
  }
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), (std::set<std::string>{"Text Editor", "Rechner"}));
  EXPECT_EQ(shown, app->voiceController()->nameArray());

  // Each name shown opens its application; the others are searched for on the web.
  say("text editor");
  ASSERT_TRUE(waitFor([&] { return readFile(launched) == "editor\n"; })) << readFile(launched);
  say("Rechner!");
  ASSERT_TRUE(waitFor([&] { return readFile(launched) == "editor\ncalculator\n"; })) << readFile(launched);
  for (const char* unknown : {"daemon", "website", "tools", "terminal"}) {
    const std::string before = readFile(opened);
    say(unknown);
    ASSERT_TRUE(waitFor([&] { return readFile(opened) != before; })) << unknown << " was not searched for";
    EXPECT_NE(readFile(opened).find(unknown), std::string::npos) << readFile(opened);
  }
  EXPECT_EQ(readFile(launched), "editor\ncalculator\n");
}
