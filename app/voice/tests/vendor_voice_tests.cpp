// The second voice pipeline, on the outside vendor's dictation, translation and assistant, with
// fakes at the machine's edge on the manual clock: how incremental results with their correction
// marks become the shown and inserted text, and how an assistant answer becomes a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "HLCoreVoiceController.h"
#include "SettingsKeys.h"
#include "dispatch/dispatch.h"
#include "foundation/json.h"
#include "standin.h"
#include "voice_fakes.h"

using namespace std::chrono_literals;
using voicefakes::FakePopups;
using voicefakes::Machine;

namespace {

// One incremental dictation result as a case writes it; upload turns it into the vendor's reply.
// In the cases pgs is "apd" or "rpl", rg is given only with "rpl", as a pair such as {1, 1} or {2,
// 3}, and words are the text pieces in their order.
struct Result {
  int sn;
  bool ls;
  const char* pgs;
  std::vector<int> rg;
  std::vector<const char*> words;
};

// Builds the whole vendor reply around one result and parses it into an HLDictationUploadResult,
// so the controller gets the same record type it gets from the connection. The record classes are
// registered on each call, before parsing. A reply that does not parse fails the test with the
// error's description and yields an empty record.
ns::Ref<HLDictationUploadResult> upload(const Result& r) {
  vendor::registerDictationRecordClasses();
  auto ws = ns::MutableArray::create();
  for (const char* w : r.words) {
    // Each word becomes its own "ws" entry holding a single candidate under "cw"; an empty words
    // list leaves "ws" an empty array, the shape used by the empty final text case.
    ws->addObject(ns::Dictionary::create({{"bg", ns::num(0)},
                                          {"cw", ns::Array::create({ns::Dictionary::create({{"w", ns::str(w)}})})}}));
  }
  auto result = ns::MutableDictionary::create();
  result->setObject(ns::num(r.sn), "sn");
  result->setObject(ns::Number::withBool(r.ls), "ls");
  result->setObject(ns::num(0), "bg");
  result->setObject(ns::num(0), "ed");
  result->setObject(ns::str(r.pgs), "pgs");
  // An empty rg leaves the key out of the result instead of writing an empty array.
  if (!r.rg.empty()) {
    auto rg = ns::MutableArray::create();
    for (int v : r.rg) rg->addObject(ns::num(v));
    result->setObject(rg, "rg");
  }
  result->setObject(ws, "ws");
  // The reply's own status follows ls: 2 for the last result, 1 for any earlier one; code 0 marks
  // the reply as a success.
  auto reply = ns::Dictionary::create(
      {{"code", ns::num(0)},
       {"sid", ns::str("iat1")},
       {"message", ns::str("success")},
       {"data", ns::Dictionary::create({{"status", ns::num(r.ls ? 2 : 1)}, {"result", result}})}});
  ns::Ref<ns::Error> error;
  auto record = datarecord::DataRecord::initWithDictionary<HLDictationUploadResult>(reply, &error);
  EXPECT_TRUE(record) << (error ? error->description() : "");
  return record;
}

// Each test here runs on a controller built on the fake machine's services and pop-ups, with the
// dictation value "64" and the translation target "3" stored before it is made and initialized.
class VendorVoiceTest : public ::testing::Test, protected voicefakes::VoiceParts {
 public:
  void SetUp() override {
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString("64", settings::kDictationValue);
    d.setString("3", settings::kTranslationTargetValue);
    controller = std::make_unique<HLCoreVoiceController>(machine.services(), popups);
    controller->initialize();
  }
  // Two passes over the main queue, so a step that the first pass queues again, such as a reply
  // handler posting its window, also runs before the checks.
  void drain() {
    dispatch::drainMainQueue();
    dispatch::drainMainQueue();
  }
  // Writes a file of the given size, filled with the byte 0x02, under the test's home and returns
  // its path; a size of 0 makes the empty recording for which nothing is sent.
  std::string recording(std::size_t bytes) {
    const auto path = home.path() / "recording.pcm";
    std::ofstream(path, std::ios::binary) << std::string(bytes, '\x02');
    return path.string();
  }
};

}  // namespace

TEST_F(VendorVoiceTest, IncrementalResultsWithCorrectionsBecomeTheShownAndInsertedText) {
  struct Case {
    const char* name;
    int mode;
    std::vector<Result> results;
    std::vector<std::string> calls;  // of the result windows and the failure window
    std::vector<std::string> pasted;
    std::size_t translations;  // requests to the maker's translation
  };
  // Trace of the first case: "hello" is appended and shown; the "rpl" result with range {1, 1}
  // replaces the first sentence by "hello" and " world"; the last result appends "." and the
  // window ends with ":end", and only that final text is pasted. A first result of "rpl" has
  // nothing to replace yet, so it appends.
  const Case cases[] = {
      {"append, replace the first sentence, append the last",
       0,
       {{1, false, "apd", {}, {"hello"}}, {2, false, "rpl", {1, 1}, {"hello", " world"}}, {3, true, "apd", {}, {"."}}},
       {"dictation:hello", "dictation:hello world", "dictation:hello world.", "dictation:hello world.:end"},
       {"hello world."},
       0},
      {"a replacement before anything to replace is an append",
       0,
       {{1, false, "rpl", {1, 1}, {"good"}}, {2, true, "apd", {}, {" day"}}},
       {"dictation:good", "dictation:good day", "dictation:good day:end"},
       {"good day"},
       0},
      {"a last result that replaces still finishes the session",
       0,
       {{1, false, "apd", {}, {"hi"}}, {2, true, "rpl", {1, 1}, {"hi there"}}},
       {"dictation:hi", "dictation:hi there", "dictation:hi there:end"},
       {"hi there"},
       0},
      {"a replacement of later sentences replaces the last segment, showing the text before it first",
       0,
       {{1, false, "apd", {}, {"one"}}, {2, false, "apd", {}, {" two"}}, {4, true, "rpl", {2, 3}, {" three"}}},
       {"dictation:one", "dictation:one two", "dictation:one two", "dictation:one three", "dictation:one three",
        "dictation:one three:end"},
       {"one three"},
       0},
      {"voice translation shows from the second segment on and translates the whole",
       1,
       {{1, false, "apd", {}, {"xin"}}, {2, true, "apd", {}, {" chao"}}},
       {"translation:xin chao", "translation:xin chao:end"},
       {},
       1},
      {"an assistant session assembles nothing", 2, {{1, true, "apd", {}, {"mo"}}}, {"failure-none"}, {}, 0},
      {"an assistant session's replacement of the first sentences is shown from its second round",
       2,
       {{1, false, "apd", {}, {"mo"}}, {2, false, "rpl", {1, 1}, {"mo cua"}}, {3, true, "apd", {}, {"."}}},
       {"translation:mo cua"},
       {},
       0},
      {"an empty final text shows the failure window",
       0,
       {{1, true, "apd", {}, {}}},
       {"dictation:", "failure:recording_dictation_TitleString:5"},
       {},
       0},
  };
  // Each case starts from an empty pop-up log, pasteboard and translation log on the same
  // controller; the case's mode number is cast to voice::VoiceMode, and the case names use 0 for
  // dictation, 1 for voice translation and 2 for the assistant.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    popups->calls.clear();
    machine.pasteboard.clear();
    machine.translations.clear();
    controller->setMode(static_cast<voice::VoiceMode>(c.mode));
    // Every result is drained before the next one, so the window calls are logged in the order of
    // the results.
    for (const auto& r : c.results) {
      auto record = upload(r);
      controller->showWithResult(record);
      drain();
    }
    // Only result and failure windows are compared; recording windows and close calls stay out of
    // the list.
    std::vector<std::string> shown;
    for (const auto& call : popups->calls) {
      if (call.rfind("dictation:", 0) == 0 || call.rfind("translation:", 0) == 0 || call.rfind("failure:", 0) == 0) {
        shown.push_back(call);
      }
    }
    // The expectation {"failure-none"} is checked as an empty list of result and failure windows,
    // not compared as text.
    if (c.calls == std::vector<std::string>{"failure-none"}) {
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(shown, c.calls);
    }
    EXPECT_EQ(machine.pasteboard, c.pasted);
    EXPECT_EQ(machine.translations.size(), c.translations);
    // The assembled results must be empty after a last result (ls true); after a case ending on an
    // earlier result they may remain. The list of corrections is expected empty either way.
    EXPECT_TRUE(controller->audioResultArray().empty() || !c.results.back().ls);
    EXPECT_TRUE(controller->audioCorrectResultArray().empty());
  }
}

TEST_F(VendorVoiceTest, ARecordedFileIsSentAndAFailureShowsTheWindowOfTheMode) {
  // Beginning a dictation logs the recording start, then the vendor connection, and stores the
  // dictation language type in the settings.
  controller->dictationBegin();
  EXPECT_EQ(machine.events, (std::vector<std::string>{"record", "vendorConnect"}));
  EXPECT_EQ(ns::UserDefaults::standardUserDefaults().stringForKey(settings::kLanguageType)->utf8(), "听写");
  EXPECT_TRUE(popups->saw("recording:recording_dictation_TitleString"));

  // A 20000-byte recording goes out as one dictation request carrying its byte count.
  controller->dictationWithAudioPath(recording(20000));
  ASSERT_EQ(machine.dictations.size(), 1u);
  EXPECT_EQ(machine.dictations[0].first, 20000u);
  // The dictation callback takes 0 with an error here and 1 with a result elsewhere; this failure
  // shows the dictation failure window with ":5".
  machine.dictations[0].second(0, ns::Error::withDescription("x", 1, "closed"));
  drain();
  EXPECT_TRUE(popups->saw("failure:recording_dictation_TitleString:5"));

  // An empty recording sends nothing and only closes the recording window.
  popups->calls.clear();
  // A 0-byte file adds no request; the only pop-up call is the closing of the recording window.
  controller->dictationWithAudioPath(recording(0));
  EXPECT_EQ(machine.dictations.size(), 1u);
  EXPECT_EQ(popups->calls, std::vector<std::string>{"closeRecording"});

  // The assistant's mode shows no failure window for a dictation failure.
  controller->setMode(voice::VoiceMode::assistant);
  // In the assistant mode the same kind of failure reaches no failure window.
  controller->dictationWithAudioPath(recording(100));
  machine.dictations.back().second(0, ns::Error::withDescription("x", 1, "closed"));
  drain();
  EXPECT_EQ(popups->count("failure:"), 0u);
}

TEST_F(VendorVoiceTest, TextTranslationChoosesItsSourceAndInsertsTheAnswer) {
  auto& d = ns::UserDefaults::standardUserDefaults();
  struct Case {
    const char* languagetype;
    const char* dictationValue;
    const char* from;
  } cases[] = {
      {"翻译", "en_us", "en"},   {"听写", "en_us", "en_us"}, {"听写", "zh_cn", "cn"},
      {"翻译", "zh-Hans", "cn"}, {"听写", "zh-Hant", "cn"},  {"听写", "vi", "vi"},
  };
  // The source depends on both settings: with "en_us" the first language type gives "en" and the
  // second keeps "en_us"; the three Chinese values give "cn" under either type; "vi" stays as it
  // is. The target is always "3", the translation target stored by SetUp.
  for (const auto& c : cases) {
    d.setString(c.languagetype, settings::kLanguageType);
    d.setString(c.dictationValue, settings::kDictationValue);
    controller->audioTranslationWithText("text");
    auto& [param, cb] = machine.vendorTranslations.back();
    EXPECT_EQ(param->business->from->utf8(), c.from) << c.languagetype << " " << c.dictationValue;
    EXPECT_EQ(param->business->to->utf8(), "3");
    EXPECT_EQ(param->data->text->utf8(), "dGV4dA==");
  }
  // A translated answer is shown, put on the pasteboard and pasted; a failure is shown as such.
  HLMachineTranslationRequest::registerClasses();
  auto answer = datarecord::DataRecord::initWithString<HLMachineTranslationResult>(
      R"({"code":0,"message":"success","sid":"s","data":{"result":{"from":"vi","to":"en",)"
      R"("trans_result":{"src":"xin chao","dst":"hello"}}}})");
  ASSERT_TRUE(answer);
  // Unlike the dictation callback, the translation callback takes 0 with an answer and 1 with an
  // error. back() answers the last request of the loop.
  machine.vendorTranslations.back().second(0, answer);
  drain();
  // The window gets "translated:" with the answer's source text and its translation, joined by
  // "|".
  EXPECT_TRUE(popups->saw("translated:xin chao|hello"));
  EXPECT_EQ(machine.pasteboard, std::vector<std::string>{"hello"});
  EXPECT_EQ(machine.events.back(), "paste");
  // front() is the loop's first request, still unanswered; its failure shows that request's own
  // text with the failure text.
  machine.vendorTranslations.front().second(1, ns::Error::withDescription("x", 1, "no"));
  drain();
  EXPECT_TRUE(popups->saw("translated:text|翻译失败"));
  // An answer without a translation, or of only blanks, is a failed one too: the clipboard keeps
  // what it held and no paste key goes out.
  for (const char* dst : {"", " ", "\u3000"}) {
    SCOPED_TRACE(dst);
    machine.pasteboard.clear();
    machine.events.clear();
    popups->calls.clear();
    // Each try sends a request of its own; back() is the one just made.
    controller->audioTranslationWithText("xin chao");
    auto empty = datarecord::DataRecord::initWithString<HLMachineTranslationResult>(
        std::string(R"({"code":0,"message":"success","sid":"s","data":{"result":{"from":"vi","to":"en",)") +
        R"("trans_result":{"src":"xin chao","dst":")" + dst + R"("}}}})");
    ASSERT_TRUE(empty);
    machine.vendorTranslations.back().second(0, empty);
    drain();
    EXPECT_TRUE(popups->saw("translated:xin chao|翻译失败"));
    EXPECT_TRUE(machine.pasteboard.empty());
    EXPECT_EQ(std::count(machine.events.begin(), machine.events.end(), "paste"), 0);
  }
}

TEST_F(VendorVoiceTest, AssistantAnswersBecomeCommands) {
  // Builds the recognised-text item; its text is what the assistant window shows when an answer
  // opens something.
  auto iat = [](const char* text) {
    return std::string(R"({"sub":"iat","text":")") + text + R"(","auth_id":"a","result_id":"1"})";
  };
  // Builds the understanding item; the answer text and a slot are added only when non-empty, so ""
  // leaves them out.
  auto nlp = [](const char* service, const char* text, const char* answer, const char* slot) {
    std::string item = std::string(R"({"sub":"nlp","auth_id":"a","result_id":"2","intent":{"rc":0,"service":")") +
                       service + R"(","text":")" + text + R"(")";
    if (*answer) item += std::string(R"(,"answer":{"text":")") + answer + R"("})";
    if (*slot) item += std::string(R"(,"semantic":[{"slots":[{"name":"n","value":")") + slot + R"("}]}])";
    return item + "}}";
  };
  struct Case {
    const char* name;
    std::string answer;  // the JSON array of answer items
    std::set<std::string> installed;
    std::vector<std::string> opened;
    std::vector<std::string> shown;  // assistant and failure windows
    const char* dictationValue = "64";
  };
  // The search base every expected web search in these cases starts with, under the settings SetUp
  // leaves.
  const std::string search = "url:https://www.google.com/search?q=";
  // Traces: "打开 Hello, World" has no understanding, so its normalised form "helloworld" is
  // searched and shown; an "app" understanding of "word" tries "Pages", then "TextEdit"; an
  // installed name inside the recognised text ("Firefox") is opened directly; the slot "周杰伦" is
  // searched percent-encoded as its UTF-8 bytes.
  const Case cases[] = {
      {"an application named in the understanding",
       "[" + iat("打开计算器") + "," + nlp("app", "计算器", "", "") + "]",
       {"Calculator"},
       {"app:Calculator"},
       {"assistant:打开计算器"}},
      {"a word processor falls back to the text editor",
       "[" + iat("open word") + "," + nlp("app", "word", "", "") + "]",
       {"TextEdit"},
       {"app:Pages", "app:TextEdit"},
       {"assistant:open word"}},
      {"an installed application's own name wins before the understanding",
       "[" + iat("打开Firefox") + "," + nlp("app", "Firefox", "", "") + "]",
       {"Firefox"},
       {"app:Firefox"},
       {"assistant:打开Firefox"}},
      {"an answered skill shows question and answer and opens nothing",
       "[" + iat("天气") + "," + nlp("AIUI.weather", "今天天气", "晴", "") + "]",
       {},
       {},
       {"assistant:今天天气|晴"}},
      {"no understanding: a web search for the normalised text",
       "[" + iat("打开 Hello, World") + "]",
       {},
       {search + "helloworld"},
       {"assistant:helloworld"}},
      {"a text of no letters launches no application whose name has none either",
       "[" + iat("\uFF1F") + "]",
       {"\u2605"},
       {search},
       {"assistant:"}},
      {"a video search opens the web address it names",
       "[" + iat("看电影") + "," + nlp("IFLYTEK.search_video", "电影", "https://v.example/watch?v=7", "") + "]",
       {},
       {"url:https://v.example/watch?v=7"},
       {"assistant:看电影"}},
      {"with a dictation language of no number the part after the last # is escaped",
       "[" + iat("看电影") + "," + nlp("IFLYTEK.search_video", "电影", "https://v.example/watch#a b", "") + "]",
       {},
       {"url:https://v.example/watch#a%20b"},
       {"assistant:看电影"},
       "en_us"},
      {"a video search naming anything but a web address opens nothing",
       "[" + iat("看电影") + "," + nlp("IFLYTEK.search_video", "电影", "file:///etc/passwd", "") + "]",
       {},
       {},
       {"assistant:看电影"}},
      {"another skill searches for its first slot",
       "[" + iat("播放音乐") + "," + nlp("OS.musicX", "播放周杰伦", "", "周杰伦") + "]",
       {},
       {search + "%E5%91%A8%E6%9D%B0%E4%BC%A6"},
       {"assistant:播放音乐"}},
      {"nothing heard: the failure window",
       "[" + nlp("app", "计算器", "", "") + "]",
       {},
       {},
       {"failure:recording_assistant_TitleString:5"}},
  };
  // The request classes are registered once, before any answer items are read from JSON.
  HLAIUIRequest::registerClasses();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake machine lists the case's applications as installed, and the case's dictation value
    // is stored before its answer is handled.
    machine.installed = c.installed;
    ns::UserDefaults::standardUserDefaults().setString(c.dictationValue, settings::kDictationValue);
    machine.opened.clear();
    popups->calls.clear();
    controller->baseData();
    // The answer array is parsed and split into items, then handed over as one array.
    auto items = HLAIUIRequest::answerItems(ns::json::parse(c.answer));
    controller->showAIUIWindowsWithArray(items);
    drain();
    EXPECT_EQ(machine.opened, c.opened);
    std::vector<std::string> shown;
    for (const auto& call : popups->calls) {
      if (call.rfind("assistant:", 0) == 0 || call.rfind("failure:", 0) == 0) shown.push_back(call);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(VendorVoiceTest, AnAssistantRecordingGoesOutAndAFailureShowsTheWindow) {
  // The assistant's recording window opens when its recording begins.
  controller->dictationAIUIBegin();
  EXPECT_TRUE(popups->saw("recording:recording_assistant_TitleString"));
  controller->audioAIUIWithPath(recording(3200));
  ASSERT_EQ(machine.questions.size(), 1u);
  // The question goes out as audio, with the recording's byte count at the end of the logged
  // event.
  EXPECT_EQ(machine.events.back(), "ask:audio:main:3200");
  // The question callback takes 1 with an error; the assistant's failure window follows with ":5".
  machine.questions[0](1, ns::Error::withDescription("x", 1, "refused"));
  drain();
  EXPECT_TRUE(popups->saw("failure:recording_assistant_TitleString:5"));
  popups->calls.clear();
  // A 0-byte recording asks nothing and only closes the recording window.
  controller->audioAIUIWithPath(recording(0));
  EXPECT_EQ(machine.questions.size(), 1u);
  EXPECT_EQ(popups->calls, std::vector<std::string>{"closeRecording"});
}

// Each recording begins a session of its own: what the vendor answers for an earlier one is
// dropped.
TEST_F(VendorVoiceTest, AnswersForAnEarlierRecordingAreDropped) {
  // One dictation and one assistant question are left open, each with a callback held by the fake
  // machine.
  controller->dictationBegin();
  controller->dictationWithAudioPath(recording(100));
  controller->dictationAIUIBegin();
  controller->audioAIUIWithPath(recording(100));
  ASSERT_EQ(machine.dictations.size(), 1u);
  ASSERT_EQ(machine.questions.size(), 1u);
  // A newer recording begins before any held callback is answered.
  controller->dictationBegin();  // a newer recording
  popups->calls.clear();
  // An error, a last result and a question failure for the older recordings all arrive after it.
  machine.dictations[0].second(0, ns::Error::withDescription("x", 1, "closed"));
  machine.dictations[0].second(1, upload({1, true, "apd", {}, {"late"}}));
  machine.questions[0](1, ns::Error::withDescription("x", 1, "refused"));
  drain();
  // The message after << is built only when the expectation fails, so front() is read only when
  // the log is not empty.
  EXPECT_TRUE(popups->calls.empty()) << popups->calls.front();
  EXPECT_TRUE(machine.pasteboard.empty());
}
