// The vendor's streaming dictation against its WSS stand-in, with the chunk steps on the manual
// clock: what goes out when, what the service saw, and what comes back.
#include <gtest/gtest.h>

#include <optional>

#include "HLPLWebSocketManager.h"
#include "HLWebSocketManager.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/scoped_log.h"
#include "testsupport/scoped_observer.h"
#include "vendor_fixture.h"

using namespace std::chrono;
using vendortest::VendorStandIns;

namespace {

struct Sent {
  dispatch::Duration at;
  int status;
  std::size_t bytes;
};

class DictationTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> iatArgs = {}) {
    standIns = std::make_unique<VendorStandIns>(std::vector<std::string>{}, true, std::move(iatArgs));
    manager = HLWebSocketManager::create();
    manager->setFrameObserver([this](int status, std::size_t bytes, const std::string&) {
      sent.push_back({elapsed, status, bytes});
    });
  }

  void connect() {
    manager->setAllBackWithAllBack(false);
    manager->connectWithDictationParam(datarecord::DataRecord::init<HLDictationWebSocketParam>());
    ASSERT_TRUE(voicetest::waitFor([&] { return manager->hl_socketStatus() == HLWebSocketManager::kStatusOpen; }, 20s));
  }

  void send(std::size_t bytes) {
    std::vector<std::uint8_t> pcm(bytes);
    for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
    manager->sendMessage(std::move(pcm), [this](int status, const ns::Id& object) {
      statuses.push_back(status);
      objects.push_back(object);
    });
  }

  // Moves the manual clock in 10 ms steps, running the main queue after each.
  void advance(dispatch::Duration by) {
    const auto until = elapsed + by;
    while (elapsed < until) {
      clock.advance(10ms);
      elapsed += 10ms;
      dispatch::drainMainQueue();
    }
  }

  // The stand-in's frames once it has `n` of them.
  std::vector<ns::Ref<ns::Dictionary>> framesWhen(std::size_t n) {
    std::vector<ns::Ref<ns::Dictionary>> frames;
    voicetest::waitFor(
        [&] {
          frames = standIns->dictationRecords();
          return frames.size() >= n;
        },
        20s);
    return frames;
  }

  static long long number(const ns::Ref<ns::Dictionary>& d, const char* key) {
    auto n = ns::cast<ns::Number>(d->objectForKey(key));
    return n ? n->longLongValue() : -1;
  }

  dispatch::ScopedManualClock clock;
  dispatch::Duration elapsed{0};
  std::unique_ptr<VendorStandIns> standIns;
  std::shared_ptr<HLWebSocketManager> manager;
  std::vector<Sent> sent;
  std::vector<int> statuses;
  std::vector<ns::Id> objects;
};

}  // namespace

TEST_F(DictationTest, ChunkSchedulesAsTheServiceSeesThem) {
  start();
  struct Case {
    std::size_t bytes;
    std::vector<std::pair<int, std::size_t>> frames;  // (status, audio bytes)
  } cases[] = {
      {8000, {{0, 8000}, {2, 0}}},
      {8001, {{0, 8000}, {2, 1}}},
      {16000, {{0, 8000}, {2, 8000}}},
      {20000, {{0, 8000}, {1, 8000}, {2, 4000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    sent.clear();
    statuses.clear();
    objects.clear();
    connect();
    const auto before = standIns->dictationRecords().size();
    const auto began = elapsed;
    send(c.bytes);
    advance(200ms);
    // On our side: one frame every 0.04 s from the send.
    ASSERT_EQ(sent.size(), c.frames.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].at - began, 40ms * static_cast<int>(i)) << i;
      EXPECT_EQ(sent[i].status, c.frames[i].first) << i;
      EXPECT_EQ(sent[i].bytes, c.frames[i].second) << i;
    }
    // On the service's side: the same statuses and byte counts, a first frame with the session's
    // parameters and nothing refused.
    auto frames = framesWhen(before + c.frames.size());
    ASSERT_EQ(frames.size(), before + c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const auto& f = frames[before + i];
      EXPECT_EQ(number(f, "status"), c.frames[i].first) << i;
      const long long audio = number(f, "audio_bytes");
      EXPECT_EQ(audio < 0 ? 0 : audio, static_cast<long long>(c.frames[i].second)) << i;
      EXPECT_EQ(ns::cast<ns::Number>(f->objectForKey("has_business"))->boolValue(), i == 0) << i;
      EXPECT_EQ(ns::cast<ns::Array>(f->objectForKey("failures"))->count(), 0u) << f->description();
    }
    // The replies come back one by one (not collecting): the default script's three.
    ASSERT_TRUE(voicetest::waitFor([&] { return statuses.size() == 3; }, 20s));
    EXPECT_EQ(statuses, (std::vector<int>{1, 1, 1}));
    auto last = ns::cast<HLDictationUploadResult>(objects.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data->status, 2);
    EXPECT_TRUE(last->data->result->ls);
  }
}

TEST_F(DictationTest, NoCredentialReachesTheLog) {
  // The first frame's line shows the application id redacted; the key and secret show nowhere.
  start();
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
  connect();
  send(20000);
  advance(200ms);
  ASSERT_TRUE(voicetest::waitFor([&] { return statuses.size() == 3; }, 20s));
  catcher.reset();
  bool firstFrame = false;
  for (const auto& line : lines) {
    for (const char* credential : {"a7d3e1f5", "8e2b5d90c4a71f6e03b9d2c85a17e4f0", "4c1e9a07b2d85f3360ea9d1bc47f2a58"})
      EXPECT_EQ(line.find(credential), std::string::npos) << line;
    if (line.rfind("XFWebSocket首帧参数", 0) == 0) {
      firstFrame = true;
      EXPECT_NE(line.find("\"app_id\":\"<8 characters: a7d3...>\""), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(firstFrame);
}

TEST_F(DictationTest, FaultyRepliesAreNotifiedOncePerConnection) {
  // The service answers the end twice with a result of a non-zero code, twice with a reply that
  // is no result, or once with text that is not JSON, and closes: the first two post their notice
  // once per connection (a new connection may post it again), none of them reaches the caller,
  // and the close without a final result ends the recording as a failure (sending it again would
  // be refused again).
  struct Case {
    const char* mode;
    const char* notification;  // nullptr: none
    const char* object;        // the notice's text
  };
  const Case cases[] = {
      {"bad-code", speech::kWebSocketErrorWithCodeNotification, "转义错误码:10165"},
      {"no-record", speech::kWebSocketErrorNotification, ""},
      {"bad-json", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> notices;
    auto listen = [&](const char* name) {
      return testsupport::ScopedObserver(std::string(name), [&notices, name](const ns::Notification& n) {
        auto text = ns::cast<ns::String>(n.object());
        notices.push_back(std::string(name) + ":" + (text ? text->utf8() : ""));
      });
    };
    auto errors = listen(speech::kWebSocketErrorNotification);
    auto codes = listen(speech::kWebSocketErrorWithCodeNotification);
    start({"--mode", c.mode});
    for (int connection = 1; connection <= 2; ++connection) {
      SCOPED_TRACE(connection);
      statuses.clear();
      connect();
      send(100);
      advance(100ms);
      // The service closes once it has answered; the answers have come by then.
      ASSERT_TRUE(voicetest::waitFor([&] { return manager->hl_socketStatus() == HLWebSocketManager::kStatusClosed; },
                                     20s));
      dispatch::drainMainQueue();
      ASSERT_EQ(statuses, std::vector<int>{0});
      EXPECT_EQ(ns::cast<ns::Error>(objects.back())->code(), vendor::kDictationErrorClosedMidStream);
    }
    std::vector<std::string> expected;
    if (c.notification) expected.assign(2, std::string(c.notification) + ":" + c.object);
    EXPECT_EQ(notices, expected);
  }
}

TEST_F(DictationTest, CollectingModeCallsBackOnceWithEveryReply) {
  start();
  connect();
  manager->setAllBackWithAllBack(true);
  send(12000);
  advance(200ms);
  ASSERT_TRUE(voicetest::waitFor([&] { return !statuses.empty(); }, 20s));
  voicetest::waitFor([] { return false; }, 200ms);
  ASSERT_EQ(statuses.size(), 1u);
  auto all = ns::cast<ns::Array>(objects[0]);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count(), 3u);
}

TEST_F(DictationTest, TheFirstFrameCarriesTheLanguageSettings) {
  start();
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  // Each value; without one, the first frame leaves the accent out.
  for (const char* value : {"en_us", "cantonese", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? value : "(none)");
    if (value) {
      defaults.setString(value, "dictationValue");
    } else {
      defaults.removeObjectForKey("dictationValue");
    }
    connect();
    const auto before = standIns->dictationRecords().size();
    send(100);
    advance(100ms);
    auto frames = framesWhen(before + 2);
    ASSERT_GE(frames.size(), before + 1);
    auto business = ns::cast<ns::Dictionary>(frames[before]->objectForKey("business"));
    ASSERT_TRUE(business);
    if (value && std::string(value) == "en_us") {
      EXPECT_EQ(vendortest::text(business->objectForKey("language")), "en_us");
      EXPECT_FALSE(business->objectForKey("accent"));
    } else {
      EXPECT_EQ(vendortest::text(business->objectForKey("language")), "zh_cn");
      if (value) {
        EXPECT_EQ(vendortest::text(business->objectForKey("accent")), "cantonese");
      } else {
        EXPECT_FALSE(business->objectForKey("accent"));
      }
    }
    EXPECT_EQ(vendortest::text(business->objectForKey("domain")), "iat");
    EXPECT_EQ(number(business, "vad_eos"), 10000);
    EXPECT_EQ(number(business, "ptt"), 1);
    // The single first frame carries the setting as its language, or no language without one.
    auto single = ns::cast<ns::Dictionary>(ns::json::parse(vendor::dictationFrame(0, {}, 2)));
    ASSERT_TRUE(single);
    auto singleBusiness = ns::cast<ns::Dictionary>(single->objectForKey("business"));
    ASSERT_TRUE(singleBusiness);
    if (value) {
      EXPECT_EQ(vendortest::text(singleBusiness->objectForKey("language")), value);
    } else {
      EXPECT_FALSE(singleBusiness->objectForKey("language"));
    }
  }
}

TEST_F(DictationTest, AnEmptyBufferOrNoConnectionIsRefusedWithAFailure) {
  start();
  send(8000);  // never connected
  ASSERT_EQ(statuses, std::vector<int>{0});
  EXPECT_EQ(ns::cast<ns::Error>(objects[0])->code(), vendor::kDictationErrorNotConnected);
  connect();
  send(0);
  ASSERT_EQ(statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(ns::cast<ns::Error>(objects[1])->code(), vendor::kDictationErrorEmptyBuffer);
  EXPECT_TRUE(sent.empty());
}

TEST_F(DictationTest, AConnectionMadeAgainNotifiesItsServiceErrorAgain) {
  // Each connection is answered at its opening with an error code and closed: the client connects
  // again after 0.5, 1 and 2 s, and each new connection starts without the last one's error, so
  // every connection's error is notified.
  std::vector<std::string> notices;
  const testsupport::ScopedObserver codes(std::string(speech::kWebSocketErrorWithCodeNotification),
                                          [&](const ns::Notification& n) {
                                            notices.push_back(vendortest::text(n.object()));
                                          });
  start({"--mode", "bad-code-open"});
  manager->setAllBackWithAllBack(false);
  manager->connectWithDictationParam(datarecord::DataRecord::init<HLDictationWebSocketParam>());
  for (int connection = 0; connection <= HLWebSocketManager::kMaxReconnects; ++connection) {
    SCOPED_TRACE(connection);
    ASSERT_TRUE(voicetest::waitFor(
        [&] {
          return notices.size() > static_cast<std::size_t>(connection) &&
                 manager->hl_socketStatus() == HLWebSocketManager::kStatusClosed;
        },
        20s));
    advance(speech::reconnectDelay(connection));
  }
  EXPECT_FALSE(manager->isSessionActive());  // it kept closing
  EXPECT_EQ(notices, std::vector<std::string>(HLWebSocketManager::kMaxReconnects + 1, "转义错误码:10165"));
}

TEST_F(DictationTest, AHandshakeThatNeverEndsFailsWithinTheGuard) {
  // The service never answers the opening handshake: the recording handed over at the key up
  // waits for the connection for the end guard's time, then the dictation fails.
  start();
  standIns->startDictation({"--hold-open", (standIns->home() / "never").string()});
  manager->setAllBackWithAllBack(false);
  manager->connectWithDictationParam(datarecord::DataRecord::init<HLDictationWebSocketParam>());
  send(20000);
  advance(HLWebSocketManager::kEndGuard - 10ms);
  EXPECT_TRUE(statuses.empty());
  advance(20ms);
  ASSERT_EQ(statuses, std::vector<int>{0});
  EXPECT_EQ(ns::cast<ns::Error>(objects[0])->code(), vendor::kDictationErrorNotOpened);
  EXPECT_TRUE(sent.empty());
}

TEST_F(DictationTest, AConnectionLostMidStreamSendsTheWholeRecordingAgain) {
  // The service ends the first connection after two chunks, in each way a connection can end.
  // The client connects again (fresh date and signature) and the new connection carries the
  // recording from its first chunk: the text has the words before the drop and after it.
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta"};
  std::vector<std::uint8_t> pcm;
  for (const auto& word : words) {
    std::string chunk;
    while (chunk.size() + word.size() + 1 <= 8000) chunk += word + " ";
    chunk.resize(8000, ' ');
    pcm.insert(pcm.end(), chunk.begin(), chunk.end());
  }
  for (const char* kind : {"1000", "1001", "1011", "3000", "4000", "non-utf8", "fin"}) {
    SCOPED_TRACE(kind);
    sent.clear();
    statuses.clear();
    objects.clear();
    start({"--mode", "close-mid", "--close-after", "2", "--close-with", kind, "--transcribe"});
    connect();
    manager->sendMessage(pcm, [this](int status, const ns::Id& object) {
      statuses.push_back(status);
      objects.push_back(object);
    });
    advance(40ms);  // two chunks out; the service drops the connection
    ASSERT_TRUE(voicetest::waitFor([&] { return manager->hl_socketStatus() != HLWebSocketManager::kStatusOpen; }, 20s));
    advance(HLWebSocketManager::kFirstReconnectDelay);  // the reconnect waits a little
    ASSERT_TRUE(voicetest::waitFor([&] { return manager->hl_socketStatus() == HLWebSocketManager::kStatusOpen; }, 20s))
        << "no reconnect";
    advance(200ms);
    // The new connection's result follows (1, "restarted"): it replaces what came before.
    ASSERT_TRUE(voicetest::waitFor([&] { return statuses.size() == 2; }, 20s));
    ASSERT_EQ(statuses, (std::vector<int>{1, 1})) << objects.front()->description();
    auto restarted = ns::cast<ns::String>(objects.front());
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->utf8(), speech::kSessionRestarted);
    auto reply = ns::cast<HLDictationUploadResult>(objects.back());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data->status, 2);
    auto word = ns::cast<HLDictationUploadDataResultCWModel>(
        ns::cast<HLDictationUploadDataResultWSModel>(reply->data->result->ws->objectAtIndex(0))->cw->objectAtIndex(0));
    EXPECT_EQ(word->w->utf8(), "alpha bravo charlie delta");
    // What the new connection got: the whole recording, in its chunks, the first with the session's
    // parameters.
    std::vector<std::pair<long long, long long>> second;
    for (const auto& f : framesWhen(6)) {
      if (number(f, "conn") == 2) second.emplace_back(number(f, "status"), number(f, "audio_bytes"));
    }
    EXPECT_EQ(second, (std::vector<std::pair<long long, long long>>{{0, 8000}, {1, 8000}, {1, 8000}, {2, 8000}}));
  }
}

TEST(DictationQueryTest, QueryTextAndSignedConnection) {
  voicetest::PrivateHome home;
  vendortest::useVendorDefaults();
  auto& d = ns::UserDefaults::standardUserDefaults();
  d.setString("iat.example", vendor::settings::kDictationHost);
  vendor::setClock([] { return system_clock::time_point(seconds(1796525835)); });
  auto param = datarecord::DataRecord::init<HLDictationWebSocketParam>();
  param->param = ns::num(1);
  const std::string url = vendor::signDictationConnection(param);
  vendor::setClock(nullptr);
  EXPECT_EQ(param->date->utf8(), "Sun, 06 Dec 2026 02:57:15 GMT");
  const std::string prefix =
      "wss://iat.example/v2/iat?host=iat.example&date=Sun%2C%2006%20Dec%202026%2002%3A57%3A15%20GMT&authorization=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // Base64's "+", "/" and "=" are escaped; nothing else follows the authorization.
  const std::string authorization = url.substr(prefix.size());
  EXPECT_EQ(authorization.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%"),
            std::string::npos);
  EXPECT_EQ(HLWebSocketManager::getUTCFormateLocalDate("not a date"), "");
  setenv("TZ", "Asia/Shanghai", 1);
  EXPECT_EQ(HLWebSocketManager::getUTCFormateLocalDate("2026-12-06 10:57:15"), "2026-12-06T02:57:15+0000");
  unsetenv("TZ");
}
