// The application as a process of its own for end-to-end tests: offscreen, its mouse keys from
// a key script, its microphone a WAV file, and the maker's speech and translation services played
// by the stand-ins. What the user would get is observed from outside the process (the key record,
// the log at debug level, what the stand-ins recorded).
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"
#include "testsupport/spawn.h"

namespace apptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voicetest::StandIn;

// 16 kHz mono 16-bit PCM: a tone, as the file microphone plays it.
inline std::string writeWav(const fs::path& path, double seconds) {
  const auto samples = static_cast<std::uint32_t>(seconds * 16000);
  std::string pcm;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 330 * i / 16000.0));
    pcm.push_back(static_cast<char>(v & 0xFF));
    pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const auto size = static_cast<std::uint32_t>(pcm.size());
  std::ofstream(path, std::ios::binary) << "RIFF" << u32(36 + size) << "WAVE"
                                        << "fmt " << u32(16) << u16(1) << u16(1) << u32(16000) << u32(32000) << u16(2)
                                        << u16(16) << "data" << u32(size) << pcm;
  return pcm;
}

inline void writeFile(const fs::path& path, const std::string& text,
                      fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A program started with an argument vector and an environment of its own; its standard output
// and error go to `log`. Ended with SIGTERM when dropped.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env, const fs::path& log) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : all) envStrings.push_back(name + "=" + value);
    pid_ = testsupport::spawnLogged(std::move(argv), std::move(envStrings), log.string());
  }
  ~Process() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the program to end by itself; its exit status, or -1.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Nothing while the program runs; once it has ended by itself, how ("exit status 1", "signal
  // 6"), without waiting.
  std::optional<std::string> end() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      end_ = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
    }
    return end_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> end_;
};

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s) {
  return voicetest::waitWithoutMainQueue(condition, timeout);
}

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = home_.path() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directories(home_.path() / "bin");
    // An applications folder with no application in it (see start()).
    fs::create_directories(home_.path() / "applications");
    // The opener stands for the user's browser: it writes down what it is given.
    opener_ = home_.path() / "bin" / "opener";
    writeFile(opener_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened_.string() + "'\n", fs::perms::owner_all);
    pcm_ = writeWav(wav_, 1.5);
  }

  // The stand-ins for one run: the speech service answers with `final` (after partials; with
  // `finals`, the n-th session with the n-th of them), the translation service with `phrases`.
  // `endIdle`: the seconds without audio after which the speech service takes the recording as
  // ended when no shorter end frame came.
  void startServices(const std::string& final, const std::string& phrases = "{}",
                     const std::vector<std::string>& finals = {}, const std::string& endIdle = "60") {
    const auto script = home_.path() / "speech-script.json";
    std::string finalsList;
    for (const auto& f : finals) finalsList += (finalsList.empty() ? "\"" : ", \"") + f + "\"";
    writeFile(script,
              R"({"partials": ["..."], "every": 4, "finals": [)" + finalsList + R"(], "final": ")" + final + "\"}");
    const auto phraseFile = home_.path() / "phrases.json";
    writeFile(phraseFile, phrases);
    // The file microphone falls silent at the file's end while the key is still held (a real one
    // goes on with silence): by default only the end frame at the release ends the recording,
    // never a quiet time.
    speech_ = std::make_unique<StandIn>("speech_ws.py",
                                        std::vector<std::string>{"--script", script.string(), "--record",
                                                                 speechRecord_.string(), "--end-idle", endIdle});
    address_ =
        std::make_unique<StandIn>("speech_address.py", std::vector<std::string>{"--addresses", speech_->address()});
    translation_ =
        std::make_unique<StandIn>("translation.py", std::vector<std::string>{"--phrases", phraseFile.string(),
                                                                             "--record", translationRecord_.string()});
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_CACHE_HOME", (home_.path() / ".cache").string()},
            {"NORVO_DEBUG", "1"},
            {"NORVO_URL_OPENER", opener_.string()}};
  }

  // The application offscreen with scripted keys: the key script's presses and releases.
  std::unique_ptr<Process> startOffscreen(const std::string& keyScript) {
    writeFile(keys_, keyScript);
    auto env = environment();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["NORVO_INPUT_BACKEND"] = "scripted";
    env["NORVO_KEY_SCRIPT"] = keys_.string();
    env["NORVO_KEY_RECORD"] = keyRecord_.string();
    return start(env);
  }

  // The application with the environment `env`; `arguments` go on its command line as well.
  std::unique_ptr<Process> start(const std::map<std::string, std::string>& env,
                                 const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {program_.string(), "-NorvoSpeechAddressBaseURL", address_->url(),
                                     "-NorvoTranslationBaseURL", translation_->url(), "-NorvoAudioBackend", "file",
                                     "-NorvoAudioFile", wav_.string(),
                                     // No installed application is taken for what the assistant hears.
                                     "-NorvoApplicationsFolder", (home_.path() / "applications").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto app = std::make_unique<Process>(argv, env, log_);
    EXPECT_TRUE(app->started());
    return app;
  }

  std::string log() const { return voicetest::readFile(log_); }
  bool logHas(const std::string& line) const { return log().find(line) != std::string::npos; }
  // The lines that end with the text of a paste, as the log shows them.
  std::vector<std::string> pastes() const {
    std::vector<std::string> found;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("] paste: ");
      if (at != std::string::npos) found.push_back(line.substr(at + 9));
    }
    return found;
  }
  std::string opened() const { return voicetest::readFile(opened_); }
  std::vector<std::string> speechAudio() const {
    std::vector<std::string> audio;
    for (int n = 1; fs::exists(speechRecord_ / ("conn-" + std::to_string(n) + ".pcm")); ++n) {
      audio.push_back(voicetest::readFile(speechRecord_ / ("conn-" + std::to_string(n) + ".pcm")));
    }
    return audio;
  }

  voicetest::PrivateHome home_;
  // The program started: the build's, or a copy of it with resources of its own.
  fs::path program_ = NORVO_APP;
  fs::path runtime_, opener_;
  const fs::path wav_ = home_.path() / "voice.wav";
  const fs::path keys_ = home_.path() / "keys.txt";
  const fs::path keyRecord_ = home_.path() / "keys-posted.txt";
  const fs::path opened_ = home_.path() / "opened.txt";
  const fs::path log_ = home_.path() / "norvo.log";
  const fs::path speechRecord_ = home_.path() / "speech";
  const fs::path translationRecord_ = home_.path() / "translation.jsonl";
  std::string pcm_;
  std::unique_ptr<StandIn> speech_, address_, translation_;
};

// A press of F19 (80), F18 (79) or F20 (90) held for 3 seconds, well past the 1.5-second
// recording even in a slow (sanitizer) build.
inline std::string press(int keyCode) {
  return "0.5 down " + std::to_string(keyCode) + "\n3.5 up " + std::to_string(keyCode) + "\n";
}

}  // namespace apptest
