// The vendor's dictation pump: microphone audio (a file source on the manual clock) through
// HLXFSockline to the WSS stand-in. Every captured byte reaches the service once, and the stop
// ends the service's session with a last frame, also when the connection opens late.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "HLAVCaptureAudio.h"
#include "HLWebSocketManager.h"
#include "audio/capture.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"
#include "foundation/scoped_log.h"
#include "vendor_fixture.h"

using namespace std::chrono;

namespace {

// Raw 16 kHz mono 16-bit PCM of `seconds`.
std::vector<std::uint8_t> writeRaw(const std::filesystem::path& path, double seconds) {
  // 16000 samples a second at 2 bytes each make 32000 bytes a second. For example, 2.0 seconds
  // give 64000 bytes.
  std::vector<std::uint8_t> pcm(static_cast<std::size_t>(seconds * 32000));
  // Bytes follow (i * 13) mod 256, so the data is not uniform and a reordered frame would change
  // its contents.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>((i * 13) & 0xff);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  return pcm;
}

}  // namespace

TEST(DictationPumpTest, EveryCapturedByteGoesOutOnceAndTheStopEndsTheSession) {
  struct Row {
    const char* what;
    // Holding the handshake makes every frame wait behind the open.
    bool holdOpen;  // the service answers the opening handshake only after the stop
  } rows[] = {
      {"the connection opens at once", false},
      {"the connection opens after the stop", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The file source runs on this manual clock, so audio arrives only as the test advances it.
    dispatch::ScopedManualClock clock;
    vendortest::VendorStandIns standIns({}, false);
    const auto gate = standIns.home() / "open";
    if (row.holdOpen) {
      standIns.startDictation({"--hold-open", gate.string()});
    } else {
      standIns.startDictation({});
    }
    const auto raw = standIns.home() / "voice.pcm";
    const auto pcm = writeRaw(raw, 2.0);
    // Each capture on this hub reads the test file, not a microphone.
    auto hub = std::make_shared<audio::CaptureHub>([path = raw.string()] { return audio::makeFileSource(path); });
    auto capture = std::make_shared<HLAVCaptureAudio>(hub);
    int authenticationCalls = 0;
    auto sockline = HLXFSockline::create();
    // The client holds an authentication callback but reports everything through its other one.
    sockline->setXf_SocklineAuthenticationCallback([&](int, const ns::Id&) { ++authenticationCalls; });
    std::vector<std::pair<dispatch::Duration, int>> sent;
    dispatch::Duration elapsed{0};
    // Records, for each frame the client sends, the test time it went out and its status.
    sockline->setFrameObserver([&](int status, std::size_t, const std::string&) { sent.push_back({elapsed, status}); });
    HLXFAudioManager pump(sockline, capture);
    std::vector<int> codes;
    std::vector<ns::Id> objects;
    pump.setHl_HLXFAudioManagerCallback([&](int code, const ns::Id& object) {
      codes.push_back(code);
      objects.push_back(object);
    });

    pump.start(datarecord::DataRecord::init<HLDictationWebSocketParam>());
    // Only the immediate row waits for the open. The held row must not open until the gate file
    // exists.
    if (!row.holdOpen)
      ASSERT_TRUE(voicetest::waitFor([&] { return sockline->xf_socketRockStatus() == HLXFSockline::kStatusOpen; },
                                     20s));
    // Steps the clock 20 ms at a time. After each step it waits until the capture buffer holds all
    // the audio played so far, then runs the main queue so the pump's queued work runs at that
    // moment. For example, at 100 ms that is 3200 bytes.
    auto advanceTo = [&](dispatch::Duration until) {
      while (elapsed < until) {
        clock.advance(20ms);
        elapsed += 20ms;
        // 32 bytes per millisecond, capped at the recording's 64000 bytes.
        const std::size_t played = std::min<std::size_t>(pcm.size(), duration_cast<milliseconds>(elapsed).count() * 32);
        ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return capture->bufferLength() >= played; }, 10s));
        dispatch::drainMainQueue();
      }
    };
    advanceTo(1500ms);
    if (row.holdOpen) {
      // Nothing goes out before the open: the frames wait for it.
      EXPECT_EQ(sockline->xf_socketRockStatus(), HLXFSockline::kStatusNotOpen);
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_FALSE(sent.empty());
      // The first frame, with status 0, goes out at 800 ms of test time.
      EXPECT_EQ(sent.front(), std::make_pair(dispatch::Duration(800ms), 0));
    }
    advanceTo(2000ms);
    // Stops after all 2 s have been captured. In the held row, the open only happens after this.
    pump.stop();
    // Releases the handshake after the stop. The pump must still send the first frame, the middle
    // frames and the last frame.
    if (row.holdOpen) std::ofstream(gate).put('\n');

    // The service saw one first frame, middle frames, one last frame, and the whole recording.
    std::vector<ns::Ref<ns::Dictionary>> frames;
    ASSERT_TRUE(voicetest::waitFor(
        [&] {
          frames = standIns.dictationRecords();
          return !frames.empty() && ns::cast<ns::Number>(frames.back()->objectForKey("status"))->longLongValue() == 2;
        },
        20s));
    long long total = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const long long status = ns::cast<ns::Number>(frames[i]->objectForKey("status"))->longLongValue();
      // Status 0 only for the first frame, 2 only for the last, and 1 for every frame between.
      EXPECT_EQ(status, i == 0 ? 0 : (i + 1 == frames.size() ? 2 : 1)) << i;
      auto bytes = ns::cast<ns::Number>(frames[i]->objectForKey("audio_bytes"));
      // Frames without an audio_bytes entry add nothing to the total.
      if (bytes) {
        total += bytes->longLongValue();
        // No frame carries more than 8000 bytes of audio.
        EXPECT_LE(bytes->longLongValue(), 8000) << i;
      }
      EXPECT_EQ(ns::cast<ns::Array>(frames[i]->objectForKey("failures"))->count(), 0u) << frames[i]->description();
    }
    // The audio bytes over all frames add up to exactly the recording: nothing lost and nothing
    // sent twice.
    EXPECT_EQ(total, static_cast<long long>(pcm.size()));

    // The service answers once its session ended: every reply is handed on.
    ASSERT_TRUE(voicetest::waitFor([&] { return codes.size() >= 3; }, 20s));
    // Three replies, each handed on with code 0. The third is the result that ends the session.
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
    auto last = ns::cast<HLDictationUploadResult>(objects[2]);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data->status, 2);
    EXPECT_EQ(authenticationCalls, 0);
  }
}

// Members no path leans on, one table.
TEST(DictationPumpTest, EachMemberExistsAndDoesWhatItIsFor) {
  voicetest::PrivateHome home;
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"initPLAudioManager: the socket client's every reply and event reaches the pump",
       [] {
         auto sockline = HLXFSockline::create();
         HLXFAudioManager pump(sockline, std::make_shared<HLAVCaptureAudio>());
         // The pump's constructor already installed the socket callback. Clearing it checks that
         // initPLAudioManager installs it again.
         ASSERT_TRUE(sockline->xf_SocklineCallback());  // the constructor ran it
         sockline->setXf_SocklineCallback(nullptr);
         pump.initPLAudioManager();
         vendortest::Outcome outcome;
         pump.setHl_HLXFAudioManagerCallback(outcome.callback());
         ASSERT_TRUE(sockline->xf_SocklineCallback());
         // Calling the socket callback as the client would must reach the pump's own callback and
         // be kept in resultArray.
         sockline->xf_SocklineCallback()(1, ns::str("断开连接"));
         EXPECT_EQ(outcome.status, 1);
         EXPECT_EQ(vendortest::text(outcome.object), "断开连接");
         EXPECT_EQ(pump.resultArray->count(), 1u);
       }},
      {"hl_HLXFAudioManagerCallback: the callback set is the one the replies are handed to",
       [] {
         HLXFAudioManager pump(HLXFSockline::create(), std::make_shared<HLAVCaptureAudio>());
         EXPECT_FALSE(pump.hl_HLXFAudioManagerCallback());
         vendortest::Outcome outcome;
         pump.setHl_HLXFAudioManagerCallback(outcome.callback());
         ASSERT_TRUE(pump.hl_HLXFAudioManagerCallback());
         // Calling the getter's callback directly and going through dealReaultWithState both reach
         // the same Outcome.
         pump.hl_HLXFAudioManagerCallback()(0, ns::str("a"));
         pump.dealReaultWithState(0, ns::str("b"));
         EXPECT_EQ(outcome.calls, 2);
         EXPECT_EQ(vendortest::text(outcome.object), "b");
       }},
      {"setIsAllBack: YES keeps each object for the last reply, NO hands every one over",
       [] {
         HLXFAudioManager pump(HLXFSockline::create(), std::make_shared<HLAVCaptureAudio>());
         vendortest::Outcome outcome;
         pump.setHl_HLXFAudioManagerCallback(outcome.callback());
         // The flag starts off.
         EXPECT_FALSE(pump.isAllBack());
         pump.setIsAllBack(true);
         EXPECT_TRUE(pump.isAllBack());
         // With the flag on, a state-0 reply is kept but not handed over.
         pump.dealReaultWithState(0, ns::str("a"));
         EXPECT_EQ(outcome.calls, 0);
         pump.setIsAllBack(false);
         pump.dealReaultWithState(0, ns::str("b"));
         EXPECT_EQ(outcome.calls, 1);
         // Both replies were kept, whichever way the flag stood.
         EXPECT_EQ(pump.resultArray->count(), 2u);
       }},
      {"xf_SocklineCallback, xf_SocklineAuthenticationCallback: the client reads back what it holds",
       [] {
         auto sockline = HLXFSockline::create();
         EXPECT_FALSE(sockline->xf_SocklineAuthenticationCallback());
         vendortest::Outcome outcome;
         sockline->setXf_SocklineAuthenticationCallback(outcome.callback());
         ASSERT_TRUE(sockline->xf_SocklineAuthenticationCallback());
         sockline->xf_SocklineAuthenticationCallback()(0, ns::str("held"));
         EXPECT_EQ(vendortest::text(outcome.object), "held");
       }},
      {"CaptureAudio: the pump's capture, the one its frames are read from, replaced by its setter",
       [&home] {
         dispatch::ScopedManualClock clock;
         const auto raw = home.path() / "voice.pcm";
         const auto pcm = writeRaw(raw, 0.5);
         auto hub = std::make_shared<audio::CaptureHub>([path = raw.string()] { return audio::makeFileSource(path); });
         auto recorded = std::make_shared<HLAVCaptureAudio>(hub);
         // Records 200 ms of the file, at least 6400 bytes, then stops, so its buffer is fixed.
         recorded->start();
         clock.advance(200ms);
         ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return recorded->bufferLength() >= 6400; }, 10s));
         recorded->stop();

         auto sockline = HLXFSockline::create();
         std::vector<std::pair<int, std::size_t>> sent;
         sockline->setFrameObserver([&](int status, std::size_t bytes, const std::string&) {
           sent.emplace_back(status, bytes);
         });
         auto empty = std::make_shared<HLAVCaptureAudio>();
         HLXFAudioManager pump(sockline, empty);
         EXPECT_EQ(pump.CaptureAudio(), empty);
         // With an empty capture, the first frame has nothing to carry and nothing goes out.
         pump.senderHeader();
         EXPECT_TRUE(sent.empty());  // nothing recorded: nothing to send
         pump.setCaptureAudio(recorded);
         EXPECT_EQ(pump.CaptureAudio(), recorded);
         pump.senderHeader();
         const std::size_t first = std::min<std::size_t>(8000, recorded->bufferLength());
         // After the swap, the first frame has status 0 and takes at most 8000 bytes from the new
         // capture's buffer.
         EXPECT_EQ(sent, (std::vector<std::pair<int, std::size_t>>{{0, first}}));
         // The pump's read position moves past the bytes the first frame took.
         EXPECT_EQ(pump.currentIndex, first);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    row.check();
    // Runs queued main-queue work before the next row, so one row's work cannot land in another.
    dispatch::drainMainQueue();
  }
}

TEST(DictationPumpTest, TheFirstFrameIsBuiltAndLoggedOnce) {
  // The first frame reads the symbol setting (and says which way it went) once, and the frame
  // logged is the one that goes out.
  voicetest::PrivateHome home;
  // Turns the symbol setting on, so the first frame reports that it enabled it.
  ns::UserDefaults::standardUserDefaults().setBool(true, vendor::settings::kSymbolSwitchOn);
  auto sockline = HLXFSockline::create();
  std::vector<std::string> frames;
  sockline->setFrameObserver([&](int, std::size_t, const std::string& text) { frames.push_back(text); });
  std::vector<ns::log::Entry> entries;
  {
    const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) { entries.push_back(entry); });
    // Sends one first frame of 8000 bytes directly through the client, without a pump.
    sockline->sendHeader(std::vector<std::uint8_t>(8000, 7));
  }
  auto count = [&](ns::log::Channel channel, const std::string& prefix) {
    // Counts entries on the given channel whose text starts with the prefix.
    return std::count_if(entries.begin(), entries.end(),
                         [&](const ns::log::Entry& e) { return e.channel == channel && e.text.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count(ns::log::Channel::System, "开启符号"), 1);
  ASSERT_EQ(count(ns::log::Channel::System, "----header param --"), 1);
  // Besides the System line, the first frame's parameters go to the File channel once.
  EXPECT_EQ(count(ns::log::Channel::File, "XFWebSocket首帧参数-------"), 1);
  ASSERT_EQ(frames.size(), 1u);
  // The System line holds the loggable form of the exact text the observer saw go out.
  EXPECT_EQ("----header param --" + vendor::loggableFrame(frames[0]),
            std::find_if(entries.begin(), entries.end(), [](const ns::log::Entry& e) {
              return e.text.rfind("----header param --", 0) == 0;
            })->text);
}
