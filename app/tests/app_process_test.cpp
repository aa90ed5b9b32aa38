// The application as a process: started offscreen against the product-update stand-in, it asks
// for the current version at start-up and opens the version window when that one is newer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <utility>

#include "standin.h"
#include "testsupport/spawn.h"

using voicetest::StandIn;

namespace {

// The application offscreen with scripted keys, in a runtime folder of its own (so no other
// running copy takes the launch).
void setOffscreenEnvironment(const voicetest::fs::path& runtime) {
  voicetest::fs::create_directories(runtime);
  voicetest::fs::permissions(runtime, voicetest::fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("NORVO_INPUT_BACKEND", "scripted", 1);
}

int runApp(const voicetest::fs::path& screenshots) {
  setOffscreenEnvironment(screenshots.parent_path() / "runtime");
  setenv("NORVO_SCREENSHOT_DIR", screenshots.c_str(), 1);
  setenv("NORVO_EXIT_AFTER_SCREENSHOTS", "1", 1);
  std::string program = NORVO_APP;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The application with this process's environment, running on; what it prints goes to `log`.
pid_t startLogged(const voicetest::fs::path& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return testsupport::spawnLogged({NORVO_APP}, std::move(env), log.string());
}

}  // namespace

TEST(AppProcessTest, TheVersionWindowOpensOnlyForANewerRemoteVersion) {
  // Local version 1.0.9 (Info.plist). Compared by number, 1.0.10 is newer; text order would say not.
  struct Case {
    const char* remote;
    bool opens;
  };
  for (const Case& c : {Case{"1.0.10", true}, Case{"1.0.9", false}}) {
    SCOPED_TRACE(c.remote);
    voicetest::PrivateHome home;
    const auto record = home.path() / "version.jsonl";
    StandIn version("version.py", {"--version", c.remote, "--record", record.string()});
    {
      ns::UserDefaults settings("com.pellor.Norvo");
      settings.setString(version.url(), "NorvoProductUpdateBaseURL");
    }
    const auto shots = home.path() / "shots";
    ASSERT_EQ(runApp(shots), 0);
    // The version window asks the service again when it opens: the address stays the user's
    // setting after the first start.
    const auto requests = voicetest::readJsonLines(record);
    ASSERT_EQ(requests.size(), c.opens ? 2u : 1u);
    for (const auto& request : requests) {
      EXPECT_EQ(ns::cast<ns::String>(request->objectForKey("method"))->utf8(), "POST");
    }
    EXPECT_TRUE(voicetest::fs::exists(shots / "main-window.png"));
    EXPECT_EQ(voicetest::fs::exists(shots / "version-window.png"), c.opens);
  }
}

TEST(AppProcessTest, ASecondLaunchBringsBackTheFirstCopysWindowAndEnds) {
  voicetest::PrivateHome home;
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("NORVO_INPUT_BACKEND", "scripted", 1);
  unsetenv("NORVO_EXIT_AFTER_SCREENSHOTS");
  unsetenv("NORVO_SCREENSHOT_DIR");
  // The first copy runs on; its log goes to a file.
  const auto log = home.path() / "first.log";
  const pid_t first = startLogged(log);
  ASSERT_GT(first, 0);
  // It listens once its start-up is done.
  ASSERT_TRUE(voicetest::waitWithoutMainQueue(
      [&] { return voicetest::readFile(log).find("firt use") != std::string::npos; }, std::chrono::seconds(30)));

  std::string program = NORVO_APP;
  char* argv[] = {program.data(), nullptr};
  pid_t second = -1;
  ASSERT_EQ(::posix_spawn(&second, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(voicetest::waitWithoutMainQueue(
      [&] { return voicetest::readFile(log).find("reopen asked by a second launch") != std::string::npos; },
      std::chrono::seconds(10)));
  ::kill(first, SIGTERM);
  ::waitpid(first, &status, 0);
}

// The session's end, a kill and Ctrl+C quit as the status-bar list's Quit does: the run loop
// ends, the program returns status 0 and says why.
TEST(AppProcessTest, TerminationSignalsQuitTheNormalWay) {
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    voicetest::PrivateHome home;
    setOffscreenEnvironment(home.path() / "runtime");
    unsetenv("NORVO_EXIT_AFTER_SCREENSHOTS");
    unsetenv("NORVO_SCREENSHOT_DIR");
    const auto log = home.path() / "norvo.log";
    const pid_t pid = startLogged(log);
    ASSERT_GT(pid, 0);
    const bool started =
        voicetest::waitWithoutMainQueue([&] { return voicetest::readFile(log).find("firt use") != std::string::npos; },
                                        std::chrono::seconds(30));
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << voicetest::readFile(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(voicetest::readFile(log).find(std::string(name) + ": the application quits"), std::string::npos)
        << voicetest::readFile(log);
  }
}

// Hostile files at start-up: the settings file a link to a FIFO (nothing ever writes to it), the
// log file nested 200,000 arrays deep, the action store (where earlier versions kept it) random
// bytes. The application starts, shows its window and ends by itself; the store is moved into the
// data folder, its file replaced with the old one kept beside it, and an action can be stored
// afterwards.
TEST(AppProcessTest, StartsAndKeepsWorkingOverHostileFiles) {
  namespace fs = voicetest::fs;
  voicetest::PrivateHome home;
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  // Where earlier versions kept the store; the application moves it into its data folder.
  const auto oldStore = home.path() / "cache" / "TVKSqlite";
  const auto store = home.path() / "data" / "com.pellor.Norvo" / "TVKSqlite";
  fs::create_directories(oldStore);
  fs::create_directories(home.path() / "Documents");
  const std::string junk(64 * 1024, '\x5a');
  std::ofstream(oldStore / "HLActionModel_v1.0.sqlite", std::ios::binary) << junk;
  ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(home.path() / "fifo", home.path() / "config" / "com.pellor.Norvo.plist");
  {
    std::ofstream log(home.path() / "Documents" / "logFile.txt", std::ios::binary);
    log << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) log << "<array>";
  }
  setOffscreenEnvironment(home.path() / "runtime");
  setenv("NORVO_SCREENSHOT_DIR", (home.path() / "shots").c_str(), 1);
  setenv("NORVO_EXIT_AFTER_SCREENSHOTS", "1", 1);
  StandIn version("version.py", {"--version", "1.0.9"});

  // Runs a program with its output in `log`; its exit status, or -1 when it had to be stopped.
  auto run = [](std::vector<std::string> args, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const std::optional<int> status = voicetest::waitForChild(pid, std::chrono::seconds(60));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  };

  const auto appLog = home.path() / "app.log";
  ASSERT_EQ(run({NORVO_APP, "-NorvoProductUpdateBaseURL", version.url()}, appLog), 0) << voicetest::readFile(appLog);
  EXPECT_TRUE(fs::exists(home.path() / "shots" / "main-window.png"));
  EXPECT_FALSE(fs::exists(oldStore));

  const fs::path seedAction = NORVO_SEED_ACTION;
  const auto seedLog = home.path() / "seed.log";
  EXPECT_EQ(run({seedAction.string(), "Weather", "url", "https://example.org/weather"}, seedLog), 0)
      << voicetest::readFile(seedLog);
  // Whichever opened the store first said what became of the old file.
  EXPECT_NE(
      (voicetest::readFile(appLog) + voicetest::readFile(seedLog)).find("HLActionModel_v1.0.sqlite is not a database"),
      std::string::npos);
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(store)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("HLActionModel_v1.0.sqlite.corrupt-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(voicetest::readFile(store / kept[0]), junk);
  EXPECT_EQ(voicetest::readFile(store / "HLActionModel_v1.0.sqlite").rfind("SQLite format 3", 0), 0u);

  // Under a file-size limit of 1 KiB (the screenshot alone is larger) writes fail and the
  // application goes on to its normal end.
  EXPECT_EQ(run({"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\"", NORVO_APP, "-NorvoProductUpdateBaseURL",
                 version.url()},
                home.path() / "limited.log"),
            0);
}

namespace {

struct Outcome {
  int status = -1;  // the exit status; -1 when it had to be stopped
  std::string out, err;
};

// Runs the application with `args`, its standard output and error each in a file of `dir`.
Outcome runApplication(const std::vector<std::string>& args, const voicetest::fs::path& dir) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {NORVO_APP};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (rc != 0) return outcome;
  if (const std::optional<int> status = voicetest::waitForChild(pid, std::chrono::seconds(60));
      status && WIFEXITED(*status)) {
    outcome.status = WEXITSTATUS(*status);
  }
  outcome.out = voicetest::readFile(out);
  outcome.err = voicetest::readFile(err);
  return outcome;
}

}  // namespace

TEST(AppProcessTest, HelpAndVersionPrintAndEndWithoutStartingTheApplication) {
  voicetest::PrivateHome home;
  setOffscreenEnvironment(home.path() / "runtime");
  unsetenv("NORVO_SCREENSHOT_DIR");
  unsetenv("NORVO_EXIT_AFTER_SCREENSHOTS");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> printed;
  };
  const Case cases[] = {
      {{"--help"}, {"usage: norvo", "-Name value", "-platform NAME", "NorvoQtPlatform", "--version"}},
      {{"-NorvoAudioBackend", "file", "--help"}, {"usage: norvo"}},
      {{"-h"}, {"usage: norvo", "-h, --help"}},
      {{"--version"}, {"Norvo 1.0.9\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome run = runApplication(c.args, home.path());
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& text : c.printed) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_FALSE(voicetest::fs::exists(home.path() / "config" / "com.pellor.Norvo.plist"));
  }
}

// What is neither a Qt option, a "-Name value" pair nor a request for help or the version ends with
// the usage on standard error and the status 64, before anything is started: nothing is written in
// the user's home (no settings file, no log, no running copy's socket).
TEST(AppProcessTest, AnythingButQtOptionsAndSettingsEndsWithTheUsageWritingNothing) {
  voicetest::PrivateHome home;
  const auto runtime = home.path() / "runtime";
  setOffscreenEnvironment(runtime);
  unsetenv("NORVO_SCREENSHOT_DIR");
  unsetenv("NORVO_EXIT_AFTER_SCREENSHOTS");
  testsupport::TempFolder outputs;
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"-version"}, "-version needs a value"},
      {{"-v"}, "-v needs a value"},
      {{"--foo"}, "unknown option --foo"},
      {{"--NorvoAudioBackend", "file"}, "unknown option --NorvoAudioBackend"},
      {{"settings.plist"}, "\"settings.plist\" is no option"},
      {{"-"}, "\"-\" is no option"},
      {{"-1", "x"}, "unknown option -1"},
      {{"-NorvoAudioBackend", "file", "-NorvoAudioFile"}, "-NorvoAudioFile needs a value"},
      {{"-platform", "offscreen", "-reverse", "-stylesheet=a.qss", "extra"}, "\"extra\" is no option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    const Outcome run = runApplication(c.args, outputs.path());
    EXPECT_EQ(run.status, 64) << run.err;
    EXPECT_EQ(run.err.rfind(std::string("norvo: ") + c.problem, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: norvo"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    std::vector<std::string> written;
    for (const auto& entry : voicetest::fs::recursive_directory_iterator(home.path())) {
      written.push_back(voicetest::fs::relative(entry.path(), home.path()).string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"config", "runtime"}));
  }
}

TEST(AppProcessTest, WrongSettingsAndNamesThatAreNoSettingsAreReported) {
  voicetest::PrivateHome home;
  setOffscreenEnvironment(home.path() / "runtime");
  setenv("NORVO_SCREENSHOT_DIR", (home.path() / "shots").c_str(), 1);
  setenv("NORVO_EXIT_AFTER_SCREENSHOTS", "1", 1);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      // A misspelt name is said once, on its own line; the run goes on.
      {{"-NorvoInputBackend", "bogus", "-NorvoAudioBakend", "file", "-transformWordSwitchOn", "YES"},
       {R"(setting NorvoInputBackend: "bogus" is not one of automatic, evdev, x11 or scripted; "automatic" is used instead)",
        "norvo: -NorvoAudioBakend is no setting of Norvo; it is not used\n"}},
      // Qt's own option goes through the platform check: Qt would end the process at eglfs.
      {{"-platform", "eglfs", "-platform"},
       {R"(command line: -platform "eglfs" is not a desktop platform)",
        "command line: the option -platform has no value; it is not used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    voicetest::fs::remove_all(home.path() / "shots");
    const Outcome run = runApplication(c.arguments, home.path());
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* line : c.lines) EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    // Only the misspelt name is no setting.
    EXPECT_EQ(run.err.find("is no setting"), run.err.rfind("is no setting")) << run.err;
    EXPECT_TRUE(voicetest::fs::exists(home.path() / "shots" / "main-window.png"));
  }
}
