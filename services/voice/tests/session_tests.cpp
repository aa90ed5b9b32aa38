// A voice session end to end against the speech stand-in: the address fetch, the connection,
// the signed authentication, the audio frames cut from what the file source played, the
// replies, the quiet timer and the faults of the service. Time is the manual clock; the network
// is real (127.0.0.1).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

#include "HLAVCaptureAudio.h"
#include "HLPLAudioManager.h"
#include "HLPLWebSocketManager.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "audio/capture.h"
#include "crypto/crypto.h"
#include "dispatch/dispatch.h"
#include "foundation/notification_center.h"
#include "foundation/scoped_log.h"
#include "standin.h"
#include "testsupport/scoped_observer.h"

using namespace std::chrono_literals;
using voicetest::StandIn;

namespace {

constexpr std::size_t kFrame = 3840;

// A WAV file of 16 kHz mono 16-bit PCM holding `pcm`.
void writeWav(const std::filesystem::path& path, const std::vector<std::uint8_t>& pcm) {
  auto le32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto le16 = [](std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  std::vector<std::uint8_t> wav;
  for (char c : std::string("RIFF")) wav.push_back(static_cast<std::uint8_t>(c));
  le32(wav, static_cast<std::uint32_t>(36 + pcm.size()));
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
  le32(wav, 16);
  le16(wav, 1);
  le16(wav, 1);
  le32(wav, 16000);
  le32(wav, 32000);
  le16(wav, 2);
  le16(wav, 16);
  for (char c : std::string("data")) wav.push_back(static_cast<std::uint8_t>(c));
  le32(wav, static_cast<std::uint32_t>(pcm.size()));
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
}

// A WAV file of 16 kHz mono 16-bit PCM holding a ramp of `seconds`.
std::vector<std::uint8_t> writeRamp(const std::filesystem::path& path, double seconds) {
  const std::size_t samples = static_cast<std::size_t>(seconds * 16000);
  std::vector<std::uint8_t> pcm(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 37) % 65536 - 32768));
    pcm[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  writeWav(path, pcm);
  return pcm;
}

// A recording that spells its words for the stand-in (--transcribe): each word fills one second,
// written over and over.
std::vector<std::uint8_t> spokenWords(const std::vector<std::string>& words) {
  std::vector<std::uint8_t> pcm;
  for (const auto& word : words) {
    std::string second;
    while (second.size() + word.size() + 1 <= 32000) second += word + " ";
    second.resize(32000, ' ');
    pcm.insert(pcm.end(), second.begin(), second.end());
  }
  return pcm;
}

struct Event {
  bool status;
  std::string kind;  // "partial", "final", "completed", "error"
  std::string text;  // transcript, or the error's description
  std::size_t finals = 0;
  long long code = 0;  // the error's code
};

struct SentFrame {
  dispatch::Duration at;
  std::size_t audioBytes;
  std::string text;
};

class SessionTest : public ::testing::Test {
 protected:
  void startServices(std::vector<std::string> speechArgs) {
    const auto script = home.path() / "script.json";
    std::ofstream(script) << R"({"partials":["xin","xin chao","xin chao cac","xin chao cac ban"],)"
                          << R"("final":"Xin chào các bạn.","every":5})";
    speechArgs.insert(speechArgs.end(),
                      {"--record", recordDir().string(), "--script", script.string(), "--end-idle", "30"});
    speech = std::make_unique<StandIn>("speech_ws.py", speechArgs);
    address = std::make_unique<StandIn>("speech_address.py",
                                        std::vector<std::string>{"--addresses", speech->address() + ",127.0.0.1:9",
                                                                 "--record", (home.path() / "address.jsonl").string()});
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    defaults.setString(address->url(), speech::settings::kSpeechAddressBaseURL);
    defaults.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    defaults.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                       speech::settings::kServiceSigningSecret);
    defaults.setString("SN-0042", speech::settings::kMouseSerialNumber);
  }

  void makeSession(double seconds) {
    pcm = writeRamp(home.path() / "ramp.wav", seconds);
    makeSessionOf(pcm);
  }

  void makeSessionOf(const std::vector<std::uint8_t>& recording) {
    pcm = recording;
    writeWav(home.path() / "ramp.wav", pcm);
    const std::string wav = (home.path() / "ramp.wav").string();
    hub = std::make_shared<audio::CaptureHub>([wav] { return audio::makeFileSource(wav); });
    capture = std::make_shared<HLAVCaptureAudio>(hub);
    manager = HLPLWebSocketManager::create();
    manager->setFrameObserver([this](const std::string& text, std::size_t bytes) {
      if (bytes > 0 || text.find("\"cmd\":26") != std::string::npos) sent.push_back({elapsed, bytes, text});
    });
    pump = std::make_unique<HLPLAudioManager>(manager, capture);
  }

  void begin() {
    started = dispatch::now();
    captureStart = elapsed;
    auto param = HLPLWebSocketAuthenticationParam::make("64", "1008");
    pump->start(param, [this](bool status, const ns::Id& object) {
      Event e{status, "", ""};
      if (auto result = ns::cast<HLPLWebSocketSendDataResult>(object)) {
        e.kind = "partial";
        auto t = result->contentResult()->transcript;
        e.text = t ? t->utf8() : "";
      } else if (auto list = ns::cast<ns::Array>(object)) {
        e.kind = "final";
        e.finals = list->count();
        auto last = ns::cast<HLPLWebSocketSendDataResult>(list->objectAtIndex(list->count() - 1));
        auto t = last ? last->contentResult()->transcript : nullptr;
        e.text = t ? t->utf8() : "";
      } else if (auto text = ns::cast<ns::String>(object)) {
        e.kind = text->utf8();
      } else if (auto error = ns::cast<ns::Error>(object)) {
        e.kind = "error";
        e.text = error->localizedDescription();
        e.code = error->code();
      }
      events.push_back(e);
    });
  }

  // Moves the clock to `until` (since the start) in 20 ms steps; after each step the capture
  // has taken every byte the file source played by then, and the main queue has run.
  void advanceTo(dispatch::Duration until) {
    while (elapsed < until) {
      clock.advance(20ms);
      elapsed += 20ms;
      if (pump->recording) {
        const std::size_t played =
            std::min(pcm.size(),
                     static_cast<std::size_t>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - captureStart).count()) *
                         32);
        // Only the capture thread works here: the main queue must not run before it has caught up.
        ASSERT_TRUE(voicetest::waitWithoutMainQueue([&] { return capture->bufferLength() >= played; }, 10s))
            << "capture has " << capture->bufferLength() << " of " << played;
      }
      dispatch::drainMainQueue();
    }
  }

  bool waitFor(const std::function<bool()>& condition, dispatch::Duration timeout = 15s) {
    return voicetest::waitFor(condition, timeout);
  }

  // The stand-in's summary once `condition` holds for it.
  ns::Ref<ns::Dictionary> summaryWhen(const std::function<bool(const ns::Ref<ns::Dictionary>&)>& condition) {
    ns::Ref<ns::Dictionary> summary;
    waitFor([&] {
      summary = voicetest::readJson(recordDir() / "summary.json");
      return summary && condition(summary);
    });
    return summary;
  }

  static long long count(const ns::Ref<ns::Dictionary>& d, const char* key) {
    auto n = d ? ns::cast<ns::Number>(d->objectForKey(key)) : nullptr;
    return n ? n->longLongValue() : -1;
  }
  static ns::Ref<ns::Dictionary> conn(const ns::Ref<ns::Dictionary>& summary, std::size_t i) {
    auto list = ns::cast<ns::Array>(summary->objectForKey("conns"));
    return list && i < list->count() ? ns::cast<ns::Dictionary>(list->objectAtIndex(i)) : nullptr;
  }
  static std::optional<long long> closeCode(const ns::Ref<ns::Dictionary>& connection) {
    auto close = connection ? ns::cast<ns::Dictionary>(connection->objectForKey("close")) : nullptr;
    auto code = close ? ns::cast<ns::Number>(close->objectForKey("code")) : nullptr;
    if (!code) return std::nullopt;
    return code->longLongValue();
  }
  static std::string authVerdict(const ns::Ref<ns::Dictionary>& connection) {
    auto auth = connection ? ns::cast<ns::Dictionary>(connection->objectForKey("auth")) : nullptr;
    auto verdict = auth ? ns::cast<ns::String>(auth->objectForKey("verdict")) : nullptr;
    return verdict ? verdict->utf8() : "none";
  }
  std::filesystem::path recordDir() const { return home.path() / "speech-record"; }

  std::vector<std::string> partialTexts() const {
    std::vector<std::string> texts;
    for (const auto& e : events)
      if (e.kind == "partial") texts.push_back(e.text);
    return texts;
  }
  std::size_t countOf(const std::string& kind) const {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                  [&](const Event& e) { return e.kind == kind; }));
  }

  voicetest::PrivateHome home;
  dispatch::ScopedManualClock clock;
  dispatch::TimePoint started;
  dispatch::Duration elapsed{0};
  dispatch::Duration captureStart{0};
  std::unique_ptr<StandIn> speech, address;
  std::vector<std::uint8_t> pcm;
  std::shared_ptr<audio::CaptureHub> hub;
  std::shared_ptr<HLAVCaptureAudio> capture;
  std::shared_ptr<HLPLWebSocketManager> manager;
  std::unique_ptr<HLPLAudioManager> pump;
  std::vector<Event> events;
  std::vector<SentFrame> sent;
};

}  // namespace

TEST_F(SessionTest, ADictationSessionSendsEveryCapturedByteAndEndsWithTheQuietTimer) {
  std::vector<std::string> logLines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    if (entry.channel == ns::log::Channel::File) logLines.push_back(entry.text);
  });
  startServices({});
  makeSession(2.5);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "the connection did not open";

  advanceTo(2500ms);
  pump->stop();  // key up
  advanceTo(2700ms);

  // Frames: ceil(N / 3840), the first at 0.4 s, each on the pump's 100 ms grid; all full but the last.
  const std::size_t expectedFrames = (pcm.size() + kFrame - 1) / kFrame;
  ASSERT_EQ(sent.size(), expectedFrames);
  EXPECT_EQ(sent.front().at, 400ms);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((sent[i].at - 400ms) % 100ms, dispatch::Duration(0));
    if (i > 0) EXPECT_GT(sent[i].at, sent[i - 1].at);
    if (i + 1 < sent.size()) EXPECT_EQ(sent[i].audioBytes, kFrame);
  }
  EXPECT_EQ(sent[13].at, 1700ms);  // while audio is ahead, one frame every 100 ms
  EXPECT_EQ(sent.back().audioBytes, pcm.size() - (expectedFrames - 1) * kFrame);

  // The replies: the partials in order, then one final.
  ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; })) << "no final result";
  EXPECT_EQ(partialTexts(), (std::vector<std::string>{"xin", "xin chao", "xin chao cac", "xin chao cac ban"}));
  EXPECT_EQ(events.back().text, "Xin chào các bạn.");

  // The quiet timer: the first tick records the count, the second closes with 1000 and, since a
  // final came, reports nothing more.
  advanceTo(elapsed + 6s);
  auto summary = summaryWhen([](const auto& s) { return closeCode(conn(s, 0)).has_value(); });
  ASSERT_TRUE(summary);
  EXPECT_EQ(closeCode(conn(summary, 0)), 1000);
  EXPECT_EQ(countOf("completed"), 0u);
  EXPECT_EQ(countOf("error"), 0u);

  // No reconnect after the end, however long we wait.
  advanceTo(elapsed + 30s);
  waitFor([] { return false; }, 300ms);
  summary = voicetest::readJson(recordDir() / "summary.json");
  EXPECT_EQ(count(summary, "connections"), 1);
  EXPECT_EQ(count(summary, "violations"), 0) << voicetest::readFile(recordDir() / "summary.json");
  EXPECT_EQ(authVerdict(conn(summary, 0)), "ok");
  EXPECT_EQ(voicetest::readJsonLines(home.path() / "address.jsonl").size(), 1u);

  // What the service decoded is what was captured, byte for byte, and what the file played.
  const auto received = voicetest::readBytes(recordDir() / "conn-1.pcm");
  const auto dump = voicetest::readBytes(HLAVCaptureAudio::dumpFilePath());
  EXPECT_EQ(dump.size(), pcm.size());
  EXPECT_TRUE(received == dump);
  EXPECT_TRUE(received == pcm);

  // The log shows the authentication frame without the application key, the signature or the
  // mouse's serial number.
  catcher.reset();
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0].rfind("PLWebSocket鉴权参数-------", 0), 0u) << logLines[0];
  EXPECT_NE(logLines[0].find("\"lang\":\"64\""), std::string::npos) << logLines[0];
  EXPECT_NE(logLines[0].find("<redacted>"), std::string::npos) << logLines[0];
  EXPECT_EQ(logLines[0].find("SN-0042"), std::string::npos) << logLines[0];
  EXPECT_EQ(logLines[0].find("gxxlcurf_zcc_Fiwf"), std::string::npos) << logLines[0];
  EXPECT_NE(logLines[0].find("\"appKey\":\"<redacted>\""), std::string::npos) << logLines[0];
  auto first = ns::cast<ns::Dictionary>(conn(summary, 0)->objectForKey("auth"));
  EXPECT_EQ(ns::cast<ns::String>(first->objectForKey("deviceId"))->utf8(), "SN-0042");
}

TEST_F(SessionTest, AShortPressSendsOneFullFirstFrameAndTheRestAsTheEndFrame) {
  startServices({});
  makeSession(2.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(200ms);
  pump->stop();  // 0.2 s of audio: 6,400 bytes
  advanceTo(700ms);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at, 400ms);
  EXPECT_EQ(sent[0].audioBytes, kFrame);
  EXPECT_EQ(sent[1].at, 500ms);
  EXPECT_EQ(sent[1].audioBytes, 6400 - kFrame);
  ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; }));
}

TEST_F(SessionTest, ARecordingThatFitsOneFrameStillEnds) {
  startServices({});
  makeSession(2.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(120ms);
  pump->stop();  // exactly one frame of audio: no end frame will follow it
  advanceTo(600ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].audioBytes, kFrame);
  EXPECT_TRUE(events.empty());
  advanceTo(elapsed + HLPLWebSocketManager::kEndGuard);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "error");  // nothing came back for it
  EXPECT_EQ(events[0].code, speech::kSpeechErrorNoReply);
  auto summary = summaryWhen([](const auto& s) { return closeCode(conn(s, 0)).has_value(); });
  EXPECT_EQ(closeCode(conn(summary, 0)), 1000);
}

TEST_F(SessionTest, ARefusedAuthenticationIsNotifiedAndAudioStillFlows) {
  std::vector<std::string> notices;
  testsupport::ScopedObserver observer(std::string(speech::kWebSocketErrorWithCodeNotification),
                                       [&](const ns::Notification& n) {
                                         auto text = ns::cast<ns::String>(n.object());
                                         notices.push_back(text ? text->utf8() : "");
                                       });
  startServices({"--mode", "refuse"});
  makeSession(1.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(1000ms);
  pump->stop();
  advanceTo(1300ms);
  ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; }));
  observer.remove();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front(), "转义错误码:8001");
  auto summary = voicetest::readJson(recordDir() / "summary.json");
  EXPECT_EQ(authVerdict(conn(summary, 0)), "refused");
  EXPECT_EQ(voicetest::readBytes(recordDir() / "conn-1.pcm"), pcm);
}

TEST_F(SessionTest, NonJsonTextIsReportedAndTheConnectionGoesOn) {
  int errors = 0;
  testsupport::ScopedObserver observer(std::string(speech::kWebSocketErrorNotification),
                                       [&](const ns::Notification&) { ++errors; });
  startServices({"--mode", "non-json"});
  makeSession(1.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  ASSERT_TRUE(waitFor([&] { return errors > 0; })) << "the non-JSON text was not noticed";
  advanceTo(1000ms);
  pump->stop();
  advanceTo(1300ms);
  ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; }));
  observer.remove();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(count(voicetest::readJson(recordDir() / "summary.json"), "connections"), 1);
}

TEST_F(SessionTest, AServerCloseMidSessionReconnectsWithAFreshAuthentication) {
  startServices({"--mode", "close-mid", "--close-after", "3"});
  makeSession(2.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(700ms);  // three frames out; the service closes
  ASSERT_TRUE(waitFor([&] { return manager->pl_socketStatus() == HLPLWebSocketManager::kStatusClosed; }));
  // The reconnect waits a little, then fetches the address again and authenticates anew.
  advanceTo(elapsed + HLPLWebSocketManager::kFirstReconnectDelay);
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "no reconnect";
  advanceTo(2000ms);
  pump->stop();
  advanceTo(elapsed + 1s);
  ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; }));
  auto summary = voicetest::readJson(recordDir() / "summary.json");
  EXPECT_EQ(count(summary, "connections"), 2);
  EXPECT_EQ(authVerdict(conn(summary, 1)), "ok");
  auto firstClose = ns::cast<ns::Dictionary>(conn(summary, 0)->objectForKey("close"));
  ASSERT_TRUE(firstClose);
  EXPECT_EQ(ns::cast<ns::String>(firstClose->objectForKey("initiator"))->utf8(), "server");
  EXPECT_EQ(ns::cast<ns::Number>(firstClose->objectForKey("sent_code"))->longLongValue(), 1001);
  EXPECT_EQ(voicetest::readJsonLines(home.path() / "address.jsonl").size(), 2u);
  EXPECT_EQ(count(summary, "violations"), 0) << voicetest::readFile(recordDir() / "summary.json");
}

TEST_F(SessionTest, AConnectionLostInMidSessionLosesNoWord) {
  // The service ends the first connection after a few frames, in each way a connection can end.
  // The session connects again and the new connection carries the recording from its start, the
  // frames handed over meanwhile included: the final text has the words said before the drop and
  // after it, and the service heard the whole recording on the new connection.
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta"};
  const std::string said = "alpha bravo charlie delta";
  for (const char* kind : {"1000", "1001", "1011", "3000", "4000", "non-utf8", "fin"}) {
    SCOPED_TRACE(kind);
    startServices({"--mode", "close-mid", "--close-after", "8", "--close-with", kind, "--transcribe"});
    makeSessionOf(spokenWords(words));
    elapsed = dispatch::Duration(0);
    begin();
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
    advanceTo(1100ms);  // eight frames out; the service drops the connection
    ASSERT_TRUE(waitFor([&] { return !manager->isOpen(); })) << "the connection was not dropped";
    // Frames are handed over while the connection is made again.
    advanceTo(elapsed + HLPLWebSocketManager::kFirstReconnectDelay);
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); })) << "no reconnect";
    advanceTo(4000ms);
    pump->stop();
    advanceTo(elapsed + 2s);
    ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; })) << "no final result";
    EXPECT_EQ(events.back().text, said);
    EXPECT_EQ(countOf("error"), 0u);
    auto summary = summaryWhen([](const auto& s) { return count(s, "connections") == 2; });
    ASSERT_TRUE(summary);
    EXPECT_EQ(count(summary, "violations"), 0) << voicetest::readFile(recordDir() / "summary.json");
    auto firstClose = ns::cast<ns::Dictionary>(conn(summary, 0)->objectForKey("close"));
    ASSERT_TRUE(firstClose);
    if (std::isdigit(static_cast<unsigned char>(kind[0])))
      EXPECT_EQ(count(firstClose, "sent_code"), std::atoll(kind)) << "not dropped as asked";
    EXPECT_TRUE(voicetest::readBytes(recordDir() / "conn-2.pcm") == pcm) << "the new connection did not get it all";
    pump->stop();
    pump.reset();
    manager.reset();
    events.clear();
    sent.clear();
  }
}

TEST_F(SessionTest, OnlyARepliedEndIsCompletedASilentOneFails) {
  // The quiet timer starts with a reply after the end frame and ends the session "completed";
  // without such a reply the end guard ends it as a failure, however much was heard before.
  struct Case {
    const char* mode;
    std::vector<std::string> partials;
    const char* end;
  };
  const Case cases[] = {
      {"silence", {}, "error"},
      {"stall-after-end", {"xin", "xin chao"}, "error"},
      {"partial-after-end", {"xin", "xin chao", "Xin chào các bạn."}, "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    startServices({"--mode", c.mode});
    makeSession(1.6);
    begin();
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
    advanceTo(elapsed + 1600ms);
    // What was heard while the button was held has arrived before the end frame goes out.
    if (c.partials.size() > 1) ASSERT_TRUE(waitFor([&] { return partialTexts().size() == 2; }));
    pump->stop();
    advanceTo(elapsed + 300ms);
    ASSERT_EQ(sent.back().audioBytes, pcm.size() % kFrame) << "the end frame";
    ASSERT_TRUE(waitFor([&] { return partialTexts().size() == c.partials.size(); }));
    EXPECT_EQ(partialTexts(), c.partials);
    advanceTo(elapsed + HLPLWebSocketManager::kEndGuard + HLPLWebSocketManager::kQuietInterval);
    ASSERT_EQ(events.size(), c.partials.size() + 1);
    EXPECT_FALSE(events.back().status);
    EXPECT_EQ(events.back().kind, c.end);
    if (events.back().kind == "error") {
      EXPECT_EQ(events.back().code, speech::kSpeechErrorNoReply);
      EXPECT_EQ(events.back().text, "no reply after the audio ended");
    }
    auto summary = summaryWhen([](const auto& s) { return closeCode(conn(s, 0)).has_value(); });
    EXPECT_EQ(closeCode(conn(summary, 0)), 1000);
    EXPECT_FALSE(manager->isSessionActive());
    pump->stop();
    pump.reset();
    manager.reset();
    events.clear();
    sent.clear();
  }
}

TEST_F(SessionTest, AServiceThatGoesAwayEndsTheSessionWithAnError) {
  startServices({});
  makeSession(2.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(600ms);
  speech.reset();  // the service is gone: the connection drops and nothing answers any more
  ASSERT_TRUE(waitFor([&] { return !manager->isOpen(); }));
  advanceTo(elapsed + 10s);
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  EXPECT_EQ(events.back().kind, "error");
  EXPECT_FALSE(manager->isSessionActive());
  // One reconnect was tried, then the session ended: no further address fetches.
  const auto fetches = voicetest::readJsonLines(home.path() / "address.jsonl").size();
  EXPECT_LE(fetches, 1u + HLPLWebSocketManager::kMaxReconnects);
  advanceTo(elapsed + 60s);
  waitFor([] { return false; }, 200ms);
  EXPECT_EQ(voicetest::readJsonLines(home.path() / "address.jsonl").size(), fetches);
  EXPECT_EQ(countOf("error"), 1u);
}

TEST_F(SessionTest, AFailedAddressFetchEndsTheSessionWithAnError) {
  address = std::make_unique<StandIn>("speech_address.py",
                                      std::vector<std::string>{"--addresses", "x", "--mode", "http-error"});
  ns::UserDefaults::standardUserDefaults().setString(address->url(), speech::settings::kSpeechAddressBaseURL);
  std::mutex guard;
  std::vector<ns::log::Entry> logged;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    const std::lock_guard<std::mutex> lock(guard);
    if (entry.channel == ns::log::Channel::System) logged.push_back(entry);
  });
  makeSession(0.5);
  begin();
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  catcher.reset();
  EXPECT_FALSE(events[0].status);
  EXPECT_EQ(events[0].kind, "error");
  // The log names the cause at the normal level.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const ns::log::Entry& e) {
                            return e.level == ns::log::Level::Info &&
                                   e.text.find("the speech address could not be fetched") != std::string::npos;
                          }),
            1);
  // The pump stops waiting for a connection that will not come.
  advanceTo(HLPLAudioManager::kOpenWaitLimit + 1s);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(sent.empty());
}

TEST_F(SessionTest, AConnectionThatNeverOpensFailsAfterABoundedWait) {
  // An address where nothing answers the handshake in time: a stand-in that delays it.
  startServices({"--mode", "delay-open", "--delay", "60"});
  makeSession(0.5);
  begin();
  advanceTo(HLPLAudioManager::kOpenWaitLimit + 1s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "error");
  EXPECT_FALSE(manager->isSessionActive());
  EXPECT_TRUE(sent.empty());
}

TEST_F(SessionTest, ANewSessionDropsTheOldConnectionAndItsReplies) {
  startServices({});
  makeSession(3.0);
  begin();
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(800ms);
  const std::size_t firstSessionFrames = sent.size();
  ASSERT_GT(firstSessionFrames, 0u);
  // A second press before the first session ended.
  pump->stop();
  events.clear();
  begin();
  auto summary = summaryWhen([](const auto& s) { return closeCode(conn(s, 0)).has_value(); });
  ASSERT_TRUE(summary);
  ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
  advanceTo(elapsed + 1000ms);
  pump->stop();
  advanceTo(elapsed + 400ms);
  ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; }));
  // Nothing of the first connection reached the second session: its final is the only one.
  EXPECT_EQ(countOf("final"), 1u);
  summary = voicetest::readJson(recordDir() / "summary.json");
  EXPECT_EQ(count(summary, "connections"), 2);
  EXPECT_EQ(count(summary, "violations"), 0) << voicetest::readFile(recordDir() / "summary.json");
}

TEST_F(SessionTest, NothingTheConnectionSendsAfterTheFinalReplyReachesTheSession) {
  // The connection's failure after the end is still posted (the notification belongs to the
  // connection), but the session hears nothing more.
  int notices = 0;
  testsupport::ScopedObserver observer(std::string(speech::kWebSocketErrorNotification),
                                       [&](const ns::Notification&) { ++notices; });
  for (const char* mode : {"final-twice", "reset-after-final"}) {
    SCOPED_TRACE(mode);
    notices = 0;
    events.clear();
    startServices({"--mode", mode, "--delay", "0.3"});
    makeSession(1.0);
    elapsed = dispatch::Duration(0);
    begin();
    ASSERT_TRUE(waitFor([&] { return manager->isOpen(); }));
    advanceTo(1000ms);
    pump->stop();
    advanceTo(1300ms);
    ASSERT_TRUE(waitFor([&] { return countOf("final") == 1; }));
    EXPECT_FALSE(manager->isSessionActive());
    // What follows the final reply reaches the client.
    if (std::string(mode) == "final-twice") {
      auto finals = [](const ns::Ref<ns::Dictionary>& s) {
        auto replies = conn(s, 0) ? ns::cast<ns::Dictionary>(conn(s, 0)->objectForKey("replies")) : nullptr;
        return replies ? count(replies, "final") : 0;
      };
      ASSERT_TRUE(summaryWhen([&](const auto& s) { return finals(s) == 2; }));
      waitFor([] { return false; }, 300ms);
    } else {
      ASSERT_TRUE(waitFor([&] { return manager->pl_socketStatus() == HLPLWebSocketManager::kStatusFailed; }));
    }
    advanceTo(elapsed + 7s);
    EXPECT_EQ(countOf("final"), 1u);
    EXPECT_EQ(events.size(), 1u + partialTexts().size());
    EXPECT_EQ(manager->sessionState(), HLPLWebSocketManager::SessionState::ended);
    EXPECT_EQ(notices, std::string(mode) == "reset-after-final" ? 1 : 0);
  }
  observer.remove();
}

TEST(SessionWorkTest, WhatASessionLeftPendingEndsWithIt) {
  // The first session's address answer and end guard are still pending when a second session
  // begins: neither may touch the second one, whose own guard still ends it in time.
  dispatch::ScopedManualClock clock;
  std::vector<std::function<void(int, ns::Id)>> answers;
  auto manager = HLPLWebSocketManager::create([&](auto answer) { answers.push_back(std::move(answer)); });
  std::vector<long long> errors;
  manager->setCallbackWithAllBack([&](bool, const ns::Id& object) {
    auto error = ns::cast<ns::Error>(object);
    errors.push_back(error ? error->code() : -1);
  });
  auto advance = [&](dispatch::Duration by) {
    for (auto step = by / 10; by > dispatch::Duration(0); by -= step) {
      clock.advance(step);
      dispatch::drainMainQueue();
    }
  };
  const auto param = HLPLWebSocketAuthenticationParam::make("64", "1008");

  manager->connectWithDictationParam(param);
  manager->audioDidEndWithoutEndFrame();  // no connection yet: the guard bounds the wait
  advance(3s);
  manager->connectWithDictationParam(param);
  ASSERT_EQ(answers.size(), 2u);
  answers[0](1, ns::str("the first session's answer, late"));
  advance(HLPLWebSocketManager::kEndGuard - 2s);  // past the first session's guard
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(manager->sessionState(), HLPLWebSocketManager::SessionState::connecting);

  manager->audioDidEndWithoutEndFrame();
  advance(HLPLWebSocketManager::kEndGuard - 1s);
  EXPECT_TRUE(errors.empty());
  advance(2s);
  // No connection opened to carry the audio.
  EXPECT_EQ(errors, std::vector<long long>{speech::kSpeechErrorNotOpened});
  EXPECT_FALSE(manager->isSessionActive());
  answers[1](1, ns::str("after the end"));
  EXPECT_EQ(errors.size(), 1u);
}
