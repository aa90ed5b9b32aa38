// The application as a process on a display that does not answer (a $DISPLAY left behind by ssh or
// tmux): it ends with one line naming the display and a status, instead of Qt's abort.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sysexits.h>

#include <csignal>
#include <string>
#include <vector>

#include "standin.h"
#include "testsupport/spawn.h"

namespace {

namespace fs = voicetest::fs;

// A display number no X server of this machine holds (neither its socket nor its lock file).
std::string unusedDisplay() {
  for (int n = 187; n < 1000; ++n) {
    const std::string number = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return ":" + number;
  }
  return ":999";
}

struct AppRun {
  int status = -1;  // the exit status; -1 for a signal or when it had to be stopped
  int signal = 0;
  std::string output;
};

// The program with this environment minus the display variables, plus `extra`; what it prints
// goes to a file of `home`.
AppRun runApp(const fs::path& home, const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "XDG_SESSION_TYPE" ||
        name == "XDG_RUNTIME_DIR" || name == "NORVO_SCREENSHOT_DIR" || name == "NORVO_EXIT_AFTER_SCREENSHOTS") {
      continue;
    }
    env.push_back(entry);
  }
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back("NORVO_INPUT_BACKEND=scripted");
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv = {NORVO_APP};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path log = home / "output.txt";
  fs::remove(log);
  AppRun run;
  const pid_t pid = testsupport::spawnLogged(argv, env, log.string());
  if (pid < 0) return run;
  if (const std::optional<int> status = voicetest::waitForChild(pid, std::chrono::seconds(60))) {
    if (WIFEXITED(*status)) {
      run.status = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
      run.signal = WTERMSIG(*status);
    }
  }
  run.output = voicetest::readFile(log);
  return run;
}

TEST(DisplayProcessTest, ADisplayWithoutServerEndsWithALineNamingItAndAStatus) {
  voicetest::PrivateHome home;
  const std::string display = unusedDisplay();
  const std::string named = "no X server answers at DISPLAY=\"" + display + "\"";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"Qt's own choice", {}, {}},
      {"-platform xcb, not taken", {"-platform", "xcb"}, {}},
      {"the setting", {"-NorvoQtPlatform", "xcb"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.push_back("DISPLAY=" + display);
    const AppRun run = runApp(home.path(), c.args, env);
    EXPECT_EQ(run.signal, 0) << run.output;
    EXPECT_EQ(run.status, EX_UNAVAILABLE) << run.output;
    EXPECT_NE(run.output.find("norvo: " + named), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Reinstalling"), std::string::npos) << run.output;
    // Nothing was started: no running copy's socket in the runtime folder.
    EXPECT_TRUE(fs::is_empty(home.path() / "runtime")) << run.output;
  }

  // A platform without a display starts as ever, whatever $DISPLAY says.
  const AppRun offscreen =
      runApp(home.path(), {"-platform", "offscreen", "-NorvoProductUpdateBaseURL", "http://127.0.0.1:1"},
             {"DISPLAY=" + display, "NORVO_SCREENSHOT_DIR=" + (home.path() / "shots").string(),
              "NORVO_EXIT_AFTER_SCREENSHOTS=1"});
  EXPECT_EQ(offscreen.status, 0) << offscreen.output;
  EXPECT_EQ(offscreen.output.find(named), std::string::npos) << offscreen.output;
}

}  // namespace
