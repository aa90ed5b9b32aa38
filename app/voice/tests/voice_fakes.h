// Fakes at the machine's edge for the voice pipeline's tests: the pop-ups and the recorder,
// pump, translation, pasteboard, paste key and desktop opener, each recording what it was asked.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "HLCoreLogManager.h"
#include "HLCoreVoiceController.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"
#include "silent_recorder.h"
#include "standin.h"

namespace voicefakes {

// Records what the pipeline does to the windows, one short line per call.
class FakePopups : public HLCorePopups {
 public:
  std::vector<std::string> calls;
  void showAudioRecorderViewWithTitle(const std::string& t) override { calls.push_back("recording:" + t); }
  void closeRecordingWindow() override { calls.push_back("closeRecording"); }
  // A failure window and its delayed close show as one call, "failure:<title>:<seconds>".
  void showAudioRecorderFailViewWithTitle(const std::string& t) override { calls.push_back("failure:" + t); }
  std::shared_ptr<HLCoreRecordFailedWindowController> coreRecordFailedWindowController() const override {
    return nullptr;
  }
  void closeWithDelayTime(int seconds, const std::shared_ptr<HLCoreRecordFailedWindowController>&) override {
    if (!calls.empty() && calls.back().rfind("failure:", 0) == 0) {
      calls.back() += ":" + std::to_string(seconds);
    } else {
      calls.push_back("closeAfter:" + std::to_string(seconds));
    }
  }
  void showDictationWithText(const std::string& t, bool end) override {
    calls.push_back("dictation:" + t + (end ? ":end" : ""));
  }
  void showTranslationWindowsWithText(const std::string& t, bool end) override {
    calls.push_back("translation:" + t + (end ? ":end" : ""));
  }
  void setTranslationData(const std::string& v, const std::string& r) override {
    calls.push_back("translated:" + v + "|" + r);
  }
  void showVoiceAssistantWindowWithText(const std::string& t) override { calls.push_back("assistant:" + t); }
  void showVoiceAssistantWindowWithText(const std::string& t, const std::string& r) override {
    calls.push_back("assistant:" + t + "|" + r);
  }
  void closeAllAlter() override { calls.push_back("closeAll"); }
  void closeRecordingFailWindow() override { calls.push_back("closeFailure"); }

  bool saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  std::size_t count(const std::string& prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
};

struct Machine {
  std::vector<std::string> events;  // "record", "stopRecord", "start:<lang>", "stop", "paste"
  // The pump's delivery mode, and what it was at each session's start.
  bool isAllBack = true;
  std::vector<bool> isAllBackAtStart;
  std::vector<HLCoreVoiceServices::SessionCallback> sessions;
  std::vector<std::string> messageIds;  // of each session's authentication
  std::vector<std::pair<ns::Ref<HLPLTranslationParam>, HLCoreVoiceServices::TranslationCallback>> translations;
  std::vector<std::string> pasteboard;
  std::vector<HLCoreVoiceServices::Insertion> insertions;  // each text inserted, as it was handed over
  int releases = 0;                                        // the presses' keys released
  std::vector<std::string> opened;                         // "url:...", "file:...", "app:..."
  std::set<std::string> installed;
  std::vector<ns::Ref<HLActionModel>> actions;
  bool urlOpens = true;
  bool fileOpens = true;
  std::set<std::string> defaultApplications;  // the MIME types that have one
  // The outside vendor.
  std::vector<std::pair<std::size_t, HLCoreVoiceServices::VendorCallback>> dictations;  // bytes sent
  std::vector<std::pair<ns::Ref<HLMachineTranslationParam>, HLCoreVoiceServices::VendorCallback>> vendorTranslations;
  std::vector<HLCoreVoiceServices::VendorCallback> questions;

  HLCoreVoiceServices services() {
    HLCoreVoiceServices s;
    s.startRecorder = [this](const std::string& path) {
      return silentRecorder(path, [this](const std::string& e) { events.push_back(e); });
    };
    s.setIsAllBack = [this](bool value) { isAllBack = value; };
    s.startPump = [this](const ns::Ref<HLPLWebSocketAuthenticationParam>& p, HLCoreVoiceServices::SessionCallback cb) {
      isAllBackAtStart.push_back(isAllBack);
      events.push_back("start:" + p->body->body->lang->utf8());
      messageIds.push_back(p->body->body->messageId ? p->body->body->messageId->utf8() : "(none)");
      sessions.push_back(std::move(cb));
    };
    s.stopPump = [this] { events.push_back("stop"); };
    s.translate = [this](const ns::Ref<HLPLTranslationParam>& p, HLCoreVoiceServices::TranslationCallback cb) {
      translations.emplace_back(p, std::move(cb));
    };
    s.queryActions = [this] { return actions; };
    s.insertText = [this](const HLCoreVoiceServices::Insertion& insertion) {
      pasteboard.push_back(insertion.text);
      insertions.push_back(insertion);
      events.push_back("paste");
    };
    s.keyReleased = [this] { ++releases; };
    s.openURL = [this](const std::string& u) {
      opened.push_back("url:" + u);
      return urlOpens;
    };
    // The reporting openers answer on the main queue, as the desktop's do.
    s.openURLReporting = [this](const std::string& u, HLCoreVoiceServices::Opened done) {
      opened.push_back("url:" + u);
      dispatch::mainQueue().async([done, ok = urlOpens] { done(ok); });
    };
    s.openFile = [this](const std::string& f, HLCoreVoiceServices::Opened done) {
      opened.push_back("file:" + f);
      dispatch::mainQueue().async([done, ok = fileOpens] { done(ok); });
    };
    s.openWithDefaultApplication = [this](const std::string& target, const std::string& type,
                                          HLCoreVoiceServices::Opened done) {
      opened.push_back(type + ":" + target);
      dispatch::mainQueue().async([done, ok = defaultApplications.count(type) > 0] { done(ok); });
    };
    s.launchApplication = [this](const std::string& n) {
      opened.push_back("app:" + n);
      return installed.count(n) > 0;
    };
    s.applicationNames = [this] { return std::vector<std::string>(installed.begin(), installed.end()); };
    s.connectVendorDictation = [this](const ns::Ref<HLDictationWebSocketParam>&) { events.push_back("vendorConnect"); };
    s.sendVendorDictation = [this](std::vector<std::uint8_t> data, HLCoreVoiceServices::VendorCallback cb) {
      dictations.emplace_back(data.size(), std::move(cb));
    };
    s.vendorTranslate = [this](const ns::Ref<HLMachineTranslationParam>& p, HLCoreVoiceServices::VendorCallback cb) {
      vendorTranslations.emplace_back(p, std::move(cb));
    };
    s.askAssistant = [this](const std::string& type, const std::string& scene, std::vector<std::uint8_t> audio,
                            HLCoreVoiceServices::VendorCallback cb) {
      events.push_back("ask:" + type + ":" + scene + ":" + std::to_string(audio.size()));
      questions.push_back(std::move(cb));
    };
    return s;
  }
};

// What every voice test holds: its own settings folder, the manual clock, the machine's edge, the
// pop-ups and the controller under test.
struct VoiceParts {
  voicetest::PrivateHome home;
  // The Documents folder, where the sessions record, as a desktop session has it.
  bool documents = std::filesystem::create_directories(home.path() / "Documents");
  // Gone before the home: the log's writer thread has written every entry of the test, so it does
  // not make the removed home again.
  struct LogWritten {
    ~LogWritten() { HLCoreLogManager::flush(); }
  } logWritten;
  dispatch::ScopedManualClock clock;
  Machine machine;
  std::shared_ptr<FakePopups> popups = std::make_shared<FakePopups>();
  std::unique_ptr<HLCoreVoiceController> controller;
};

}  // namespace voicefakes
