// The direct microphone capture over a scripted microphone that delivers on a capture thread of
// its own: the buffer handed to the delegate (muted, resized), the recording file only when the
// setting asks and only in the application's folder, and a log without samples.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "HLMacAudioController.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "standin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A microphone that delivers what the test hands it, on its own thread.
class ScriptedCapture final : public audio::DirectCapture {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Bytes> pending;
    std::size_t delivered = 0;
  };
  explicit ScriptedCapture(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~ScriptedCapture() override { stop(); }
  std::string backendName() const override { return "scripted"; }
  std::string deviceName() const override { return "scripted microphone"; }
  std::uint32_t bufferFrames() const override { return 320; }
  bool start(Delivery delivery, std::string*) override {
    running_ = true;
    thread_ = std::thread([this, delivery = std::move(delivery)] {
      std::unique_lock lock(shared_->mutex);
      for (;;) {
        shared_->changed.wait(lock, [&] { return !running_ || !shared_->pending.empty(); });
        if (!running_) return;
        Bytes next = std::move(shared_->pending.front());
        shared_->pending.pop_front();
        lock.unlock();
        delivery(next);
        lock.lock();
        ++shared_->delivered;
        shared_->changed.notify_all();
      }
    });
    return true;
  }
  void stop() override {
    {
      std::lock_guard lock(shared_->mutex);
      running_ = false;
      shared_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<Shared> shared_;
  bool running_ = false;  // guarded by shared_->mutex
  std::thread thread_;
};

class Receiver : public HLMacAudioControllerDelegate {
 public:
  void processBuffer(const HLAudioBuffer& buffer) override {
    std::lock_guard lock(mutex);
    buffers.push_back(buffer);
  }
  std::mutex mutex;
  std::vector<HLAudioBuffer> buffers;
};

class DirectAudioTest : public ::testing::Test {
 protected:
  DirectAudioTest() {
    if (const char* before = std::getenv("XDG_DATA_HOME")) dataHomeBefore = before;
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    controller = std::make_unique<HLMacAudioController>(std::make_unique<ScriptedCapture>(shared));
    controller->setDelegate(receiver);
  }
  ~DirectAudioTest() override {
    controller.reset();
    if (dataHomeBefore) setenv("XDG_DATA_HOME", dataHomeBefore->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }
  // Hands the buffers to the microphone and waits until its thread has delivered them.
  void deliver(std::vector<Bytes> buffers) {
    std::unique_lock lock(shared->mutex);
    const std::size_t target = shared->delivered + buffers.size();
    for (auto& b : buffers) shared->pending.push_back(std::move(b));
    shared->changed.notify_all();
    ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->delivered >= target; }));
  }
  static Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 3);
    return b;
  }

  voicetest::PrivateHome home;
  std::optional<std::string> dataHomeBefore;
  std::shared_ptr<ScriptedCapture::Shared> shared = std::make_shared<ScriptedCapture::Shared>();
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
  std::unique_ptr<HLMacAudioController> controller;
};

}  // namespace

TEST_F(DirectAudioTest, TheDelegateGetsEachBufferResizedOrMutedAndTheLogNoSamples) {
  std::vector<std::string> log;
  std::mutex logMutex;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    std::lock_guard lock(logMutex);
    log.push_back(entry.text);
  });
  ASSERT_EQ(controller->start(), 0);
  const Bytes a = pattern(640, 1), b = pattern(320, 9);
  deliver({a, b});
  ASSERT_TRUE(controller->microphoneInput(false));
  EXPECT_TRUE(controller->mute());
  deliver({pattern(640, 5)});
  ASSERT_TRUE(controller->microphoneInput(true));
  deliver({Bytes{}, a});  // an empty delivery is not handed on
  controller->stop();

  std::lock_guard lock(receiver->mutex);
  ASSERT_EQ(receiver->buffers.size(), 4u);
  EXPECT_EQ(receiver->buffers[0].mData, a);
  EXPECT_EQ(receiver->buffers[1].mData, b);  // a smaller delivery: the buffer shrinks to it
  EXPECT_EQ(receiver->buffers[1].mDataByteSize, 320u);
  EXPECT_EQ(receiver->buffers[2].mData, Bytes(640, 255));  // muted: the size captured, every byte 255
  EXPECT_EQ(receiver->buffers[3].mData, a);
  EXPECT_EQ(receiver->buffers[3].mNumberChannels, 1u);
  EXPECT_EQ(controller->audioDataPCMLen(1), a);

  EXPECT_EQ(controller->convertAudioBufferListToData({HLAudioBuffer{1, 320, b}}), b);
  EXPECT_EQ(controller->tempData(), b);
  catcher.reset();
  std::lock_guard logLock(logMutex);
  ASSERT_FALSE(log.empty());
  for (const auto& line : log) EXPECT_EQ(line.find("0x"), std::string::npos) << line;  // no byte dump
  EXPECT_EQ(log.back(), "direct capture: 320 bytes");
}

TEST_F(DirectAudioTest, TheRecordingFileIsWrittenOnlyWhenAskedAndOnlyInTheApplicationsFolder) {
  const std::string path = HLMacAudioController::recordFilePath();
  EXPECT_EQ(path.rfind((home.path() / "data").string() + "/", 0), 0u) << path;
  EXPECT_EQ(std::filesystem::path(path).filename(), "Record.aiff");
  auto dataOf = [&] {
    const auto file = voicetest::readBytes(path);
    return file.size() >= 54 ? Bytes(file.begin() + 54, file.end()) : Bytes{};
  };

  // Off (the default): nothing anywhere.
  ASSERT_EQ(controller->start(), 0);
  deliver({pattern(640, 1)});
  controller->stop();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "Record.aiff"));

  // On: what was captured (muted or not), complete once stop returns.
  ns::UserDefaults::standardUserDefaults().setBool(true, HLMacAudioController::kWriteRecordingKey);
  ASSERT_EQ(controller->start(), 0);
  const Bytes first = pattern(640, 2), second = pattern(640, 3);
  deliver({first});
  controller->microphoneInput(false);
  deliver({second});
  controller->stop();
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(dataOf(), both);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Stopped and started again: the next delivery makes the file anew.
  controller->microphoneInput(true);
  ASSERT_EQ(controller->start(), 0);
  const Bytes third = pattern(320, 4);
  deliver({third});
  controller->stop();
  EXPECT_EQ(dataOf(), third);
}
