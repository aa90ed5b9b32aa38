// The simple speech client against the speech stand-in: the caller's frames, every reply on the
// one callback, a close that starts nothing new, a failed address fetch and the scheme setting.
// The network is real (127.0.0.1); nothing here waits on time.
#include <gtest/gtest.h>

#include <optional>

#include "HLPLSockline.h"
#include "HLPLWebSocketManager.h"
#include "ServiceLog.h"
#include "ServiceSettings.h"
#include "dispatch/dispatch.h"
#include "foundation/scoped_log.h"
#include "standin.h"

using namespace std::chrono_literals;
using voicetest::StandIn;

namespace {

constexpr std::size_t kFrame = 3840;

struct Reply {
  long long status;
  std::string kind;  // "result", "error", "closed", "text"
  std::string text;  // transcript, error domain, or the text
  bool completed = false;
};

// Each test gets a fresh home (and so fresh settings) first; members are destroyed in reverse
// order, so the client goes before the service processes and the home folder is removed last.
class SocklineTest : public ::testing::Test {
 protected:
  // The speech service must start before the address service, which is given the speech service's
  // address to hand out; the recognition script makes it send a partial after every second frame
  // and then the final text.
  void startSpeech(std::vector<std::string> args) {
    const auto script = home.path() / "script.json";
    std::ofstream(script) << R"({"partials":["xin","xin chao"],"final":"Xin chào.","every":2})";
    args.insert(args.end(), {"--record", recordDir().string(), "--script", script.string()});
    speech = std::make_unique<StandIn>("speech_ws.py", args);
    startAddress({"--addresses", speech->address()});
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    // Sets the app key, signing secret and serial number that authentication reads; the serial
    // number is what the first test expects to see recorded as deviceId.
    defaults.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    defaults.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                       speech::settings::kServiceSigningSecret);
    defaults.setString("DEV-7", speech::settings::kMouseSerialNumber);
  }
  // Each address fetch is appended to address.jsonl, so a test can count how many connections were
  // attempted; pointing the base-URL setting at this service makes the client fetch from it.
  void startAddress(std::vector<std::string> args) {
    args.insert(args.end(), {"--record", (home.path() / "address.jsonl").string()});
    address = std::make_unique<StandIn>("speech_address.py", args);
    ns::UserDefaults::standardUserDefaults().setString(address->url(), speech::settings::kSpeechAddressBaseURL);
  }

  // A new client replaces any earlier one; the callback is installed before connecting so that no
  // reply can arrive unrecorded.
  void connect() {
    client = HLPLSockline::create();
    collectReplies();
    auto param = HLPLWebSocketAuthenticationParam::make("64", "1008");
    client->connectWithDictationParam(param);
  }

  // Every call of the client's callback, in order, as a Reply.
  void collectReplies() {
    // Classifies each callback object by its runtime class: recognition results, errors (kept by
    // domain) and plain strings, where the client's close text is told apart from any other text.
    client->setPl_SocklineCallback([this](long long status, const ns::Id& object) {
      Reply r{status, "", ""};
      if (auto result = ns::cast<HLPLWebSocketSendDataResult>(object)) {
        r.kind = "result";
        auto content = result->contentResult();
        r.text = content->transcript ? content->transcript->utf8() : "";
        r.completed = content->isCompleted();
      } else if (auto error = ns::cast<ns::Error>(object)) {
        r.kind = "error";
        r.text = error->domain();
      } else if (auto text = ns::cast<ns::String>(object)) {
        r.kind = text->utf8() == HLPLSockline::kClosedText ? "closed" : "text";
        r.text = text->utf8();
      }
      replies.push_back(r);
    });
  }

  // Hands `pcm` over as the caller would: a first frame, middle frames and an end frame.
  void stream(const std::vector<std::uint8_t>& pcm) { voicetest::sendAsFrames(*client, pcm, kFrame); }

  // Waits in real time while running the main queue; the 15-second default only bounds a failure.
  bool waitFor(const std::function<bool()>& condition, dispatch::Duration timeout = 15s) {
    return voicetest::waitFor(condition, timeout);
  }
  std::size_t countOf(const std::string& kind) const {
    return static_cast<std::size_t>(std::count_if(replies.begin(), replies.end(),
                                                  [&](const Reply& r) { return r.kind == kind; }));
  }
  std::filesystem::path recordDir() const { return home.path() / "speech-record"; }
  // Gives nullptr while the summary is not yet written or lists no connection, so it can be polled
  // inside waitFor.
  ns::Ref<ns::Dictionary> firstConnection() const {
    auto summary = voicetest::readJson(recordDir() / "summary.json");
    auto conns = summary ? ns::cast<ns::Array>(summary->objectForKey("conns")) : nullptr;
    return conns && conns->count() > 0 ? ns::cast<ns::Dictionary>(conns->objectAtIndex(0)) : nullptr;
  }

  voicetest::PrivateHome home;
  dispatch::ScopedManualClock clock;
  std::unique_ptr<StandIn> speech, address;
  std::shared_ptr<HLPLSockline> client;
  std::vector<Reply> replies;
};

// Deterministic bytes that are not a constant pattern, so a dropped, repeated or reordered frame
// changes the recorded PCM; for example, i = 300 gives (2100 + 1) & 0xff = 53.
std::vector<std::uint8_t> ramp(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xff);
  return out;
}

}  // namespace

TEST_F(SocklineTest, TheCallersFramesReachTheServiceAndEveryRecognitionReplyTheCallback) {
  std::vector<std::string> logLines;
  // Kept in an optional so that capture can be stopped before the collected lines are checked.
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    if (entry.channel == ns::log::Channel::File) logLines.push_back(entry.text);
  });
  startSpeech({});
  connect();
  ASSERT_TRUE(waitFor([&] { return client->isOpen(); })) << "the connection did not open";
  EXPECT_FALSE(client->isclosesocket());

  // 5 × 3840 + 1000 = 20200 bytes go out as six frames: a header, four middle frames and an end
  // frame of 1000 bytes. With a partial after every second frame, that yields two partials and the
  // final.
  const auto pcm = ramp(5 * kFrame + 1000);
  stream(pcm);
  ASSERT_TRUE(waitFor([&] { return countOf("result") == 3; }));
  // Partials after every second frame, then the final; the authentication reply (cmd 27) never
  // reaches the callback.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].text, "xin");
  EXPECT_EQ(replies[1].text, "xin chao");
  EXPECT_EQ(replies[2].text, "Xin chào.");
  EXPECT_TRUE(replies[2].completed);
  for (const auto& r : replies) EXPECT_EQ(r.status, 0);

  // Waits until the service has recorded every audio byte, since the summary can lag behind the
  // final reply.
  ASSERT_TRUE(waitFor([&] {
    auto c = firstConnection();
    return c &&
           ns::cast<ns::Number>(c->objectForKey("audio_bytes"))->longLongValue() == static_cast<long long>(pcm.size());
  }));
  auto conn = firstConnection();
  auto auth = ns::cast<ns::Dictionary>(conn->objectForKey("auth"));
  EXPECT_EQ(ns::cast<ns::String>(auth->objectForKey("verdict"))->utf8(), "ok");
  EXPECT_EQ(ns::cast<ns::String>(auth->objectForKey("deviceId"))->utf8(), "DEV-7");
  EXPECT_EQ(ns::cast<ns::Array>(conn->objectForKey("violations"))->count(), 0u)
      << voicetest::readFile(recordDir() / "summary.json");
  // The audio the service received must match what was sent, byte for byte.
  EXPECT_EQ(voicetest::readBytes(recordDir() / "conn-1.pcm"), pcm);

  // The log: the addresses, the authentication without its secrets, the first frame without the
  // voice, and each received text.
  catcher.reset();
  // The first three file-channel lines are, in order, the address, the authentication parameters
  // and the first frame.
  ASSERT_GE(logLines.size(), 3u);
  EXPECT_EQ(logLines[0], "PLWebSocket ws地址-------" + speech->address());
  EXPECT_EQ(logLines[1].rfind("PLWebSocket鉴权参数-------", 0), 0u);
  EXPECT_EQ(logLines[1].find("DEV-7"), std::string::npos) << logLines[1];
  EXPECT_NE(logLines[1].find("\"state\":0"), std::string::npos) << logLines[1];
  // The first frame is logged with its byte count in place of the audio itself.
  EXPECT_EQ(
      logLines[2],
      R"(PLWebSocket首帧参数-------{"body":{"audiobuffer":"<3840 bytes>"},"cmd":26,"flags":16,"lrc":0,"sessionId":0})");
  const auto received = std::count_if(logLines.begin(), logLines.end(),
                                      [](const std::string& l) { return l.rfind("PLWebSocket-------", 0) == 0; });
  EXPECT_EQ(received, 4);  // the authentication reply and three recognition replies
}

TEST_F(SocklineTest, AServerCloseIsReportedOnceAndStartsNoNewConnection) {
  // The service closes the connection partway through the stream.
  startSpeech({"--mode", "close-mid", "--close-after", "2"});
  connect();
  ASSERT_TRUE(waitFor([&] { return client->isOpen(); }));
  stream(ramp(3 * kFrame));
  ASSERT_TRUE(waitFor([&] { return countOf("closed") == 1; }));
  EXPECT_EQ(replies.back().status, 1);
  EXPECT_EQ(replies.back().text, "服务器断开");
  EXPECT_EQ(client->pl_socketRockStatus(), HLPLSockline::kStatusClosed);
  // Only lets 300 ms pass with the main queue running, so that any late second close report or
  // reconnect would show up in the checks below.
  waitFor([] { return false; }, 300ms);
  EXPECT_EQ(countOf("closed"), 1u);
  // A single address fetch shows that the close started no new connection.
  EXPECT_EQ(voicetest::readJsonLines(home.path() / "address.jsonl").size(), 1u);
  auto summary = voicetest::readJson(recordDir() / "summary.json");
  EXPECT_EQ(ns::cast<ns::Number>(summary->objectForKey("connections"))->longLongValue(), 1);
}

TEST_F(SocklineTest, AFailedAddressFetchIsReportedAsAnError) {
  // Each pass calls startAddress again, which replaces and stops the previous address service; the
  // speech address it hands out is never reached.
  for (const char* mode : {"http-error", "empty"}) {
    SCOPED_TRACE(mode);
    replies.clear();
    startAddress({"--addresses", "127.0.0.1:9", "--mode", mode});
    connect();
    ASSERT_TRUE(waitFor([&] { return !replies.empty(); })) << "the failed fetch was silent";
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 1);
    EXPECT_EQ(replies[0].kind, "error");
    EXPECT_EQ(replies[0].text, speech::kSpeechSessionErrorDomain);
    // A failed fetch leaves the socket not yet opened, rather than failed or closed.
    EXPECT_EQ(client->pl_socketRockStatus(), HLPLSockline::kStatusNotOpen);
  }
}

TEST_F(SocklineTest, TheSchemeFollowsTheSpeechClientsSetting) {
  startSpeech({});
  // "wss" against a service that speaks plain ws: the TLS handshake fails, and says so.
  ns::UserDefaults::standardUserDefaults().setString("wss", speech::settings::kSpeechWebSocketScheme);
  // Nothing must reach authentication: the service records no auth entry for a handshake that
  // failed.
  connect();
  ASSERT_TRUE(waitFor([&] { return !replies.empty(); }));
  EXPECT_EQ(replies[0].status, 1);
  EXPECT_EQ(replies[0].kind, "error");
  EXPECT_EQ(client->pl_socketRockStatus(), HLPLSockline::kStatusFailed);
  EXPECT_FALSE(firstConnection() && firstConnection()->objectForKey("auth") &&
               ns::cast<ns::Dictionary>(firstConnection()->objectForKey("auth")));

  // Back to plain ws; connect() builds a new client, so the earlier failure carries nothing over.
  ns::UserDefaults::standardUserDefaults().setString("ws", speech::settings::kSpeechWebSocketScheme);
  replies.clear();
  connect();
  ASSERT_TRUE(waitFor([&] { return client->isOpen(); }));
  // A successful open with authentication reports nothing through the callback.
  EXPECT_TRUE(replies.empty());
}

TEST_F(SocklineTest, RepliesThatAreNoRecognitionResultNeverReachTheCallbackAsResults) {
  // A peer of its own: a refused authentication, a text that is not JSON, a recognition reply
  // without "bodyLength", then a final reply.
  pid_t pid = -1;
  // This peer prints a "listening host:port" line first, like the services started by the fixture.
  const int out = voicetest::spawnWithOutput({"/usr/bin/python3", std::string(NORVO_SOCKLINE_PEER)}, pid);
  ASSERT_GE(out, 0);
  FILE* lines = ::fdopen(out, "r");
  char line[128] = {0};
  ASSERT_TRUE(std::fgets(line, sizeof line, lines));
  const std::string text(line);
  ASSERT_EQ(text.rfind("listening ", 0), 0u) << text;
  const std::string peer = text.substr(10, text.find_last_not_of("\r\n") - 9);

  ns::UserDefaults::standardUserDefaults().setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
  // The address callback answers status 0 with the peer's address directly, so no address service
  // is involved.
  client = HLPLSockline::create([peer](auto done) { done(0, ns::Array::create({ns::str(peer)})); });
  collectReplies();
  client->connectWithDictationParam(HLPLWebSocketAuthenticationParam::make("64", "1008"));
  ASSERT_TRUE(waitFor([&] { return countOf("result") == 1; }));
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Closed only after the peer has been stopped and reaped, so the read end stays open while the
  // peer is writing.
  std::fclose(lines);
  // The refused authentication and the text that is not JSON: nothing. The reply without
  // "bodyLength": the mapping error. Then the final result.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 1);
  EXPECT_EQ(replies[0].kind, "error");
  EXPECT_EQ(replies[0].text, "DataRecordErrorDomain");
  EXPECT_EQ(replies[1].status, 0);
  EXPECT_EQ(replies[1].text, "done.");
}
