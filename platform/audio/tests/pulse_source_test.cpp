// The PulseAudio source against a private PulseAudio daemon whose microphone is a pipe: what
// the test writes into the pipe is what the source must capture.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "audio/capture.h"
#include "audio_test_support.h"
#include "testsupport/temp_folder.h"
#include "pulse_server.h"
#include "system/audio_system.h"

extern char** environ;

namespace audio {
namespace {

using namespace audio::testing;
namespace fs = std::filesystem;

// A private PulseAudio server with one source, "testpipe", that plays what is written into a
// FIFO (16 kHz mono S16LE).
class PulseServer {
 public:
  bool start(std::string* why) {
    fifo_ = (server_.folder() / "mic.fifo").string();
    return server_.start({"module-pipe-source " + pipeSourceArguments()}, why);
  }
  // Unplugs the microphone (the server drops its source, and with it every stream recording
  // from it) and plugs it in again under the same name.
  bool replugMicrophone() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
    return pactl({"unload-module", "module-pipe-source"}) &&
           pactl({"load-module", "module-pipe-source", pipeSourceArguments()});
  }
  ~PulseServer() {
    if (writer_ >= 0) ::close(writer_);
  }
  std::string address() const { return server_.address(); }

  // Plays `pcm` through the pipe source.
  bool play(const Bytes& pcm) {
    if (writer_ < 0) writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer_ < 0) return false;
    std::size_t done = 0;
    while (done < pcm.size()) {
      const ssize_t n = ::write(writer_, pcm.data() + done, pcm.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{writer_, POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  std::string pipeSourceArguments() const {
    return "source_name=testpipe file=" + fifo_ + " format=s16le rate=16000 channels=1";
  }
  // Runs PulseAudio's command-line client against this server; true when it succeeded.
  bool pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"pactl", "--server=" + address()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "pactl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  sys::testing::PulseServer server_;
  std::string fifo_;
  int writer_ = -1;
};

// True once `played` appears, byte for byte, in what was captured.
bool contains(const Bytes& captured, const Bytes& played) {
  return std::search(captured.begin(), captured.end(), played.begin(), played.end()) != captured.end();
}

// How much of `played` the best-aligned run of `captured` matches, for a failure message.
std::string describeMismatch(const Bytes& captured, const Bytes& played) {
  std::size_t best = 0, at = 0;
  for (std::size_t start = 0; start + 2 <= captured.size(); start += 2) {
    std::size_t n = 0;
    while (n < played.size() && start + n < captured.size() && captured[start + n] == played[n]) ++n;
    if (n > best) best = n, at = start;
  }
  std::ostringstream out;
  out << "captured " << captured.size() << " bytes; the longest match of the " << played.size() << " bytes played is "
      << best << " bytes at offset " << at;
  return out.str();
}

class PulseSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.start(&why)) GTEST_SKIP() << "no private PulseAudio server could start: " << why;
  }
  PulseServer server_;
};

TEST_F(PulseSourceTest, CapturesExactlyWhatTheMicrophoneHears) {
  auto source = makePulseSource(server_.address(), "testpipe");
  EXPECT_EQ(source->backendName(), "pulseaudio");
  for (int run = 0; run < 2; ++run) {  // a stopped source starts again
    SCOPED_TRACE(run);
    Collector got;
    std::string error;
    ASSERT_TRUE(source->start(got.sink(), &error)) << error;
    Bytes played = ramp(8000);  // half a second
    if (run == 1) std::reverse(played.begin(), played.end());
    ASSERT_TRUE(server_.play(played));
    const bool heard = got.waitUntil([&](const Bytes& b) { return contains(b, played); });
    source->stop();
    EXPECT_TRUE(heard) << describeMismatch(got.bytes(), played);
    EXPECT_EQ(got.size() % kBytesPerFrame, 0u);
  }
}

// The hub tells what its source opened: the server's name and number for the source, kept after
// the stop; nothing before the first start.
TEST_F(PulseSourceTest, TheHubTellsWhichSourceWasOpened) {
  CaptureHub hub([address = server_.address()] { return makePulseSource(address); });
  EXPECT_EQ(hub.openedDevice().index, -1);
  EXPECT_EQ(hub.openedDevice().name, "");
  std::string error;
  const CaptureHub::Token token = hub.subscribe([](auto) {}, &error);
  ASSERT_NE(token, 0u) << error;
  const CaptureSource::OpenedDevice opened = hub.openedDevice();
  EXPECT_EQ(opened.name, "testpipe");
  EXPECT_GE(opened.index, 0);
  hub.unsubscribe(token);
  EXPECT_EQ(hub.openedDevice().index, opened.index);
}

TEST_F(PulseSourceTest, StartsAgainWithoutStopAfterTheMicrophoneWentAway) {
  auto source = makePulseSource(server_.address(), "testpipe");
  Collector before;
  std::string error;
  ASSERT_TRUE(source->start(before.sink(), &error)) << error;
  ASSERT_TRUE(server_.play(ramp(800)));
  ASSERT_TRUE(before.waitForSize(2));
  ASSERT_TRUE(server_.replugMicrophone());

  // The server ends the stream on its own connection: start() answers "already running" only
  // until the source has heard of it, then opens the microphone anew.
  Collector after;
  bool started = false;
  for (int attempt = 0; attempt < 500 && !started; ++attempt) {
    started = source->start(after.sink(), &error);
    if (!started) {
      ASSERT_NE(error.find("already running"), std::string::npos) << error;
      ::poll(nullptr, 0, 20);
    }
  }
  ASSERT_TRUE(started) << "still " << error;
  const Bytes played = ramp(8000);
  ASSERT_TRUE(server_.play(played));
  EXPECT_TRUE(after.waitUntil([&](const Bytes& b) { return contains(b, played); }))
      << describeMismatch(after.bytes(), played);
  source->stop();
}

TEST_F(PulseSourceTest, ReportsWhatCannotBeOpened) {
  std::string error;
  EXPECT_FALSE(makePulseSource(server_.address(), "no_such_source")->start([](auto) {}, &error));
  EXPECT_NE(error.find("no_such_source"), std::string::npos) << error;

  testsupport::TempFolder elsewhere;
  error.clear();
  EXPECT_FALSE(makePulseSource("unix:" + elsewhere.file("none"), {})->start([](auto) {}, &error));
  EXPECT_NE(error.find("PulseAudio"), std::string::npos) << error;
}

TEST_F(PulseSourceTest, StopFromInsideTheSinkIsTheLastCall) {
  auto source = makePulseSource(server_.address(), "testpipe");
  Collector got;
  auto record = got.sink();
  ASSERT_TRUE(source->start(
      [&](std::span<const std::uint8_t> pcm) {
        source->stop();
        record(pcm);
      },
      nullptr));
  ASSERT_TRUE(server_.play(ramp(8000)));
  ASSERT_TRUE(got.waitForSize(2));
  source->stop();  // from outside: takes down what the inner stop left running
  EXPECT_EQ(got.calls(), 1);
}

}  // namespace
}  // namespace audio
