// The members of the two microphone captures and the pump, one row each: every member exists and
// does what it is for. The microphones are driven by hand, delivering on the test's own thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "HLAVCaptureAudio.h"
#include "HLMacAudioController.h"
#include "HLPLAudioManager.h"
#include "HLPLWebSocketRecords.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "standin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A microphone that delivers what the test hands it, on the test's thread; one that cannot be
// opened when `failure` is set.
class HandSource final : public audio::CaptureSource {
 public:
  // A non-empty failure text makes every start fail with that text, so the hub never gets a sink.
  explicit HandSource(std::string failure = {}) : failure_(std::move(failure)) {}
  std::string backendName() const override { return "hand"; }
  // The error is written only when the caller passed somewhere to put it, and on failure sink_ is
  // left unset.
  bool start(audio::Sink sink, std::string* error) override {
    if (!failure_.empty()) {
      if (error) *error = failure_;
      return false;
    }
    // The mutex keeps a delivery from racing a start or stop that swaps the sink.
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
  }
  // Calls the sink on the caller's thread while holding the lock, so once stop has run no delivery
  // reaches the capture; that is what the stop row relies on for the 0xEE chunk.
  void deliver(const Bytes& pcm) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(pcm);
  }

 private:
  const std::string failure_;
  std::mutex mutex_;
  audio::Sink sink_;
};

// The same for the direct capture.
class HandCapture final : public audio::DirectCapture {
 public:
  // Passing false makes start fail with a fixed message, which the controller reports as status
  // -1.
  explicit HandCapture(bool opens = true) : opens_(opens) {}
  std::string backendName() const override { return "hand"; }
  std::string deviceName() const override { return "hand microphone"; }
  // Once opened, the device tells its own name and the deliveries it settled on.
  std::uint32_t bufferFrames() const override { return opened_ ? 160 : 320; }
  std::string openedDeviceName() const override { return opened_ ? "USB hand microphone (card 1)" : deviceName(); }
  // opened_ is set only on success, which switches the reported name and the frame count from 320
  // to 160.
  bool start(Delivery delivery, std::string* error) override {
    if (!opens_) {
      if (error) *error = "the hand microphone is unplugged";
      return false;
    }
    delivery_ = std::move(delivery);
    opened_ = true;
    return true;
  }
  // opened_ is not cleared here, so the opened name and the 160 frames are still reported after
  // stop.
  void stop() override { delivery_ = nullptr; }

 private:
  const bool opens_;
  Delivery delivery_;
  bool opened_ = false;
};

// Keeps a copy of each delivered buffer's bytes in order, so a row can compare exactly what
// reached the delegate.
class Receiver : public HLMacAudioControllerDelegate {
 public:
  void processBuffer(const HLAudioBuffer& buffer) override { buffers.push_back(buffer.mData); }
  std::vector<Bytes> buffers;
};

// A hub over one hand microphone, and the capture made with it.
struct HandCaptureAudio {
  // Points at the microphone kept alive by the shared_ptr inside the hub's factory, so it stays
  // valid as long as the hub does.
  HandSource* source = nullptr;
  std::shared_ptr<audio::CaptureHub> hub;
  std::unique_ptr<HLAVCaptureAudio> capture;
  explicit HandCaptureAudio(std::string failure = {}) {
    auto made = std::make_unique<HandSource>(std::move(failure));
    source = made.get();
    // The hub owns what its factory returns, so each time it opens the microphone the factory
    // hands it a fresh wrapper around the same HandSource; every start therefore reaches the
    // test's single microphone.
    hub = std::make_shared<audio::CaptureHub>(
        [made = std::shared_ptr<HandSource>(std::move(made))]() mutable -> std::unique_ptr<audio::CaptureSource> {
          return std::unique_ptr<audio::CaptureSource>(new HandSourceRef(made));
        });
    capture = std::make_unique<HLAVCaptureAudio>(hub);
  }
  // Everything the output handed to the queue is in the buffer once this returns.
  void settle() {
    dispatch::sync(capture->audioQueue(), [] {});
  }

 private:
  // The hub owns its source; this one hands on to the test's microphone.
  class HandSourceRef final : public audio::CaptureSource {
   public:
    explicit HandSourceRef(std::shared_ptr<HandSource> s) : s_(std::move(s)) {}
    std::string backendName() const override { return s_->backendName(); }
    bool start(audio::Sink sink, std::string* error) override { return s_->start(std::move(sink), error); }
    void stop() override { s_->stop(); }

   private:
    std::shared_ptr<HandSource> s_;
  };
};

// Captures stdout around the action and returns what was printed, so rows can compare checkStatus
// output exactly.
std::string printed(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// Each row names a member and checks it; SCOPED_TRACE attaches that name to any failure inside the
// row.
TEST(VoiceMembersTest, EachMemberExistsAndDoesWhatItIsFor) {
  voicetest::PrivateHome home;
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  const Row rows[] = {
      // --- HLAVCaptureAudio
      {"init, initAVCapture: a capture of the shared microphone, its queue and output set up, no input yet",
       [] {
         auto made = HLAVCaptureAudio::initAVCapture();
         ASSERT_TRUE(made);
         EXPECT_EQ(made->audioDevice(), HLAVCaptureAudio::sharedHub());
         EXPECT_EQ(made->audioQueue().label(), "Audio Capture Queue");
         EXPECT_TRUE(made->audioOutput());
         // 0 stands for no input opened and no connection made yet.
         EXPECT_EQ(made->audioInput(), 0u);
         EXPECT_EQ(made->audioConnection(), 0u);
         HLAVCaptureAudio plain;
         EXPECT_EQ(plain.audioDevice(), HLAVCaptureAudio::sharedHub());
         EXPECT_NE(&plain.audioQueue(), &made->audioQueue()) << "each capture has its own queue";
       }},
      {"audioDevice, audioInput, audioConnection: the microphone kept for life; each start opens an input and "
       "connects the output anew, each stop closes the input",
       [] {
         HandCaptureAudio c;
         EXPECT_EQ(c.capture->audioDevice(), c.hub);
         c.capture->start();
         const auto first = c.capture->audioInput();
         EXPECT_NE(first, 0u);
         EXPECT_TRUE(c.hub->isRunning());
         // The connection count goes up by one with each start: 1 after the first start, 2 after
         // the second.
         EXPECT_EQ(c.capture->audioConnection(), 1u);
         c.capture->stop();
         EXPECT_EQ(c.capture->audioInput(), 0u);
         EXPECT_FALSE(c.hub->isRunning());
         c.capture->start();
         EXPECT_NE(c.capture->audioInput(), 0u);
         // Each start opens a new input, so its id differs from the earlier one even on the same
         // hub.
         EXPECT_NE(c.capture->audioInput(), first);
         EXPECT_EQ(c.capture->audioConnection(), 2u);
         EXPECT_EQ(c.capture->audioDevice(), c.hub);
         c.capture->stop();
       }},
      {"session: runs from start to stop; stopping it closes the input with every delivered chunk in the "
       "buffer, starting it again adds to the same buffer, a second start while running changes nothing",
       [] {
         HandCaptureAudio c;
         EXPECT_FALSE(c.capture->session().isRunning());
         c.capture->start();
         EXPECT_TRUE(c.capture->session().isRunning());
         const auto input = c.capture->audioInput();
         // A second start while already running keeps the same input.
         c.capture->session().startRunning();
         EXPECT_EQ(c.capture->audioInput(), input);
         c.source->deliver(Bytes{1, 2});
         // Stopping the session on its own already leaves the delivered chunk in the buffer, with
         // no settle call.
         c.capture->session().stopRunning();
         EXPECT_FALSE(c.capture->session().isRunning());
         EXPECT_FALSE(c.hub->isRunning());
         EXPECT_EQ(c.capture->bufferData(), (Bytes{1, 2}));
         // Delivered while stopped, so it is dropped: the final buffer holds 1, 2, 4 but no 3.
         c.source->deliver(Bytes{3});
         c.capture->session().startRunning();
         EXPECT_TRUE(c.capture->session().isRunning());
         c.source->deliver(Bytes{4});
         c.capture->stop();
         EXPECT_FALSE(c.capture->session().isRunning());
         EXPECT_EQ(c.capture->bufferData(), (Bytes{1, 2, 4}));
       }},
      {"audioOutput, audioQueue, captureOutput: a delivered chunk reaches the buffer on the queue, and only "
       "from the capture's own output",
       [] {
         HandCaptureAudio c;
         c.capture->start();
         // While the queue is held, a delivered chunk is not in the buffer yet.
         std::mutex m;
         std::condition_variable cv;
         bool held = true;
         // This task blocks the capture's queue until held is cleared, so any append queued behind
         // it cannot run yet.
         c.capture->audioQueue().async([&] {
           std::unique_lock lock(m);
           cv.wait(lock, [&] { return !held; });
         });
         const Bytes a{1, 2, 3, 4}, b{5, 6};
         c.source->deliver(a);
         // Still 0 because the append waits behind the blocked task, which shows the copy into the
         // buffer runs on the queue and not on the delivering thread.
         EXPECT_EQ(c.capture->bufferLength(), 0u);
         {
           std::lock_guard lock(m);
           held = false;
         }
         cv.notify_all();
         c.settle();
         EXPECT_EQ(c.capture->bufferData(), a);
         // Another output's chunk is not appended; the capture's own output's is.
         const audio::Sink other = [](std::span<const std::uint8_t>) {};
         // captureOutput is called on the queue with an output that is not the capture's own, so
         // the chunk is ignored.
         c.capture->audioQueue().async([&] { c.capture->captureOutput(&other, b, c.capture->audioConnection()); });
         c.settle();
         EXPECT_EQ(c.capture->bufferData(), a);
         // Calling the capture's own output directly goes through the queue like a real delivery,
         // hence the settle before the check.
         c.capture->audioOutput()(b);
         c.settle();
         EXPECT_EQ(c.capture->bufferData(), (Bytes{1, 2, 3, 4, 5, 6}));
         c.capture->stop();
       }},
      {"stop: every chunk delivered before it is in the buffer and the dump, none after it",
       [] {
         HandCaptureAudio c;
         c.capture->start();
         Bytes all;
         // 50 chunks of 64 bytes, each filled with its own index, 3200 bytes in all, so any loss
         // or reordering at stop shows up.
         for (std::uint8_t i = 0; i < 50; ++i) {
           const Bytes chunk(64, i);
           all.insert(all.end(), chunk.begin(), chunk.end());
           c.source->deliver(chunk);
         }
         c.capture->stop();
         // Delivered after stop: since its bytes are 0xEE, its presence in the buffer or the dump
         // would be obvious.
         c.source->deliver(Bytes(64, 0xEE));
         c.settle();
         EXPECT_EQ(c.capture->bufferData(), all);
         // The dump file holds the same 3200 bytes as the in-memory buffer.
         EXPECT_EQ(voicetest::readBytes(HLAVCaptureAudio::dumpFilePath()), all);
       }},
      {"convertAudioSmapleBufferToPcmData: the chunk's bytes, copied",
       [] {
         const Bytes chunk{9, 8, 7};
         const Bytes pcm = HLAVCaptureAudio::convertAudioSmapleBufferToPcmData(chunk);
         EXPECT_EQ(pcm, chunk);
         // Equal bytes at a different address show the result is a copy of the chunk.
         EXPECT_NE(pcm.data(), chunk.data());
       }},
      {"a microphone that cannot be opened: \"Error getting video input device: %@\", the cause in plain words "
       "at normal level, and an empty buffer",
       [] {
         // The failure text passed to HandSource reaches both log lines word for word.
         HandCaptureAudio c("the hand microphone is unplugged");
         std::vector<ns::log::Entry> entries;
         {
           // The sink catches log entries only while this block runs, that is, only during start.
           const ns::log::ScopedSink catcher([&](const ns::log::Entry& e) { entries.push_back(e); });
           c.capture->start();
         }
         std::vector<std::string> lines;
         for (const auto& e : entries) {
           lines.push_back(e.text);
           // Neither line is at debug level: both must reach the normal log.
           EXPECT_NE(e.level, ns::log::Level::Debug) << e.text;
         }
         EXPECT_EQ(lines, (std::vector<std::string>{
                              "Error getting video input device: the hand microphone is unplugged",
                              "audio capture: no input device could be opened (the hand microphone is unplugged); "
                              "nothing is recorded"}));
         EXPECT_EQ(c.capture->audioInput(), 0u);
         // stop after a failed start is still called and leaves the buffer empty.
         c.capture->stop();
         EXPECT_TRUE(c.capture->bufferData().empty());
       }},
      // --- HLPLAudioManager
      {"init runs initPLAudioManager: the pump's capture is made with initAVCapture on the shared microphone",
       [] {
         HLPLAudioManager pump(HLPLWebSocketManager::create());
         ASSERT_TRUE(pump.CaptureAudio());
         EXPECT_EQ(pump.CaptureAudio()->audioDevice(), HLAVCaptureAudio::sharedHub());
         EXPECT_EQ(pump.CaptureAudio()->audioQueue().label(), "Audio Capture Queue");
         // A new pump is not recording.
         EXPECT_FALSE(pump.recording);
       }},
      {"setIsAllBack: YES holds partial results back for the completed one, NO hands each over",
       [] {
         HLPLAudioManager pump(HLPLWebSocketManager::create());
         // Builds a cmd 26 reply whose completed field is the given text and runs it through
         // classifyReply; anything that is not a recognition result comes back null.
         auto result = [](const char* completed) {
           const std::string reply =
               std::string(R"({"cmd":26,"flags":16,"sessionId":0,"bodyLength":3,"body":{"content":"{\"code\":0,)") +
               R"(\"messageId\":\"1\",\"transcript\":\"xin chao\",\"completed\":)" + completed + R"(}"}})";
           auto classified = speech::classifyReply(reply);
           auto* parsed = std::get_if<ns::Ref<HLPLWebSocketSendDataResult>>(&classified);
           return parsed ? *parsed : nullptr;
         };
         std::vector<bool> handed;  // true: the whole list, false: one result
         // Records only whether each handed object is a MutableArray (the whole list) or a single
         // result.
         pump.hl_PLAudioManagerCallback = [&](int, const ns::Id& object) {
           handed.push_back(ns::cast<ns::MutableArray>(object) != nullptr);
         };
         EXPECT_FALSE(pump.isAllBack());
         pump.setIsAllBack(true);
         EXPECT_TRUE(pump.isAllBack());
         // With isAllBack on, the partial result hands nothing over and the completed one hands
         // over a single list.
         pump.dealReaultWithState(0, result("0"));
         pump.dealReaultWithState(0, result("1"));
         EXPECT_EQ(handed, std::vector<bool>{true});
         pump.setIsAllBack(false);
         // With it off, even a partial result is handed over at once, on its own.
         pump.dealReaultWithState(0, result("0"));
         EXPECT_EQ(handed, (std::vector<bool>{true, false}));
       }},
      // --- HLMacAudioController
      {"audioUnit: the capture that stands for the unit, read-only; none: \"Status not 0! -1\"",
       [] {
         auto unit = std::make_unique<HandCapture>();
         auto* raw = unit.get();
         // The controller takes ownership of the capture; audioUnit returns the same raw pointer,
         // which stays valid while the controller lives.
         HLMacAudioController controller(std::move(unit));
         EXPECT_EQ(controller.audioUnit(), raw);
         std::unique_ptr<HLMacAudioController> without;
         // Constructing with no capture prints status -1 right away, during construction.
         EXPECT_EQ(printed([&] { without = std::make_unique<HLMacAudioController>(nullptr); }), "Status not 0! -1\n");
         EXPECT_EQ(without->audioUnit(), nullptr);
       }},
      {"checkStatus: \"Status not 0! %d\" and a line feed for a failing status, nothing for 0",
       [] {
         EXPECT_EQ(printed([] { checkStatus(0); }), "");
         // Both negative and positive non-zero statuses are printed.
         EXPECT_EQ(printed([] { checkStatus(-10875); }), "Status not 0! -10875\n");
         EXPECT_EQ(printed([] { checkStatus(1); }), "Status not 0! 1\n");
       }},
      {"start: a failing start is printed through checkStatus; one that works prints nothing",
       [] {
         // A capture that will not open makes start return -1 and print it through checkStatus.
         HLMacAudioController unplugged(std::make_unique<HandCapture>(false));
         int status = 0;
         EXPECT_EQ(printed([&] { status = unplugged.start(); }), "Status not 0! -1\n");
         EXPECT_EQ(status, -1);
         HLMacAudioController working(std::make_unique<HandCapture>());
         EXPECT_EQ(printed([&] { status = working.start(); }), "");
         EXPECT_EQ(status, 0);
         working.stop();
       }},
      {"deviceName:, bufferSize: by its id, the device the capture opened and the frames of its deliveries, "
       "the buffer's size in the start's log line; another id: none",
       [] {
         HLMacAudioController controller(std::make_unique<HandCapture>());
         const std::string id = controller.audioUnit()->deviceName();
         EXPECT_EQ(controller.deviceName(id), "hand microphone");
         // Before start the unopened capture's figures are reported: its own name and 320 frames.
         EXPECT_EQ(controller.bufferSize(id), 320u);
         std::vector<std::string> logged;
         {
           const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) { logged.push_back(entry.text); });
           ASSERT_EQ(controller.start(), 0);
         }
         EXPECT_EQ(controller.deviceName(id), "USB hand microphone (card 1)");
         // After a successful start, the name and frame count the capture opened with are reported
         // instead.
         EXPECT_EQ(controller.bufferSize(id), 160u);
         // The device's name is an identifier: only the buffer's size reaches the system log.
         EXPECT_EQ(logged, std::vector<std::string>{"direct capture: started, buffer of 160 frames"});
         // An id that does not match the capture's device gives an empty name and 0 frames.
         EXPECT_EQ(controller.deviceName("hw:7,0"), "");
         EXPECT_EQ(controller.bufferSize("hw:7,0"), 0u);
         controller.stop();
       }},
      {"micInputCallback: a plain function that hands one delivery to the controller and its delegate",
       [] {
         HLMacAudioController controller(std::make_unique<HandCapture>());
         auto receiver = std::make_shared<Receiver>();
         controller.setDelegate(receiver);
         const Bytes pcm{0, 1, 0, 2, 0, 3};
         // The controller is passed in as the callback's context; a return of 0 reports success.
         EXPECT_EQ(micInputCallback(&controller, pcm), 0);
         EXPECT_EQ(receiver->buffers, std::vector<Bytes>{pcm});
         // The controller keeps the same bytes it handed to the delegate, read back here with
         // audioDataPCMLen(0).
         EXPECT_EQ(controller.audioDataPCMLen(0), pcm);
       }},
      {"micRenderCallback: tempData into each output buffer, as much as fits, and success",
       [] {
         HLMacAudioController controller(std::make_unique<HandCapture>());
         controller.setTempData({1, 2, 3});
         // Two output buffers of 2 and 5 bytes, both filled with 9: tempData 1, 2, 3 fills the
         // first as 1, 2 and the start of the second as 1, 2, 3, and the last two 9s stay
         // untouched.
         HLAudioBufferList out{{1, 2, Bytes(2, 9)}, {1, 5, Bytes(5, 9)}};
         EXPECT_EQ(micRenderCallback(&controller, &out), 0);
         EXPECT_EQ(out[0].mData, (Bytes{1, 2}));
         EXPECT_EQ(out[1].mData, (Bytes{1, 2, 3, 9, 9}));
       }},
      {"delegate, sampleRate, bufferLen, tempData: each reads back what was set (the delegate weakly)",
       [] {
         HLMacAudioController controller(std::make_unique<HandCapture>());
         EXPECT_EQ(controller.delegate(), nullptr);
         auto receiver = std::make_shared<Receiver>();
         controller.setDelegate(receiver);
         EXPECT_EQ(controller.delegate(), receiver);
         receiver.reset();
         // Dropping the test's only strong reference empties the delegate, which shows the
         // controller holds it weakly.
         EXPECT_EQ(controller.delegate(), nullptr) << "not kept alive by the controller";
         // The default sample rate is 16000, and bufferLen defaults to 0.0.
         EXPECT_EQ(controller.sampleRate(), 16000u);
         controller.setSampleRate(8000);
         EXPECT_EQ(controller.sampleRate(), 8000u);
         EXPECT_EQ(controller.bufferLen(), 0.0);
         controller.setBufferLen(0.02);
         EXPECT_EQ(controller.bufferLen(), 0.02);
         EXPECT_TRUE(controller.tempData().empty());
         controller.setTempData({4, 5});
         EXPECT_EQ(controller.tempData(), (Bytes{4, 5}));
       }},
  };
  // Every row runs in this one test, in order, even after an earlier row has failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    row.check();
  }
}
