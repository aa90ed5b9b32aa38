// The program as a user gets it: installed under a prefix and started from there, and `make run`
// on a desktop, which keeps to a home of its own inside the build folder.
#include <gtest/gtest.h>

// After gtest: Xlib's macros would break its templates.
#include "standin.h"
#include "x11_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/spawn.h"

using voicetest::fs::path;
using voicetest::readFile;
using voicetest::StandIn;
namespace fs = voicetest::fs;

namespace {

// Runs a program in a process group of its own with exactly the environment `env` (plus the
// sanitizers' options), its output in `log`. Its exit status; -1 when it did not end within the
// deadline (its whole group is then stopped).
int run(std::vector<std::string> argv, std::vector<std::string> env, const path& log,
        std::chrono::seconds deadline = std::chrono::seconds(180)) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  const pid_t pid = testsupport::spawnLogged(std::move(argv), std::move(env), log.string(), /*ownGroup=*/true);
  if (pid < 0) return -1;
  const std::optional<int> status = voicetest::waitForChild(pid, deadline, /*group=*/true);
  if (!status) return -1;
  ::kill(-pid, SIGTERM);  // anything the program left running in its group
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Every file and folder under `folder`, as paths relative to it.
std::vector<std::string> contents(const path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A user's home with nothing in it, a private runtime folder, and no session bus or sound server
// (a dead address each, so none is started on demand).
struct ScratchUser {
  ScratchUser() {
    fs::create_directories(home());
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  path home() const { return dir.file("home"); }
  path runtime() const { return dir.file("runtime"); }
  std::vector<std::string> environment() const {
    return {"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + runtime().string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("no-bus"), "PULSE_SERVER=unix:" + dir.file("no-sound"),
            "NORVO_INPUT_BACKEND=scripted"};
  }
  testsupport::TempFolder dir;
};

}  // namespace

// Installed under a scratch prefix, the program finds its resources and the web view module there,
// starts and shows its main window; from its second start on, launch at login starts the installed
// program. A staged install (DESTDIR) names the final prefix in its desktop entry.
TEST(InstallTest, TheInstalledProgramStartsAndItsEntriesNameIt) {
  testsupport::TempFolder scratch;
  const path prefix = scratch.file("prefix");
  const path log = scratch.file("install.log");
  ASSERT_EQ(run({NORVO_CMAKE, "--install", NORVO_BUILD_DIR, "--prefix", prefix.string()}, {}, log), 0) << readFile(log);
  const path program = prefix / "bin" / "norvo";
  std::vector<path> installed = {program,
                                 prefix / "share/norvo/Defaults.plist",
                                 prefix / "share/norvo/Info.plist",
                                 prefix / "share/norvo/ui/MainMenu.ui",
                                 prefix / "share/norvo/id-ID.lproj/InfoPlist.strings",
                                 prefix / "share/norvo/QuivKeychain.bundle/en.lproj/QuivKeychain.strings",
                                 prefix / "share/norvo/bar_icon.png",
                                 prefix / "share/applications/com.pellor.Norvo.desktop",
                                 prefix / "share/icons/hicolor/48x48/apps/com.pellor.Norvo.png",
                                 prefix / "share/icons/hicolor/256x256/apps/com.pellor.Norvo.png"};
  if (NORVO_WEBVIEW_BUILT) installed.push_back(prefix / "lib/norvo/norvo-webview.so");
  for (const auto& file : installed) EXPECT_TRUE(fs::is_regular_file(file)) << file;
  const std::string entry = readFile(prefix / "share/applications/com.pellor.Norvo.desktop");
  EXPECT_NE(entry.find("\nName=Norvo\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=com.pellor.Norvo\n"), std::string::npos) << entry;

  ScratchUser user;
  StandIn version("version.py", {"--version", "1.0.9"});
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    const path shots = scratch.file("shots-" + std::to_string(start));
    const path runLog = scratch.file("norvo-" + std::to_string(start) + ".log");
    auto env = user.environment();
    env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "NORVO_SCREENSHOT_DIR=" + shots.string(),
                           "NORVO_EXIT_AFTER_SCREENSHOTS=1"});
    ASSERT_EQ(run({program.string(), "-NorvoProductUpdateBaseURL", version.url()}, env, runLog), 0) << readFile(runLog);
    EXPECT_TRUE(fs::is_regular_file(shots / "main-window.png")) << readFile(runLog);
    EXPECT_EQ(readFile(runLog).find("no Defaults.plist"), std::string::npos) << readFile(runLog);
  }
  const std::string autostart = readFile(user.home() / ".config/autostart/com.pellor.Norvohelper.desktop");
  EXPECT_NE(autostart.find("\nExec=" + program.string() + "\n"), std::string::npos) << autostart;
  EXPECT_NE(autostart.find("\nName=Norvo\n"), std::string::npos) << autostart;

  const path stage = scratch.file("stage");
  ASSERT_EQ(
      run({NORVO_CMAKE, "--install", NORVO_BUILD_DIR, "--prefix", "/opt/norvo"}, {"DESTDIR=" + stage.string()}, log), 0)
      << readFile(log);
  EXPECT_TRUE(fs::is_regular_file(stage / "opt/norvo/bin/norvo"));
  EXPECT_NE(readFile(stage / "opt/norvo/share/applications/com.pellor.Norvo.desktop")
                .find("\nExec=\"/opt/norvo/bin/norvo\"\n"),
            std::string::npos);

  // `make uninstall` with the same prefix (and DESTDIR) removes every file the install put there
  // and nothing else: another program's file beside them stays, and so does the user's autostart
  // entry.
  const path foreign = prefix / "share/applications/other.desktop";
  std::ofstream(foreign) << "[Desktop Entry]\n";
  const std::string uninstall = NORVO_SOURCE_DIR "/scripts/uninstall";
  ASSERT_EQ(run({uninstall, NORVO_BUILD_DIR, prefix.string()}, {}, log), 0) << readFile(log);
  ASSERT_EQ(run({uninstall, NORVO_BUILD_DIR, "/opt/norvo"}, {"DESTDIR=" + stage.string()}, log), 0) << readFile(log);
  std::vector<std::string> left;
  for (const path& folder : {prefix, stage})
    for (const auto& name : contents(folder))
      if (!fs::is_directory(folder / name)) left.push_back(name);
  EXPECT_EQ(left, std::vector<std::string>{"share/applications/other.desktop"});
  for (const char* own : {"share/norvo", "lib/norvo"}) EXPECT_FALSE(fs::exists(prefix / own)) << own;
  EXPECT_TRUE(fs::is_regular_file(user.home() / ".config/autostart/com.pellor.Norvohelper.desktop"));
}

// `make run` on a desktop (here an X server of the test's own) started twice: the second start
// registers launch at login and every start writes settings and a log file, all inside the build
// folder's home of the demonstration; the user's home and runtime folder stay empty.
TEST(DemoTest, TheDesktopDemonstrationWritesNothingOutsideTheBuildFolder) {
  input::Xvfb display;
  ASSERT_TRUE(display.start());
  ScratchUser user;
  const path log = user.dir.file("run-app.log");
  auto env = user.environment();
  env.insert(env.end(), {"DISPLAY=" + display.name(), "NORVO_EXIT_AFTER_SCREENSHOTS=1"});
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_EQ(run({NORVO_SOURCE_DIR "/scripts/run-app", NORVO_BUILD_DIR}, env, log), 0) << readFile(log);
  }
  EXPECT_EQ(joined(contents(user.home())), "");
  EXPECT_EQ(joined(contents(user.runtime())), "");
  const path demoHome = path(NORVO_BUILD_DIR) / "desktop-home";
  EXPECT_TRUE(fs::is_regular_file(demoHome / ".config/com.pellor.Norvo.plist")) << joined(contents(demoHome));
  EXPECT_TRUE(fs::is_regular_file(demoHome / "Documents/logFile.txt")) << joined(contents(demoHome));
  EXPECT_TRUE(fs::is_regular_file(demoHome / ".config/autostart/com.pellor.Norvohelper.desktop"))
      << joined(contents(demoHome));
}
