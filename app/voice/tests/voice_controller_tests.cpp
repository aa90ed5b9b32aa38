// The voice functions with fakes at the machine's edge (recorder, pump and speech session,
// translation service, pasteboard and paste key, desktop opener, pop-ups) on the manual clock.
#include <gtest/gtest.h>

#include <QUrl>
#include <fstream>
#include <map>
#include <set>

#include "HLCoreVoiceController.h"
#include "HLSpeechEvent.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "dispatch/dispatch.h"
#include "standin.h"
#include "store/TVK_ModelSqlite.h"
#include "voice_fakes.h"
#include "testsupport/thread_locale.h"

using namespace std::chrono_literals;
using voicefakes::FakePopups;
using voicefakes::Machine;

namespace {

// Builds one speech-session reply: the body's content is JSON text, not a dictionary, holding
// transcript, isFinal and confidence as strings, with "completed" equal to isFinal and code 0. A
// confidence such as "0.7" is decoded as the float 0.7f.
ns::Ref<HLPLWebSocketSendDataResult> reply(const std::string& transcript, const std::string& isFinal,
                                           const std::string& confidence = "0.9") {
  speech::registerSpeechRecordClasses();
  auto r = std::make_shared<HLPLWebSocketSendDataResult>();
  r->body = std::make_shared<HLPLWebSocketSendDataBodyResult>();
  auto content = ns::Dictionary::create({{"code", ns::Number::withInt(0)},
                                         {"messageId", ns::str("1008")},
                                         {"transcript", ns::str(transcript)},
                                         {"isFinal", ns::str(isFinal)},
                                         {"confidence", ns::str(confidence)},
                                         {"completed", ns::str(isFinal)}});
  // The dictionary is written to JSON and stored as a string; an unreadable content is made by
  // overwriting this string.
  r->body->content = ns::str(*ns::json::write(content));
  return r;
}

using testsupport::ThreadLocale;

// Wraps replies in a plain array: an array object with the result flag is the shape the session
// uses for its final replies.
ns::Ref<ns::Array> finals(std::vector<ns::Ref<HLPLWebSocketSendDataResult>> replies) {
  std::vector<ns::Id> items(replies.begin(), replies.end());
  return ns::Array::create(items);
}

// Each (status, object) the speech session can call back with, as the one event it is.
TEST(SpeechEventTest, EachShapeOfTheCallbackIsOneEvent) {
  using namespace speech_event;
  // The cases map each (status, object) pair: one reply with the result flag is Partial with
  // isFinal from "1"; an array with it is Final; false with exactly "completed" is Completed;
  // every other pairing is Failed, carrying the object it got.
  const auto error = ns::Error::withDescription("x", 1, "connection reset");
  auto unreadable = reply("hello", "0");
  // Content that is no JSON still decodes as Partial, with no transcript, not final and confidence
  // 0.
  unreadable->body->content = ns::str("{not json");
  // Only the reply among these three objects survives into the Final event; the string and the
  // number are dropped.
  const std::vector<ns::Id> mixed{ns::str("one"), reply("two", "1", "0.5"), ns::Number::withInt(1)};
  const auto completedText = ns::str("completed");
  // Differs from "completed" only in case and decodes as a failure.
  const auto otherText = ns::str("Completed");
  const auto partialReply = reply("hello", "0");
  const auto finalList = finals({reply("hello world", "1", "0.7"), reply("hello word", "1", "0.7")});
  struct Case {
    const char* name;
    bool status;
    ns::Id object;
    Event event;
  };
  const Case cases[] = {
      {"a partial result", true, reply("hello", "0", "0.5"), Partial{{"hello", false, 0.5f}}},
      {"a final segment while the session runs", true, reply("今天", "1"), Partial{{"今天", true, 0.9f}}},
      {"a reply whose content cannot be read", true, unreadable, Partial{{std::nullopt, false, 0}}},
      {"the final replies, in arrival order", true, finalList,
       Final{{{"hello world", true, 0.7f}, {"hello word", true, 0.7f}}}},
      {"final replies among other objects", true, ns::Array::create(mixed), Final{{{"two", true, 0.5f}}}},
      {"an empty list of final replies", true, finals({}), Final{}},
      {"completed", false, completedText, Completed{}},
      {"an error", false, error, Failed{error}},
      {"nothing", false, nullptr, Failed{nullptr}},
      {"another text", false, otherText, Failed{otherText}},
      {"\"completed\" with the flag of a result", true, completedText, Failed{completedText}},
      {"a reply with the flag of an end", false, partialReply, Failed{partialReply}},
      {"a list with the flag of an end", false, finalList, Failed{finalList}},
      {"nothing with the flag of a result", true, nullptr, Failed{nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the alternative held and its values must match the case.
    const Event decoded = decode(c.status, c.object);
    EXPECT_EQ(decoded.index(), c.event.index());
    EXPECT_TRUE(decoded == c.event);
  }
}

// Like the vendor fixture, but baseData also runs at setup; the helpers below drive the controller
// through key notifications and the manual clock.
class VoiceTest : public ::testing::Test, protected voicefakes::VoiceParts {
 public:
  void SetUp() override {
    ns::UserDefaults::standardUserDefaults().setString("64", settings::kDictationValue);
    ns::UserDefaults::standardUserDefaults().setString("3", settings::kTranslationTargetValue);
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
    controller->baseData();
  }
  // A key event is a notification whose info holds type and key code as strings; one drain lets
  // the handler's queued work run.
  void key(const char* type, int code) {
    auto info = ns::Dictionary::create({{"type", ns::str(type)}, {"keycode", ns::str(std::to_string(code))}});
    controller->allKeyNotification(ns::Notification(settings::kKeyNotification, nullptr, info));
    dispatch::drainMainQueue();
  }
  // Type "10" is a key down and "11" a key up; the same strings come back from lastType.
  void down(int code) { key("10", code); }
  void up(int code) { key("11", code); }
  // Moves the manual clock, then drains, so timers due by then fire; the 0.1 s closing of the
  // recording window needs this.
  void wait(dispatch::Duration d) {
    clock.advance(d);
    dispatch::drainMainQueue();
  }
  // Answers a speech session: SIZE_MAX means the latest one, any other index a given earlier one,
  // checked by at(). Two drains let the reply's handler and what it queues run.
  void deliver(bool status, const ns::Id& object, std::size_t session = SIZE_MAX) {
    auto& cb = session == SIZE_MAX ? machine.sessions.back() : machine.sessions.at(session);
    cb(status, object);
    dispatch::drainMainQueue();
    dispatch::drainMainQueue();
  }
  // Counts sessions by their "start:" events, each carrying the language sent.
  std::size_t starts() const {
    return std::count_if(machine.events.begin(), machine.events.end(),
                         [](const auto& e) { return e.rfind("start:", 0) == 0; });
  }
};

}  // namespace

TEST_F(VoiceTest, KeySequencesStartOneSessionPerHeldButton) {
  struct Step {
    char what;  // 'd' down, 'u' up, 'w' wait 100 ms, 'i' initialize (as a language change does)
    int code;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t sessions;
    std::vector<std::string> events;
  };
  // Traces: key 80 with auto-repeat starts one session; a press straight after a session only
  // closes pop-ups, while after a 0.1 s wait the next press starts one; initializing clears that
  // swallowing, but initializing while held still lets the key up stop the running session. Key 12
  // starts nothing.
  const Case cases[] = {
      {"press and release", {{'d', 80}, {'u', 80}}, 1, {"record", "start:64", "stopRecord", "stop"}},
      {"auto-repeat", {{'d', 80}, {'d', 80}, {'d', 80}, {'u', 80}}, 1, {"record", "start:64", "stopRecord", "stop"}},
      {"the press after a session only closes the pop-ups",
       {{'d', 80}, {'u', 80}, {'d', 80}, {'u', 80}, {'w', 0}, {'d', 80}, {'u', 80}},
       2,
       {"record", "start:64", "stopRecord", "stop", "record", "start:64", "stopRecord", "stop"}},
      {"held after a session: the first auto-repeat after 0.1 s starts it",
       {{'d', 80}, {'u', 80}, {'d', 80}, {'w', 0}, {'d', 80}, {'d', 80}, {'u', 80}},
       2,
       {"record", "start:64", "stopRecord", "stop", "record", "start:64", "stopRecord", "stop"}},
      {"F18 during F19: the F18 release stops the dictation",
       {{'d', 80}, {'d', 79}, {'u', 79}, {'u', 80}},
       1,
       {"record", "start:64", "stopRecord", "stop"}},
      {"a key outside the table starts nothing", {{'d', 12}, {'u', 12}}, 0, {}},
      {"initialized after a session: the next press starts one",
       {{'d', 80}, {'u', 80}, {'i', 0}, {'d', 80}, {'u', 80}},
       2,
       {"record", "start:64", "stopRecord", "stop", "record", "start:64", "stopRecord", "stop"}},
      {"initialized while held: the key up still stops the session, the next press is swallowed",
       {{'d', 80}, {'i', 0}, {'u', 80}, {'d', 80}, {'u', 80}},
       1,
       {"record", "start:64", "stopRecord", "stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine and controller per case, so the event log and session count start at zero.
    machine = Machine{};
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
    for (const auto& s : c.steps) {
      if (s.what == 'd') down(s.code);
      if (s.what == 'u') up(s.code);
      if (s.what == 'w') wait(100ms);
      if (s.what == 'i') controller->initialize();
    }
    EXPECT_EQ(starts(), c.sessions);
    // Each session logs "record", "start:" with its language, "stopRecord" and "stop", in that
    // order.
    EXPECT_EQ(machine.events, c.events);
    // The pump's result handler is in its per-result mode at every start.
    EXPECT_EQ(machine.isAllBackAtStart, std::vector<bool>(c.sessions, false));
    // Runs what the last release queued for 0.1 s later before the next case.
    wait(100ms);
  }
}

TEST_F(VoiceTest, ASessionStartsInStateOneAndStopsWithTheLastKeyForgotten) {
  // What the press reads as the session's start and stop run, seen from the machine's edge.
  std::vector<std::string> seen;
  auto services = machine.services();
  // Wraps the fake's start, captured by value, to log what the controller holds when the pump
  // starts; the fake still runs.
  services.startPump = [&, start = services.startPump](const auto& param, auto callback) {
    seen.push_back("start savekey " + controller->savekey() + " presskey " + controller->presskey());
    start(param, std::move(callback));
  };
  // Logs savekey and the last key fields as the pump stops, "-" for a field without a value.
  services.stopPump = [&, stop = services.stopPump] {
    seen.push_back("stop savekey " + controller->savekey() + " last " + controller->lastType().value_or("-") + "/" +
                   controller->lastKeyCode().value_or("-"));
    stop();
  };
  controller = std::make_unique<HLCoreVoiceController>(services, popups);
  controller->initialize();
  down(80);
  EXPECT_EQ(controller->savekey(), "2");
  up(80);
  // Trace: the pump starts with savekey "1", the key down leaves it "2", and the pump stops while
  // it is still "2", before the last key is recorded; only after the release does savekey read "0"
  // and the last key "11"/"80".
  EXPECT_EQ(seen, (std::vector<std::string>{"start savekey 1 presskey 1", "stop savekey 2 last -/-"}));
  EXPECT_EQ(controller->savekey(), "0");
  EXPECT_EQ(controller->lastType(), "11");
  EXPECT_EQ(controller->lastKeyCode(), "80");
  wait(100ms);
}

TEST_F(VoiceTest, ModesFollowTheButtonAndTheRecordingWindowClosesAfterRelease) {
  // Key codes and the mode each begins: 80 and 18 give 0, 79 gives 1, 90 and 20 give 2.
  for (auto [code, mode] : {std::pair{80, 0}, std::pair{79, 1}, std::pair{90, 2}, std::pair{18, 0}, std::pair{20, 2}}) {
    popups->calls.clear();
    controller->initialize();
    down(code);
    EXPECT_EQ(controller->listenortransbegin(), mode);
    // A key down closes all pop-ups and opens exactly one recording window.
    EXPECT_TRUE(popups->saw("closeAll"));
    EXPECT_EQ(popups->count("recording:"), 1u);
    up(code);
    // At the release itself the recording window is still open; the last call is not its closing.
    EXPECT_FALSE(popups->saw("closeRecording") && popups->calls.back() == "closeRecording");
    const auto before = popups->count("closeRecording");
    wait(100ms);
    EXPECT_EQ(popups->count("closeRecording"), before + 1) << "closed 0.1 s after release";
    wait(100ms);
  }
}

TEST_F(VoiceTest, LanguageOfTheSessionFollowsTheDictationSetting) {
  // The speech session's language, and the source of a voice translation, for each stored choice.
  const struct {
    const char* stored;
    const char* sent;
    long long translationSource;
  } cases[] = {{"64", "64", 64},      {"18", "18", 18},  {"en_us", "3", 3},
               {"cantonese", "1", 0}, {"zh_cn", "0", 0}, {"", "0", 0}};
  // Stored values and what goes out: "64" and "18" are sent as they are and are also the
  // translation source; "en_us" sends "3" and sources 3; "cantonese" sends "1" but sources 0;
  // "zh_cn" and an empty value send "0" and source 0.
  for (const auto& c : cases) {
    ns::UserDefaults::standardUserDefaults().setString(c.stored, settings::kDictationValue);
    machine.events.clear();
    controller->initialize();
    down(80);
    // at(1), because the recording start is logged first.
    EXPECT_EQ(machine.events.at(1), std::string("start:") + c.sent) << c.stored;
    up(80);
    wait(100ms);

    // A fresh machine and controller, so the voice translation's request is the only one logged.
    machine = Machine{};
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
    down(79);
    up(79);
    deliver(true, finals({reply("xin chao", "1")}));
    ASSERT_EQ(machine.translations.size(), 1u) << c.stored;
    EXPECT_EQ(machine.translations[0].first->body->sourceTid, c.translationSource) << c.stored;
    wait(100ms);
  }
}

TEST_F(VoiceTest, ResultsAreAssembledShownAndInserted) {
  struct Case {
    const char* name;
    const char* dictationValue;
    std::function<void(VoiceTest&)> replies;
    std::vector<std::string> pasted;
    std::vector<std::string> shown;  // dictation window texts, in order
  };
  // Traces: with "2", each final segment is shown with "." after it, the closing list ends the
  // session and "今天天气好." is pasted without a blank; "completed" after a partial pastes the partial
  // as shown, with no mark; a final reply of "" pastes nothing and shows the failure window.
  const Case cases[] = {
      {"partial then two finals of equal confidence: the later wins",
       "64",
       [](VoiceTest& t) {
         t.deliver(true, reply("hello", "0"));
         t.deliver(true, finals({reply("hello world", "1", "0.7"), reply("hello word", "1", "0.7")}));
       },
       {"hello word."},
       {"dictation:hello", "dictation:hello word.:end"}},
      {"the higher confidence wins under a locale of decimal commas",
       "64",
       [](VoiceTest& t) {
         // A locale of decimal commas holds on this thread while the replies are read; "0.95" must
         // still beat "0.5".
         ThreadLocale comma("de_DE.UTF-8");
         t.deliver(true, finals({reply("hello world", "1", "0.95"), reply("hello word", "1", "0.5")}));
       },
       {"hello world."},
       {"dictation:hello world.:end"}},
      {"one word gets the end mark and a trailing blank",
       "3",
       [](VoiceTest& t) { t.deliver(true, finals({reply("hello", "1")})); },
       {"hello. "},
       {"dictation:hello. :end"}},
      {"an end mark of its own, no blank for Japanese",
       "18",
       [](VoiceTest& t) { t.deliver(true, finals({reply("元気？", "1")})); },
       {"元気？"},
       {"dictation:元気？:end"}},
      {"final segments are joined; the mark is only shown",
       "2",
       [](VoiceTest& t) {
         t.deliver(true, reply("今天", "1"));
         t.deliver(true, reply("天气好", "1"));
         t.deliver(true, finals({reply("", "0")}));
       },
       {"今天天气好."},
       {"dictation:今天.", "dictation:今天天气好.", "dictation:今天天气好.:end"}},
      {"completed after a partial: inserted as shown",
       "64",
       [](VoiceTest& t) {
         t.deliver(true, reply("good morning", "0"));
         t.deliver(false, ns::str("completed"));
       },
       {"good morning"},
       {"dictation:good morning", "dictation:good morning:end"}},
      {"a final of nothing is a session without text",
       "64",
       [](VoiceTest& t) { t.deliver(true, finals({reply("", "1")})); },
       {},
       {"dictation::end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ns::UserDefaults::standardUserDefaults().setString(c.dictationValue, settings::kDictationValue);
    machine.pasteboard.clear();
    popups->calls.clear();
    controller->initialize();
    down(80);
    up(80);
    c.replies(*this);
    // Lets the recording window's delayed closing run before the checks.
    wait(100ms);
    EXPECT_EQ(machine.pasteboard, c.pasted);
    std::vector<std::string> shown;
    for (const auto& call : popups->calls)
      if (call.rfind("dictation:", 0) == 0) shown.push_back(call);
    EXPECT_EQ(shown, c.shown);
    // No paste means a failed session: exactly one failure window and no paste key.
    const bool failed = c.pasted.empty();
    EXPECT_EQ(popups->count("failure:"), failed ? 1u : 0u);
    EXPECT_EQ(std::count(machine.events.begin(), machine.events.end(), "paste"), failed ? 0 : 1);
    // The paste count above runs over the whole log, so it is emptied before the next case.
    machine.events.clear();
    wait(100ms);
  }
}

TEST_F(VoiceTest, AFinalTextEndsWithOneMarkAndABlankWhereTheLanguageWritesThem) {
  const struct {
    const char* dictationValue;
    const char* transcript;
    const char* pasted;
  } cases[] = {
      // Each end mark ends the text as it stands; without one, "." is added.
      {"64", "xin", "xin. "},
      {"64", "xin.", "xin. "},
      {"64", "xin?", "xin? "},
      {"64", "xin\uFF1F", "xin\uFF1F "},
      {"64", "xin\u3002", "xin\u3002 "},
      {"64", "xin,", "xin, "},
      {"64", "xin!", "xin! "},
      {"64", "xin\uFF0C", "xin\uFF0C "},
      {"64", "xin\uFF01", "xin\uFF01 "},
      // Languages written without blanks between words get no trailing blank.
      {"2", "\u4F60\u597D", "\u4F60\u597D."},
      {"18", "\u5143\u6C17", "\u5143\u6C17."},
      {"19", "\uC548\uB155", "\uC548\uB155."},
      {"3", "hello", "hello. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dictationValue) + " " + c.transcript);
    // Trace: "xin" under "64" gets "." and a blank, "xin. "; "xin?" keeps its mark and gets only
    // the blank; under "2", "18" and "19" the "." is added with no blank.
    ns::UserDefaults::standardUserDefaults().setString(c.dictationValue, settings::kDictationValue);
    machine.pasteboard.clear();
    controller->initialize();
    down(80);
    up(80);
    deliver(true, finals({reply(c.transcript, "1")}));
    EXPECT_EQ(machine.pasteboard, std::vector<std::string>{c.pasted});
    wait(100ms);
  }
}

TEST_F(VoiceTest, FailuresShowTheWindowOfTheModeForFiveSeconds) {
  struct Case {
    int key;
    const char* title;
  };
  for (const Case& c : {Case{80, "recording_dictation_TitleString"}, Case{79, "recording_translation_TitleString"},
                        Case{90, "recording_assistant_TitleString"}}) {
    popups->calls.clear();
    controller->initialize();
    down(c.key);
    up(c.key);
    // Status false with an error is a failed session in every mode; the window's title follows the
    // key that began it.
    deliver(false, ns::Error::withDescription("x", 1, "no connection"));
    dispatch::drainMainQueue();
    EXPECT_TRUE(popups->saw(std::string("failure:") + c.title + ":5")) << c.key;
    wait(100ms);
  }
}

TEST_F(VoiceTest, NothingAfterTheEndOfASessionReachesTheUser) {
  struct Case {
    const char* name;
    std::function<void(VoiceTest&)> end;
    std::vector<std::string> pasted;
    bool failure;
  };
  // The same error object ends the failure case and arrives again after every end.
  const auto error = ns::Error::withDescription("x", 1, "connection reset");
  const Case ends[] = {
      {"a final reply", [](VoiceTest& t) { t.deliver(true, finals({reply("one", "1")})); }, {"one. "}, false},
      {"completed",
       [](VoiceTest& t) {
         t.deliver(true, reply("one", "0"));
         t.deliver(false, ns::str("completed"));
       },
       {"one"},
       false},
      {"a failure", [error](VoiceTest& t) { t.deliver(false, error); }, {}, true},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    machine = Machine{};
    popups->calls.clear();
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
    down(80);
    up(80);
    end.end(*this);
    // Whatever the session's connection sends afterwards.
    deliver(true, finals({reply("one", "1"), reply("two", "1")}));
    deliver(true, reply("three", "0"));
    deliver(false, ns::str("completed"));
    deliver(false, error);
    // Six seconds pass the five-second failure window and any delayed closing before the checks.
    wait(6s);
    EXPECT_EQ(machine.pasteboard, end.pasted);
    EXPECT_EQ(static_cast<std::size_t>(std::count(machine.events.begin(), machine.events.end(), "paste")),
              end.pasted.size());
    EXPECT_EQ(popups->count("failure:"), end.failure ? 1u : 0u);
    // Dictation windows: the final reply shows one; "completed" shows the earlier partial and then
    // the end, two; the failure shows none.
    EXPECT_EQ(popups->count("dictation:"), end.pasted.empty() ? 0u : end.name == std::string("completed") ? 2u : 1u);
  }
}

TEST_F(VoiceTest, TheAuthenticationCarriesTheMessageIdOfTheSettings) {
  // Each stored message id goes into the authentication exactly once per press.
  for (const char* id : {"1008", "2042"}) {
    ns::UserDefaults::standardUserDefaults().setString(id, speech::settings::kSpeechMessageId);
    machine.messageIds.clear();
    controller->initialize();
    down(80);
    up(80);
    EXPECT_EQ(machine.messageIds, std::vector<std::string>{id});
    wait(100ms);
  }
}

TEST_F(VoiceTest, RepliesOfAnEarlierPressDoNotReachTheNextSession) {
  // Session 0 runs from this press; the press straight after it is swallowed and starts none.
  down(80);
  up(80);
  down(80);  // swallowed
  up(80);
  wait(100ms);
  // After the 0.1 s wait this press opens session 1.
  down(80);  // the second session
  ASSERT_EQ(machine.sessions.size(), 2u);
  // A final reply for session 0 arrives during session 1 and is dropped.
  deliver(true, finals({reply("old", "1")}), 0);
  EXPECT_TRUE(machine.pasteboard.empty());
  deliver(true, reply("new", "0"), 1);
  up(80);
  deliver(false, ns::str("completed"), 1);
  // Session 1's partial is pasted as shown once it completes.
  wait(100ms);
  EXPECT_EQ(machine.pasteboard, (std::vector<std::string>{"new"}));
}

TEST_F(VoiceTest, InsertionPutsExactlyTheTextOnThePasteboardAndPastesOnce) {
  // The text goes on the pasteboard as given, trailing blank included; an empty text and no text
  // neither touch the pasteboard nor send the paste key.
  controller->sendPostWithTextArray(std::string("hello. "));
  controller->sendPostWithTextArray(std::string(""));
  controller->sendPostWithTextArray(std::nullopt);
  dispatch::drainMainQueue();
  EXPECT_EQ(machine.pasteboard, (std::vector<std::string>{"hello. "}));
  EXPECT_EQ(machine.events, (std::vector<std::string>{"paste"}));
}

// Each text goes to the insertion in one step, with the function of the press that made it and
// whether its key was still held; the key's release is told before the pump stops.
TEST_F(VoiceTest, AnInsertionCarriesItsPressFunctionAndWhetherItsKeyWasStillHeld) {
  struct Case {
    const char* name;
    int key;
    bool finalBeforeRelease;
    voice::VoiceMode mode;
    std::string text;
  };
  const Case cases[] = {
      {"dictation, the final after the release", 80, false, voice::VoiceMode::dictation, "hello. "},
      {"dictation, the final while the key is held", 80, true, voice::VoiceMode::dictation, "hello. "},
      {"voice translation", 79, false, voice::VoiceMode::translation, "OK "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine = Machine{};
    std::vector<std::string> seen;
    auto services = machine.services();
    // The wrappers log the order of the key release and the pump stop; the release comes first in
    // every case.
    services.keyReleased = [&, released = services.keyReleased] {
      seen.push_back("released");
      released();
    };
    services.stopPump = [&, stop = services.stopPump] {
      seen.push_back("stop");
      stop();
    };
    controller = std::make_unique<HLCoreVoiceController>(services, popups);
    controller->initialize();
    down(c.key);
    // The release comes before or after the final reply, as the case says; the insertion records
    // which.
    if (!c.finalBeforeRelease) up(c.key);
    deliver(true, finals({reply("hello", "1")}));
    if (c.mode == voice::VoiceMode::translation) {
      ASSERT_EQ(machine.translations.size(), 1u);
      // Code 8000 with "OK": the inserted text becomes "OK " under the translation target "3".
      auto r = std::make_shared<HLPLTranslationResult>();
      r->code = 8000;
      r->body = std::make_shared<HLPLTranslationBodyResult>();
      r->body->translatedText = ns::str("OK");
      machine.translations[0].second(0, r);
      for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
    }
    if (c.finalBeforeRelease) up(c.key);
    ASSERT_EQ(machine.insertions.size(), 1u);
    EXPECT_EQ(machine.insertions[0].text, c.text);
    EXPECT_EQ(machine.insertions[0].mode, c.mode);
    EXPECT_EQ(machine.insertions[0].beforeRelease, c.finalBeforeRelease);
    // One release notice per press, whichever order the final reply and the release came in.
    EXPECT_EQ(machine.releases, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"released", "stop"}));
    wait(100ms);
  }
}

TEST_F(VoiceTest, VoiceTranslationShowsAndInsertsTheTranslation) {
  struct Case {
    const char* target;
    int failed;
    long long code;
    const char* translated;
    const char* shown;                  // the translation window's result
    std::optional<std::string> pasted;  // nothing when nothing is pasted
  };
  // Traces under target "3": "Tom &amp; Jerry" is shown as received and pasted as "Tom & Jerry",
  // with no trailing blank since it holds blanks; "OK" becomes "OK "; "&amp;gt;" is unescaped
  // once, to "&gt; ". Targets "18", "2" and "19" add no blank. Code 8001 and a failed call show
  // the failure text and paste nothing.
  const Case cases[] = {
      {"3", 0, 8000, "Tom &amp; Jerry", "Tom &amp; Jerry", "Tom & Jerry"},
      {"3", 0, 8000, "OK", "OK", "OK "},
      {"18", 0, 8000, "OK", "OK", "OK"},
      {"2", 0, 8000, "OK", "OK", "OK"},
      {"19", 0, 8000, "OK", "OK", "OK"},
      {"3", 0, 8000, "&amp;gt;", "&amp;gt;", "&gt; "},
      {"3", 0, 8000, "&quot;a&lt;b&quot;", "&quot;a&lt;b&quot;", "\"a<b\" "},
      {"3", 0, 8000, "", "翻译失败", std::nullopt},  // an empty translation is a failed one
      // So is one of only blanks, ASCII or not; blanks around a word stay as they came.
      {"3", 0, 8000, " ", "翻译失败", std::nullopt},
      {"3", 0, 8000, "\t\r\n ", "翻译失败", std::nullopt},
      {"18", 0, 8000, "\u3000", "翻译失败", std::nullopt},
      {"3", 0, 8000, "\u00a0\u2009\u202f", "翻译失败", std::nullopt},
      {"3", 0, 8000, " \u3000OK", " \u3000OK", " \u3000OK"},
      {"3", 0, 8001, "x", "翻译失败", std::nullopt},
      {"3", 1, 0, "", "翻译失败", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.translated);
    ns::UserDefaults::standardUserDefaults().setString(c.target, settings::kTranslationTargetValue);
    ns::UserDefaults::standardUserDefaults().setString("cantonese", settings::kDictationValue);
    machine = Machine{};
    popups->calls.clear();
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
    down(79);
    up(79);
    deliver(true, finals({reply("xin chao", "1")}));
    ASSERT_EQ(machine.translations.size(), 1u);
    auto& [param, callback] = machine.translations[0];
    EXPECT_EQ(param->body->content->utf8(), "xin chao.");  // it holds a blank: none is added
    EXPECT_EQ(param->body->sourceTid, 0);                  // "cantonese" is no number
    EXPECT_EQ(param->sys->utf8(), "iOS");
    // Left empty for a failed call; only a success gets a result object.
    ns::Id result;
    if (!c.failed) {
      auto r = std::make_shared<HLPLTranslationResult>();
      r->code = c.code;
      r->body = std::make_shared<HLPLTranslationBodyResult>();
      r->body->translatedText = ns::str(c.translated);
      result = r;
    }
    // The first argument is the failed flag: 1 comes with no result object.
    callback(c.failed, result);
    for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
    // The window shows the recognised text with its added ".", then "|" and the translation or the
    // failure text.
    EXPECT_TRUE(popups->saw(std::string("translated:xin chao.|") + c.shown));
    if (c.pasted) {
      EXPECT_EQ(machine.pasteboard, (std::vector<std::string>{*c.pasted}));
      EXPECT_EQ(std::count(machine.events.begin(), machine.events.end(), "paste"), 1);
    } else {
      EXPECT_TRUE(machine.pasteboard.empty());
      EXPECT_EQ(std::count(machine.events.begin(), machine.events.end(), "paste"), 0);
    }
    wait(100ms);
  }
}

TEST_F(VoiceTest, ALateTranslationIsNotPastedIntoTheNextPress) {
  // The translation comes after the next press began, or just before it, its paste still queued.
  for (const bool replyFirst : {false, true}) {
    SCOPED_TRACE(replyFirst ? "the reply before the next press" : "the reply after the next press");
    machine = Machine{};
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
    down(79);
    up(79);
    // The first press's final reply sends a translation that stays unanswered for now.
    deliver(true, finals({reply("one", "1")}));
    ASSERT_EQ(machine.translations.size(), 1u);
    down(79);  // swallowed
    up(79);
    // After 0.1 s the next press starts a new session.
    wait(100ms);
    auto r = std::make_shared<HLPLTranslationResult>();
    r->code = 8000;
    r->body = std::make_shared<HLPLTranslationBodyResult>();
    r->body->translatedText = ns::str("late");
    // In this order the answer arrives before the new press, so its paste can already be queued on
    // the main queue.
    if (replyFirst) machine.translations[0].second(0, r);
    // A new session: its key notification comes before the main queue runs again.
    controller->allKeyNotification(
        ns::Notification(settings::kKeyNotification, nullptr,
                         ns::Dictionary::create({{"type", ns::str("10")}, {"keycode", ns::str("79")}})));
    // The notification is sent without draining, so the new session exists before any queued paste
    // runs.
    ASSERT_EQ(machine.sessions.size(), 2u);
    if (!replyFirst) machine.translations[0].second(0, r);
    for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
    // The late translation is pasted in neither order.
    EXPECT_TRUE(machine.pasteboard.empty());
    up(79);
    wait(100ms);
  }
}

TEST_F(VoiceTest, TheAssistantTriesActionsThenApplicationsThenTheWeb) {
  // An action with a name, a type number and an address; in these cases type 0 opens an address, 1
  // an application and 2 a file.
  auto action = [](const char* name, long long type, const char* url) {
    auto a = std::make_shared<HLActionModel>();
    a->name = ns::str(name);
    a->type = type;
    a->url = ns::str(url);
    return a;
  };
  const std::string report = (home.path() / "report x.txt").string();
  std::ofstream(report) << "report";
  // The file's address percent-encodes everything but "/", so the blank in "report x.txt" becomes
  // %20.
  const std::string reportAddress =
      "file://" + QUrl::toPercentEncoding(QString::fromStdString(report), "/").toStdString();
  machine.actions = {action("", 0, "https://empty.example"),
                     action("open notes", 0, "www.notes.example"),
                     action("Mail box", 1, "Thunderbird"),
                     action("report", 2, reportAddress.c_str()),
                     action("old report", 2, "file:///home/nobody/gone.txt"),
                     action("gone", 0, "refused:page"),
                     action("\U0001F600", 0, "https://smile.example")};
  // Installed applications; "★" has no letter in its name.
  machine.installed = {"Safari", "Terminal", "\u2605"};
  controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
  controller->baseData();
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> opened;
    bool urlOpens = true, fileOpens = true;
    std::set<std::string> defaults = {};  // the MIME types with a default application
    bool openError = false;
  };
  // Prefixes of the fallback opens: the MIME type whose default handler is asked, then ":" and the
  // address or path.
  const std::string browser = "x-scheme-handler/http:", html = "text/html:", editor = "text/plain:",
                    viewer = "image/png:";
  // Traces: "Open Notes!" and "open notes 😀" both reduce to the name "open notes"; "salt &
  // pepper?" matches nothing and is searched percent-encoded; "..." is searched as it stands. An
  // address that does not open goes to the http handler, then the HTML one; a file that does not
  // open goes to the text editor, then the image viewer. When none of those has a default
  // application, the failure window shows.
  const Case cases[] = {
      {"Open Notes!", {"url:http://www.notes.example"}},
      // Whole code points: the emoji is no letter, so the name still matches.
      {"open notes 😀", {"url:http://www.notes.example"}},
      {"mail box.", {"app:Thunderbird"}},
      {"Report", {"file:/" + report}},
      {"Safari.", {"app:Safari"}},
      {"salt & pepper?", {"app:", "url:https://www.google.com/search?q=salt%20%26%20pepper%3F"}},
      {"...", {"url:https://www.google.com/search?q=..."}},
      // A text of no letters matches no name that has none either: the action "😀" and the
      // application "★" are not chosen, the text is searched for.
      {"?", {"url:https://www.google.com/search?q=%3F"}},
      {"\uFF1F", {"url:https://www.google.com/search?q=%EF%BC%9F"}},
      // What the desktop's handler does not open goes to the fallbacks in turn.
      {"gone", {"url:refused:page", browser + "refused:page"}, false, true, {"x-scheme-handler/http"}},
      {"gone", {"url:refused:page", browser + "refused:page", html + "refused:page"}, false, true, {}, true},
      {"Report", {"file:/" + report, editor + "/" + report, viewer + "/" + report}, true, false, {"image/png"}},
      {"Report", {"file:/" + report, editor + "/" + report, viewer + "/" + report}, true, false, {}, true},
      // A file that is gone is opened by nobody.
      {"old report", {}, true, true, {"text/plain"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    machine.opened.clear();
    machine.urlOpens = c.urlOpens;
    machine.fileOpens = c.fileOpens;
    machine.defaultApplications = c.defaults;
    popups->calls.clear();
    controller->initialize();
    down(90);  // loads the action names
    up(90);
    // The recognised text is handed to the assistant directly, after the press has loaded the
    // action names.
    controller->VoiceAssistantprocess(c.text);
    for (int i = 0; i < 5; ++i) dispatch::drainMainQueue();
    // Launching an application with no name logs "app:"; it is dropped from both lists, so the
    // cases are compared only on the opens that name something.
    std::vector<std::string> opened = machine.opened;
    // An application launch without a candidate asks for no name.
    opened.erase(std::remove(opened.begin(), opened.end(), std::string("app:")), opened.end());
    std::vector<std::string> expected = c.opened;
    expected.erase(std::remove(expected.begin(), expected.end(), std::string("app:")), expected.end());
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(popups->saw("failure:foundation_app_actionSetting_actionOpenError:5"), c.openError);
    wait(100ms);
  }
  popups->calls.clear();
  // No recognised text at all shows the assistant's failure window.
  controller->VoiceAssistantprocess(std::nullopt);
  dispatch::drainMainQueue();
  EXPECT_TRUE(popups->saw("failure:recording_assistant_TitleString:5"));
}

// The stored actions' names are read again at every key: an action stored between two presses
// is opened by the second one, from the real store.
TEST_F(VoiceTest, AnActionStoredBetweenTwoPressesIsOpenedByItsName) {
  // The store's files in a data folder of the test's own.
  struct DataHome {
    // The value XDG_DATA_HOME held before, to put back at the end.
    std::optional<std::string> saved;
    // Saves any current value, then points the variable at the test's folder for the lifetime of
    // this object.
    explicit DataHome(const std::filesystem::path& path) {
      if (const char* value = std::getenv("XDG_DATA_HOME")) saved = value;
      ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataHome() {
      // The store is closed before the variable is restored or removed, so nothing stays open on
      // the test's folder.
      TVK_ModelSqlite::close();
      if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
      else ::unsetenv("XDG_DATA_HOME");
    }
  } data(home.path() / "data");
  auto store = [](const char* name, const char* url) {
    auto action = std::make_shared<HLActionModel>();
    action->name = ns::str(name);
    action->type = HLActionModel::TypeURL;
    action->url = ns::str(url);
    // ASSERT_TRUE inside a lambda returning void ends only the lambda on failure, not the test.
    ASSERT_TRUE(TVK_ModelSqlite::insert(action));
  };
  auto services = machine.services();
  // Reads the real store on every call, so an action inserted between two presses is seen by the
  // second.
  services.queryActions = [] {
    std::vector<ns::Ref<HLActionModel>> actions;
    for (const auto& row : TVK_ModelSqlite::query(HLActionModel::classObject())) {
      if (auto action = ns::cast<HLActionModel>(row)) actions.push_back(action);
    }
    return actions;
  };
  controller = std::make_unique<HLCoreVoiceController>(services, popups);
  controller->initialize();
  // One press of 90 whose session ends with the given text as its final reply.
  auto say = [&](const char* text) {
    machine.opened.clear();
    down(90);
    up(90);
    deliver(true, finals({reply(text, "1")}));
    for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
  };

  store("mail box", "https://mail.example/");
  say("Mail box");
  EXPECT_EQ(machine.opened, std::vector<std::string>{"url:https://mail.example/"});
  down(90);  // the press after a session only closes the pop-ups
  up(90);
  // The 0.1 s wait lets the next press start a session again.
  wait(100ms);

  store("open notes", "https://notes.example/");
  say("Open notes");
  EXPECT_EQ(machine.opened, std::vector<std::string>{"url:https://notes.example/"});
}

// A file action opens the file its stored bookmark names, where the bookmark resolves; else the
// path of its address.
TEST_F(VoiceTest, AFileActionOpensTheFileOfItsBookmark) {
  // Two files: the action's address names kept.txt, while a bookmark may name moved.txt.
  const std::string kept = (home.path() / "kept.txt").string(), moved = (home.path() / "moved.txt").string();
  std::ofstream(kept) << "kept";
  std::ofstream(moved) << "moved";
  const struct {
    const char* name;
    ns::Ref<ns::Data> bookmark;
    std::vector<std::string> opened;
  } cases[] = {
      {"a bookmark that resolves", HLBookmarkFromURL(*ns::URL::fileURLWithPath(moved)), {"file:" + moved}},
      // The path after the address's last "file:/".
      {"no bookmark", nullptr, {"file:/" + kept}},
      {"data that is no bookmark", ns::Data::fromString("file:///etc/passwd"), {"file:/" + kept}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto action = std::make_shared<HLActionModel>();
    action->name = ns::str("report");
    action->type = HLActionModel::TypeFile;
    action->url = ns::str("file://" + kept);
    action->bookmark = c.bookmark;
    machine.actions = {action};
    machine.opened.clear();
    controller->initialize();
    down(90);  // loads the action names
    up(90);
    controller->VoiceAssistantprocess(std::string("Report"));
    for (int i = 0; i < 5; ++i) dispatch::drainMainQueue();
    EXPECT_EQ(machine.opened, c.opened);
    wait(100ms);
  }
}

TEST_F(VoiceTest, SearchEngineFollowsTheSettings) {
  struct Case {
    bool ipLocation;
    const char* engine;
    const char* base;
  };
  // With ipLocation true and no engine stored, Baidu's base is used; with it false and no engine,
  // Google's. A named engine wins either way.
  for (const Case& c : {Case{true, "Google", "https://www.google.com/search?q="},
                        Case{true, "COCCOC", "https://coccoc.com/search?query="},
                        Case{true, "", "https://www.baidu.com/s?ie=UTF-8&wd="},
                        Case{false, "Baidu", "https://www.baidu.com/s?ie=UTF-8&wd="},
                        Case{false, "COCCOC", "https://coccoc.com/search?query="},
                        Case{false, "", "https://www.google.com/search?q="}}) {
    ns::UserDefaults::standardUserDefaults().setBool(c.ipLocation, settings::kIpLocation);
    ns::UserDefaults::standardUserDefaults().setString(c.engine, settings::kSearchEngineString);
    EXPECT_EQ(controller->getbaseUrl(), c.base) << c.ipLocation << " " << c.engine;
  }
}

TEST_F(VoiceTest, UrlTextsAndNormalisedNames) {
  EXPECT_TRUE(HLCoreVoiceController::isUrlString(std::string("www.example.com")));
  EXPECT_TRUE(HLCoreVoiceController::isUrlString(std::string("https://a.b:8080/x?y=1")));
  EXPECT_FALSE(HLCoreVoiceController::isUrlString(std::string("ftp://a.b")));
  EXPECT_FALSE(HLCoreVoiceController::isUrlString(std::nullopt));
  // Names are reduced to lower-case letters and digits: "Open Notes!" to "opennotes", "Tiếng Việt
  // 2" to "tiếngviệt2".
  EXPECT_EQ(HLCoreVoiceController::deleteCharacters(std::string("Open Notes!")), "opennotes");
  EXPECT_EQ(HLCoreVoiceController::deleteCharacters(std::string("Tiếng Việt 2")), "tiếngviệt2");
  EXPECT_EQ(HLCoreVoiceController::deleteCharacters(std::string("")), std::nullopt);
  // Characters outside the basic plane are taken whole: an emoji goes, a letter stays and is
  // lower-cased (Deseret capital long I to its small letter).
  EXPECT_EQ(HLCoreVoiceController::deleteCharacters(std::string("open notes 😀")), "opennotes");
  EXPECT_EQ(HLCoreVoiceController::deleteCharacters(std::string("\U00010400x 𝟏")), "\U00010428x𝟏");
  // A text of symbols only leaves an empty string, unlike the empty input, which gives no value at
  // all.
  EXPECT_EQ(HLCoreVoiceController::deleteCharacters(std::string("😀!")), "");
}

TEST_F(VoiceTest, LanguageDefaultsFollowTheInterfaceLanguage) {
  struct Case {
    const char* language;
    bool ipLocation;
    const char* dictation;
    const char* dictationValue;
    const char* target;
    const char* wordOriginal;
    const char* wordOriginalValue;
    const char* wordTarget;
  };
  // Trace: "zh-HK" gives the dictation value "zh_cn" when located and "2" when not; "zh-Hans",
  // located, gives "zh_cn" and "zh-Hant", not located, "0". The values of both translation targets
  // are "3" in every case.
  for (const Case& c : {Case{"id-ID", false, "Vietnamese", "64", "English", "Vietnamese", "64", "English(US)"},
                        Case{"en", false, "Vietnamese", "64", "English(US)", "Vietnamese", "64", "English(US)"},
                        Case{"vi", true, "Vietnamese", "64", "English(US)", "Vietnamese", "64", "English(US)"},
                        Case{"zh-Hans", true, "普通话(中国)", "zh_cn", "英语", "中文简体(中国)", "0", "英语(美国)"},
                        Case{"zh-Hant", false, "普通话(中国)", "0", "英语", "中文简体(中国)", "0", "英语(US)"},
                        Case{"zh-HK", true, "普通話(中國)", "zh_cn", "英語(美國)", "繁體(中國)", "2", "英語(美國)"},
                        Case{"zh-HK", false, "繁體(中國)", "2", "英語(美國)", "繁體(中國)", "2", "英語(美國)"},
                        Case{"ja", false, "日本語", "18", "英語(アメリカ)", "日本語", "18", "英語(アメリカ)"}}) {
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString(c.language, settings::kLocalLanguage);
    d.setBool(c.ipLocation, settings::kIpLocation);
    // The language page is asked to show the defaults once they are written.
    std::vector<std::string> shown;
    // Logs the stored dictation name each time the defaults are reported written; one report per
    // reload is expected, with the new name already stored.
    controller->onLanguageDefaultsWritten = [&] {
      shown.push_back(d.stringForKey(settings::kDictationString)->utf8());
    };
    controller->reloadBaseData();
    SCOPED_TRACE(std::string(c.language) + (c.ipLocation ? " located" : ""));
    EXPECT_EQ(shown, std::vector<std::string>{c.dictation});
    EXPECT_EQ(d.stringForKey(settings::kDictationString)->utf8(), c.dictation);
    EXPECT_EQ(d.stringForKey(settings::kDictationValue)->utf8(), c.dictationValue);
    EXPECT_EQ(d.stringForKey(settings::kTranslationTargetString)->utf8(), c.target);
    EXPECT_EQ(d.stringForKey(settings::kTranslationTargetValue)->utf8(), "3");
    EXPECT_EQ(d.stringForKey(settings::kWordOriginalTranslationString)->utf8(), c.wordOriginal);
    EXPECT_EQ(d.stringForKey(settings::kWordOriginalTranslationValue)->utf8(), c.wordOriginalValue);
    EXPECT_EQ(d.stringForKey(settings::kWordTargetTranslationString)->utf8(), c.wordTarget);
    EXPECT_EQ(d.stringForKey(settings::kWordTargetTranslationValue)->utf8(), "3");
  }
}
