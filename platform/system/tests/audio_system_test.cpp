#include "system/audio_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace sys {
namespace {

namespace fs = std::filesystem;

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// A private PulseAudio server with one null source (a microphone that hears silence) and one
// null sink, on a socket in a temporary folder.
class PulseServer {
 public:
  bool start() {
    std::string program = findProgram("pulseaudio");
    if (program.empty()) return false;
    fs::create_directories(dir_.path() / "runtime");
    fs::permissions(dir_.path() / "runtime", fs::perms::owner_all);
    socket_ = (dir_.path() / "native").string();
    std::vector<std::string> args = {
        program, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
        "--log-target=stderr",
        "-L", "module-null-source source_name=testmic",
        "-L", "module-null-sink sink_name=testsink sink_properties=device.description=Test_Speaker",
        // Last, so that a server answering on its socket has its devices already.
        "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
    std::vector<std::string> env = {"HOME=" + dir_.path().string(),
                                    "XDG_RUNTIME_DIR=" + (dir_.path() / "runtime").string(),
                                    "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // Ready once the server answers on its socket.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(socket_) && makePulseAudioSystem(address())->deviceList()) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      ::poll(nullptr, 0, 50);
    }
    return false;
  }
  ~PulseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string address() const { return "unix:" + socket_; }

 private:
  testing::TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

TEST(PulseAudioSystem, ListsSourcesAndSinksAndOpensTheMicrophone) {
  if (findProgram("pulseaudio").empty()) GTEST_SKIP() << "pulseaudio is not installed";
  PulseServer server;
  ASSERT_TRUE(server.start());
  auto audio = makePulseAudioSystem(server.address());
  auto devices = audio->deviceList();
  ASSERT_TRUE(devices.has_value());
  auto find = [&](const std::string& id) {
    return std::find_if(devices->begin(), devices->end(), [&](const AudioDevice& d) { return d.id == id; });
  };
  ASSERT_NE(find("testmic"), devices->end());
  EXPECT_FALSE(find("testmic")->name.empty());
  EXPECT_GT(find("testmic")->inputChannels.value_or(0), 0);
  EXPECT_FALSE(find("testmic")->outputChannels);
  ASSERT_NE(find("testsink"), devices->end());
  EXPECT_EQ(find("testsink")->name, "Test_Speaker");
  EXPECT_GT(find("testsink")->outputChannels.value_or(0), 0);
  EXPECT_FALSE(find("testsink")->inputChannels);
  EXPECT_EQ(find("testsink.monitor"), devices->end());  // a sink's monitor is no device

  EXPECT_EQ(audio->microphoneAuthorization(), MicrophoneAuthorization::authorized);
  EXPECT_EQ(makeAudioSystem(server.address())->backendName(), "pulseaudio");
}

TEST(PulseAudioSystem, WithoutServerNothingIsListedAndAlsaTakesOver) {
  testing::TempDir dir;
  std::string nowhere = "unix:" + (dir.path() / "no-server").string();
  auto audio = makePulseAudioSystem(nowhere);
  EXPECT_EQ(audio->deviceList(), std::nullopt);
  EXPECT_EQ(audio->microphoneAuthorization(), MicrophoneAuthorization::restricted);
  EXPECT_EQ(makeAudioSystem(nowhere)->backendName(), "alsa");
}

TEST(FakeAudioSystem, AnswersWhatItIsGiven) {
  FakeAudioSystem fake(MicrophoneAuthorization::denied, std::nullopt);
  EXPECT_EQ(fake.microphoneAuthorization(), MicrophoneAuthorization::denied);
  EXPECT_EQ(fake.deviceList(), std::nullopt);
  fake.setAuthorization(MicrophoneAuthorization::authorized);
  fake.setDevices(std::vector<AudioDevice>{{"mic", "USB Mic", 1, std::nullopt}});
  EXPECT_EQ(fake.microphoneAuthorization(), MicrophoneAuthorization::authorized);
  EXPECT_EQ(fake.deviceList()->at(0).inputChannels, 1);
  EXPECT_EQ(fake.authorizationChecks(), 2);
}

}  // namespace
}  // namespace sys
