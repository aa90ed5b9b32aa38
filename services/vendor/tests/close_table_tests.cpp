// Both streaming clients, the maker's (HLPLWebSocketManager) and the outside vendor's
// (HLWebSocketManager), against their stand-ins when the service drops the first connection at
// some moment of the session and meets the next opening handshake in some way: what the callback
// hands on as the final text, which failure ends the session, and how long after the drop (on the
// manual clock). Every word said is handed on once, or the session fails within the end guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>

#include "HLPLWebSocketManager.h"
#include "HLWebSocketManager.h"
#include "ServiceSettings.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"
#include "vendor_fixture.h"

using namespace std::chrono;
using vendortest::VendorStandIns;
using voicetest::StandIn;

namespace {

const std::vector<std::string> kWords = {"alpha", "bravo", "charlie", "delta"};
const std::string kSaid = "alpha bravo charlie delta";
// How long the service holds a drop at the end of the audio: past the quiet timer's first tick,
// just before its second.
constexpr auto kBeforeDrop = 5700ms;

// A recording that spells its words for the stand-ins (--transcribe): each word fills `size` bytes.
std::vector<std::uint8_t> spokenWords(std::size_t size) {
  std::vector<std::uint8_t> pcm;
  for (const auto& word : kWords) {
    std::string part;
    while (part.size() + word.size() + 1 <= size) part += word + " ";
    part.resize(size, ' ');
    pcm.insert(pcm.end(), part.begin(), part.end());
  }
  return pcm;
}

enum class Client { maker, vendor };
void PrintTo(Client client, std::ostream* os) { *os << (client == Client::maker ? "maker" : "vendor"); }
enum class Moment { beforeEnd, atEnd, afterPartial, afterFinal };
enum class Next { answers, hangs, refuses };

struct Row {
  Moment moment;
  Next next;
  // What the session handed on as its final text ("" for none), whether it failed and with which
  // code (0: any error), and the longest it may take after the drop.
  std::string pasted;
  std::optional<long long> makerFailure, vendorFailure;
  dispatch::Duration within;
};

struct Outcome {
  std::string final;
  bool failed = false;
  long long code = 0;
  std::string failure;
  dispatch::Duration at{-1};
  int restarts = 0;
};

class CloseTable : public ::testing::TestWithParam<std::tuple<Client, int>> {
 protected:
  void advance(dispatch::Duration by) {
    const auto until = elapsed + by;
    while (elapsed < until) {
      clock.advance(20ms);
      elapsed += 20ms;
      dispatch::drainMainQueue();
    }
  }
  bool ended() const { return !outcome.final.empty() || outcome.failed; }
  void endedNow() {
    if (outcome.at < dispatch::Duration(0)) outcome.at = elapsed;
  }

  std::vector<std::string> standInArgs(const Row& row, const std::string& dropFile) const {
    const char* at[] = {"mid", "end", "after-partial", "after-final"};
    const char* next[] = {"answer", "hang", "refuse"};
    std::vector<std::string> args = {"--transcribe", "--close-with", "1000", "--next",
                                     next[static_cast<int>(row.next)]};
    if (row.moment == Moment::afterFinal && client == Client::vendor) return args;  // it closes after the final
    args.insert(args.end(), {"--mode", "drop", "--drop-at", at[static_cast<int>(row.moment)]});
    if (row.moment == Moment::beforeEnd) {
      args.insert(args.end(), {"--close-after", "2"});
    } else {
      args.insert(args.end(), {"--drop-when", dropFile});
    }
    return args;
  }

  // The maker's client fed frame by frame every 100 ms, as its pump does.
  void runMaker(const Row& row) {
    voicetest::PrivateHome home;
    const std::string dropFile = (home.path() / "drop").string();
    auto args = standInArgs(row, dropFile);
    if (row.moment == Moment::beforeEnd) args.back() = "8";  // eight frames of 3,840 bytes
    const auto record = home.path() / "speech-record";
    args.insert(args.end(), {"--record", record.string(), "--end-idle", "30"});
    StandIn speech("speech_ws.py", args);
    StandIn address("speech_address.py", {"--addresses", speech.address()});
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    defaults.setString(address.url(), speech::settings::kSpeechAddressBaseURL);
    defaults.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    defaults.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                       speech::settings::kServiceSigningSecret);

    auto manager = HLPLWebSocketManager::create();
    manager->connectWithDictationParam(HLPLWebSocketAuthenticationParam::make("64", "1008"));
    manager->setCallbackWithAllBack([&](bool status, const ns::Id& object) {
      if (auto list = ns::cast<ns::Array>(object); list && list->count() > 0) {
        auto last = ns::cast<HLPLWebSocketSendDataResult>(list->objectAtIndex(list->count() - 1));
        auto text = last ? last->contentResult()->transcript : nullptr;
        outcome.final = text ? text->utf8() : "";
        endedNow();
      } else if (auto error = ns::cast<ns::Error>(object)) {
        outcome.failed = true;
        outcome.code = error->code();
        outcome.failure = error->localizedDescription();
        endedNow();
      } else if (auto text = ns::cast<ns::String>(object); text && text->utf8() == speech::kSessionRestarted) {
        ++outcome.restarts;
      } else if (!status) {
        outcome.failure = text ? text->utf8() : "?";  // "completed": the words after the drop are lost
        outcome.failed = true;
        endedNow();
      } else if (auto partial = ns::cast<HLPLWebSocketSendDataResult>(object)) {
        auto t = partial->contentResult()->transcript;
        lastPartial = t ? t->utf8() : "";
      }
    });
    ASSERT_TRUE(voicetest::waitFor([&] { return manager->isOpen(); }, 20s));

    const auto pcm = spokenWords(32000);
    constexpr std::size_t kFrame = 3840;
    const std::size_t frames = (pcm.size() + kFrame - 1) / kFrame;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto piece =
          std::span<const std::uint8_t>(pcm).subspan(i * kFrame, std::min(kFrame, pcm.size() - i * kFrame));
      if (i == 0) manager->sendFirstAudioData(piece);
      else if (i + 1 == frames) manager->sendEndAudioData(piece);
      else manager->sendMiddleAudioData(piece);
      advance(100ms);
      // Before the end: the service drops the connection after eight frames, the rest is handed
      // over while it is made again.
      if (row.moment == Moment::beforeEnd && i == 8) {
        ASSERT_TRUE(voicetest::waitFor([&] { return !manager->isOpen(); }, 20s)) << "not dropped";
      }
    }
    // The service's moment: the end frame is in, the end has been answered with a partial, or
    // with the final; then some seconds pass before it drops the connection.
    auto summaryFrames = [&] {
      auto summary = voicetest::readJson(record / "summary.json");
      auto list = summary ? ns::cast<ns::Array>(summary->objectForKey("frames")) : nullptr;
      auto first = list && list->count() > 0 ? ns::cast<ns::Number>(list->objectAtIndex(0)) : nullptr;
      return first ? static_cast<std::size_t>(first->longLongValue()) : 0;
    };
    switch (row.moment) {
      case Moment::beforeEnd: break;
      case Moment::atEnd: ASSERT_TRUE(voicetest::waitFor([&] { return summaryFrames() == frames; }, 20s)); break;
      case Moment::afterPartial: ASSERT_TRUE(voicetest::waitFor([&] { return lastPartial == kSaid; }, 20s)); break;
      case Moment::afterFinal: ASSERT_TRUE(voicetest::waitFor([&] { return ended(); }, 20s)); break;
    }
    if (row.moment != Moment::beforeEnd) {
      advance(kBeforeDrop);
      std::ofstream(dropFile) << "now";
      ASSERT_TRUE(voicetest::waitFor([&] { return !manager->isOpen(); }, 20s)) << "not dropped";
    }
    // From the drop, or from the end of the audio when that came later.
    const auto dropped = elapsed;
    // The connection made again has sent the whole recording once its session is draining (the
    // connection may have opened, and begun sending, while the frames were still handed over).
    afterDrop(
        row, [&] { return manager->isOpen(); },
        [&] { return manager->sessionState() == HLPLWebSocketManager::SessionState::draining; });
    if (outcome.at >= dropped) outcome.at -= dropped;
    else outcome.at = dispatch::Duration(0);  // it ended before the drop
  }

  // The vendor's client given the whole recording, as the application does at the key up.
  void runVendor(const Row& row) {
    const std::string dropFile = "/tmp/norvo-close-table-drop-" + std::to_string(::getpid());
    std::filesystem::remove(dropFile);
    VendorStandIns standIns({}, true, standInArgs(row, dropFile));
    auto manager = HLWebSocketManager::create();
    std::size_t framesOut = 0;
    manager->setFrameObserver([&](int, std::size_t, const std::string&) { ++framesOut; });
    manager->setAllBackWithAllBack(false);
    manager->connectWithDictationParam(datarecord::DataRecord::init<HLDictationWebSocketParam>());
    ASSERT_TRUE(voicetest::waitFor([&] { return manager->isOpen(); }, 20s));
    const auto pcm = spokenWords(8000);
    manager->sendMessage(pcm, [&](int status, const ns::Id& object) {
      if (auto reply = ns::cast<HLDictationUploadResult>(object)) {
        std::string words;
        if (reply->data && reply->data->result && reply->data->result->ws) {
          for (std::size_t i = 0; i < reply->data->result->ws->count(); ++i) {
            auto ws = ns::cast<HLDictationUploadDataResultWSModel>(reply->data->result->ws->objectAtIndex(i));
            for (std::size_t j = 0; ws && ws->cw && j < ws->cw->count(); ++j)
              words += ns::cast<HLDictationUploadDataResultCWModel>(ws->cw->objectAtIndex(j))->w->utf8();
          }
        }
        if (reply->data && reply->data->status == 2) {
          outcome.final = words;
          endedNow();
        } else {
          lastPartial = words;
        }
      } else if (vendortest::text(object) == speech::kSessionRestarted) {
        ++outcome.restarts;
      } else if (status == 0) {
        outcome.failed = true;
        auto error = ns::cast<ns::Error>(object);
        outcome.code = error ? error->code() : 0;
        outcome.failure = error ? error->localizedDescription() : "?";
        endedNow();
      }
    });
    const std::size_t frames = 4;
    // Before the end the service drops the connection after two chunks.
    const std::size_t first = row.moment == Moment::beforeEnd ? 2 : frames;
    for (int i = 0; i < 100 && framesOut < first; ++i) advance(40ms);
    ASSERT_EQ(framesOut, first);
    switch (row.moment) {
      case Moment::beforeEnd:
      case Moment::atEnd: break;
      case Moment::afterPartial: ASSERT_TRUE(voicetest::waitFor([&] { return lastPartial == kSaid; }, 20s)); break;
      case Moment::afterFinal: ASSERT_TRUE(voicetest::waitFor([&] { return ended(); }, 20s)); break;
    }
    if (row.moment != Moment::beforeEnd && row.moment != Moment::afterFinal) {
      advance(kBeforeDrop);
      std::ofstream(dropFile) << "now";
    }
    ASSERT_TRUE(voicetest::waitFor([&] { return !manager->isOpen(); }, 20s)) << "not dropped";
    const auto dropped = elapsed;
    afterDrop(
        row, [&] { return manager->isOpen(); }, [&] { return manager->isOpen() && !manager->isSending(); });
    std::filesystem::remove(dropFile);
    if (outcome.at >= dropped) outcome.at -= dropped;
    else outcome.at = dispatch::Duration(0);
  }

  // After the drop: the reconnect's wait, then the next connection as the row has it. Virtual
  // time moves on only while the client waits for a timer of its own.
  void afterDrop(const Row& row, const std::function<bool()>& open, const std::function<bool()>& resent) {
    if (ended()) return;  // a final reply before the drop: nothing more happens
    advance(speech::kFirstReconnectDelay);
    switch (row.next) {
      case Next::answers:
        ASSERT_TRUE(voicetest::waitFor([&] { return open() || ended(); }, 20s)) << "no reconnect";
        // The clock moves on while the recording goes out again, then stands while the service
        // answers: the end guard can only fire on a service that does not.
        for (int i = 0; i < 200 && !resent() && !ended(); ++i) advance(40ms);
        ASSERT_TRUE(voicetest::waitFor([&] { return ended(); }, 20s)) << "no end after the reconnect";
        break;
      case Next::refuses: ASSERT_TRUE(voicetest::waitFor([&] { return ended(); }, 20s)) << "no failure"; break;
      case Next::hangs:
        // The handshake is under way (address fetch, TCP) before the clock moves on.
        voicetest::waitFor([] { return false; }, 300ms);
        for (int i = 0; i < 500 && !ended(); ++i) advance(20ms);
        break;
    }
  }

  dispatch::ScopedManualClock clock;
  dispatch::Duration elapsed{0};
  Client client = Client::maker;
  Outcome outcome;
  std::string lastPartial;
};

// The rows: close moment x how the next connection's handshake is met.
const auto kGuard = duration_cast<dispatch::Duration>(speech::kEndGuard) + 40ms;
const auto kRefused = duration_cast<dispatch::Duration>(speech::kFirstReconnectDelay) + 40ms;
const Row kRows[] = {
    {Moment::beforeEnd, Next::answers, kSaid, {}, {}, kGuard},
    {Moment::beforeEnd, Next::hangs, "", speech::kSpeechErrorNotOpened, vendor::kDictationErrorNotOpened, kGuard},
    {Moment::beforeEnd, Next::refuses, "", 0, 0, kRefused},
    {Moment::atEnd, Next::answers, kSaid, {}, {}, kGuard},
    {Moment::atEnd, Next::hangs, "", speech::kSpeechErrorNotOpened, vendor::kDictationErrorNotOpened, kGuard},
    {Moment::atEnd, Next::refuses, "", 0, 0, kRefused},
    {Moment::afterPartial, Next::answers, kSaid, {}, {}, kGuard},
    {Moment::afterPartial, Next::hangs, "", speech::kSpeechErrorNotOpened, vendor::kDictationErrorNotOpened, kGuard},
    {Moment::afterPartial, Next::refuses, "", 0, 0, kRefused},
    {Moment::afterFinal, Next::answers, kSaid, {}, {}, dispatch::Duration(0)},
    {Moment::afterFinal, Next::hangs, kSaid, {}, {}, dispatch::Duration(0)},
    {Moment::afterFinal, Next::refuses, kSaid, {}, {}, dispatch::Duration(0)},
};
constexpr int kRowCount = static_cast<int>(std::size(kRows));

std::string rowName(const ::testing::TestParamInfo<std::tuple<Client, int>>& info) {
  const char* moments[] = {"DroppedBeforeTheEnd", "DroppedJustAfterTheEndFrame", "DroppedAfterAPartialPastTheEnd",
                           "DroppedAfterTheFinal"};
  const char* nexts[] = {"NextAnswers", "NextHangsInItsHandshake", "NextRefuses"};
  const Row& row = kRows[std::get<1>(info.param)];
  return std::string(std::get<0>(info.param) == Client::maker ? "Maker" : "Vendor") +
         moments[static_cast<int>(row.moment)] + nexts[static_cast<int>(row.next)];
}

}  // namespace

TEST_P(CloseTable, EveryWordOnceOrAFailureWithinTheGuard) {
  const auto [which, index] = GetParam();
  const Row& row = kRows[index];
  client = which;
  if (which == Client::maker) runMaker(row);
  else runVendor(row);
  if (HasFatalFailure()) return;
  const auto failure = which == Client::maker ? row.makerFailure : row.vendorFailure;
  EXPECT_EQ(outcome.final, row.pasted) << outcome.failure;
  EXPECT_EQ(outcome.failed, failure.has_value()) << outcome.failure;
  if (failure && *failure != 0) {
    EXPECT_EQ(outcome.code, *failure) << outcome.failure;
  }
  EXPECT_LE(outcome.at, row.within);
  EXPECT_GE(outcome.at, dispatch::Duration(0));
  // A connection made again after words were heard says so before its own words.
  if (!row.pasted.empty() && row.moment != Moment::afterFinal) {
    EXPECT_EQ(outcome.restarts, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothClients, CloseTable,
    ::testing::Combine(::testing::Values(Client::maker, Client::vendor), ::testing::Range(0, kRowCount)), rowName);
