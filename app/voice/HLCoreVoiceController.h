// The voice functions of the main view controller: the per-press state machine that turns the
// mouse's key notifications into voice sessions, the assembly of the recognised text, its
// insertion into the focused application, voice translation, the voice assistant, and the
// language defaults that follow the interface language.
//
// Everything runs on the main thread; delayed steps go to the main queue.
//
// The controller keeps the names the mouse's software has always used for its state:
//   savekey, presskey   where the press stands: the key press (HLKeyPress.h), whose table says
//                       what each key notification does; the controller runs its steps
//   listenortransbegin  the session's mode: 0 dictation, 1 voice translation, 2 voice assistant
//                       (voice::VoiceMode)
//   resultsave          the session's final segments joined, without the end mark shown after them
//   displaysave         the session's text as last shown; at the end, the text handed on
//                       (both kept by HLSpeechSessionText, which assembles the session's text)
//   isEmpty             true for no text, an empty one, or one with a blank (U+0020) anywhere:
//                       "not a single word", which decides whether a trailing blank is added
//
// Each key notification (allKeyNotification) first reads the stored actions' names again, then
// takes one step of the key press. initialize() (at start-up and at a change of the interface
// language) makes the press ready for the next key down, unless a key is held.
//
// A session, started by a key down (pl_dictationWithAudioPath): a new recorder, the recording
// window titled by the mode, the speech session in the recognition language. Each session is an
// object of its own (`session_`), which the next session's start replaces: the callbacks of a
// session hold it weakly and do nothing once it is gone, so replies of an earlier press are
// dropped. It ends once (`Session::ended`), at its first final result, "completed" or failure;
// then its text is handed on by the mode (inserted, translated and inserted, or run by the
// assistant).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HLAssistantMatcher.h"
#include "HLCorePopups.h"
#include "HLCoreVoiceServices.h"
#include "HLKeyPress.h"
#include "HLSpeechEvent.h"
#include "HLSpeechSessionText.h"
#include "VoiceKeys.h"
#include "foundation/notification_center.h"

class HLCoreVoiceController {
 public:
  using Text = std::optional<std::string>;

  HLCoreVoiceController(HLCoreVoiceServices services, std::shared_ptr<HLCorePopups> popups);
  ~HLCoreVoiceController();
  HLCoreVoiceController(const HLCoreVoiceController&) = delete;
  HLCoreVoiceController& operator=(const HLCoreVoiceController&) = delete;

  // Listens to "KeyNSNotificationCenter" (and stops at destruction).
  void observeKeyNotifications();

  // ---- The state machine ----------------------------------------------------------------------
  // The press state ready for the next press ("0", "0"). While a key is held it stays: that key's
  // key up still has to stop the recorder and the pump.
  void initialize();
  // One step of the state machine for a key notification's user info ("type", "keycode").
  void allKeyNotification(const ns::Notification& notification);

  // ---- One session ----------------------------------------------------------------------------
  void pl_dictationWithAudioPath(const std::string& path);
  // The session callback of the speech client.
  void speechResultCallBack(bool status, const ns::Id& object);
  static std::string getPath();
  // Stops and releases the session's recorder, if any, and starts a new one recording into `path`.
  void recorderWithPath(const std::string& path);
  // The recorder of the current session (the key up stops it); nullptr when none could be made.
  HLAudioRecorder* audioRecorder() const { return audioRecorder_.get(); }
  // The recording is kept: it stays in the Documents folder until the next start clears it.
  void deleteAudio() {}
  static bool isEmpty(const Text& text) { return HLSpeechSessionText::isEmpty(text); }

  // ---- Insertion and voice translation --------------------------------------------------------
  void sendPostWithTextArray(const Text& text);
  // Hands `text` to the insertion, as a text of the running session's function.
  void postVoiceTranslation(const std::string& text);
  void pl_audioTranslationWithText(const std::string& text);
  // The translation executor's callback for the spoken `text` of the current session: it shows the
  // translation beside the text and inserts it, or shows the failure. It holds the session
  // weakly and does nothing once a newer session has begun.
  HLCoreVoiceServices::TranslationCallback voiceTranslationCallBack(const std::string& text);

  // ---- Voice assistant ------------------------------------------------------------------------
  void VoiceAssistantprocess(const Text& text);
  // False when a stored action matched and its opening was started.
  bool openActionWithName(const Text& name);
  std::string getbaseUrl() const;
  void baseData();
  static Text deleteCharacters(const Text& text);
  static bool isUrlString(const Text& text);

  // ---- Language defaults ----------------------------------------------------------------------
  // Writes the language settings that go with the interface language, then asks the language
  // page to show them.
  void reloadBaseData();
  std::function<void()> onLanguageDefaultsWritten;

  // ---- The outside vendor's dictation, translation and assistant --------------------------------
  // A dictation or voice translation (by the mode) on the vendor's streaming dictation.
  void dictationBegin();
  // A recording for the vendor's assistant.
  void dictationAIUIBegin();
  // Sends the recorded file to the vendor's dictation.
  void dictationWithAudioPath(const std::string& path);
  void showWithResult(const ns::Ref<HLDictationUploadResult>& result);
  void showWithResultCorrectWithResult(const ns::Ref<HLDictationUploadResult>& result, const std::string& resultString);
  // The vendor's translation of the text, shown and inserted.
  void audioTranslationWithText(const std::string& text);
  static ns::Id getWithKey(const std::string& key);
  // Sends the recorded file to the vendor's assistant and acts on its answer.
  void audioAIUIWithPath(const std::string& path);
  void showAIUIWindowsWithArray(const ns::Ref<ns::Array>& items);
  // Skill identifiers the assistant answers itself, as one comma-separated text.
  static const std::string& answeredSkills();
  // The address a video-search answer names, prepared for opening; nullopt unless http or https.
  static std::optional<std::string> videoAddress(const std::string& answer, const std::string& dictationValue);
  const std::vector<std::string>& audioResultArray() const { return audioResultArray_; }
  const std::vector<std::string>& audioCorrectResultArray() const { return audioCorrectResultArray_; }
  void setMode(voice::VoiceMode mode) { listenortransbegin_ = mode; }

  // State, readable for the main view and for tests, in the texts and numbers the key
  // notification uses: "0", "1" or "2"; "0" or "1"; the mode's number.
  std::string savekey() const { return std::to_string(static_cast<int>(press_.savekey)); }
  std::string presskey() const { return press_.presskey ? "1" : "0"; }
  int listenortransbegin() const { return static_cast<int>(listenortransbegin_); }
  voice::VoiceMode mode() const { return listenortransbegin_; }
  const Text& displaysave() const { return text_.displaysave(); }
  const Text& resultsave() const { return text_.resultsave(); }
  const std::vector<std::string>& actionArray() const { return assistant_.actionNames(); }
  const std::vector<std::string>& nameArray() const { return assistant_.applicationNames(); }
  // The "type" and "keycode" texts of the last recorded key event (nullopt at start; which
  // notifications are recorded is in the key-press table). A key notification with the same two
  // texts is a repeat and ends at the filter.
  const Text& lastType() const { return press_.lastType; }
  void setLastType(Text type) { press_.lastType = std::move(type); }
  const Text& lastKeyCode() const { return press_.lastKeyCode; }
  void setLastKeyCode(Text keyCode) { press_.lastKeyCode = std::move(keyCode); }
  // The recording file of the current session; each session's start sets it again (getPath()).
  const std::string& currentPath() const { return currentPath_; }
  void setCurrentPath(std::string path) { currentPath_ = std::move(path); }

  static constexpr std::chrono::milliseconds kKeyDelay{100};
  static constexpr int kFailureWindowSeconds = 5;
  // Text with the end marks decoded once each: "&quot;", "&lt;", "&amp;", "&gt;".
  static std::string decodeEntities(const std::string& text);
  // The text to insert for a translation into `targetValue`.
  static std::string insertedTranslation(const std::string& translated, const std::string& targetValue);
  // The final text of a session in the dictation language `dictationValue`.
  static std::string finishedText(std::string text, const std::string& dictationValue) {
    return HLSpeechSessionText::finishedText(std::move(text), dictationValue);
  }

 private:
  void showFailure();
  void showFailureWithTitle(const std::string& titleKey);
  void showVendorFailure();
  // The matching of a spoken command (HLAssistantMatcher): a stored action's name, or the last
  // installed application whose name matches.
  bool actionMatches(const Text& openStr) const { return assistant_.actionMatches(openStr); }
  std::optional<std::string> applicationCandidate(const Text& openStr) const {
    return assistant_.applicationCandidate(openStr);
  }
  void webSearch(const std::string& text);
  void finishVendorText();
  void restartVendorText();
  static std::vector<std::uint8_t> readRecording(const std::string& path);
  // The session's callback, decoded: each event of the speech session.
  void onSpeechEvent(const speech_event::Partial& partial);
  void onSpeechEvent(const speech_event::Final& final);
  void onSpeechEvent(const speech_event::Completed& completed);
  void onSpeechEvent(const speech_event::Failed& failed);
  void onSpeechEvent(const speech_event::Restarted& restarted);
  // Ends the session and hands its text on by the mode (none: the failure window).
  void handOn(const Text& text, bool afterFinalReply);
  void reloadActionNames();
  // One step of the key press.
  void run(const key_press::Step& step);
  void closeRecordingWindowLater();
  void resetPresskeyLater();
  // The parts of a session's start.
  static std::string recognitionLanguage();
  void startSpeechSession(const std::string& language);
  template <class F>
  void onMainQueue(F&& work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Shows the failure window of an action that did not open, unless the controller is gone.
  HLCoreVoiceServices::Opened openErrorUnlessOpened();
  // One session, from the press (or the vendor's recording) that starts it to the start of the
  // next one.
  struct Session;
  // Begins a new session: the one before it is gone, and with it every callback it handed out.
  void beginSession();
  // A callback for the current session: it calls `work` with the controller and its own
  // arguments while that session is the controller's, and does nothing once a newer session has
  // begun or the controller is gone.
  template <class F>
  auto forThisSession(F&& work);
  // Runs `work` on the main queue, unless by then a newer session has begun.
  template <class F>
  void onMainQueueInThisSession(F&& work);

  HLCoreVoiceServices services_;
  std::shared_ptr<HLCorePopups> popups_;

  // The key press: `savekey`, `presskey` and the last recorded key event.
  key_press::State press_;
  voice::VoiceMode listenortransbegin_ = voice::VoiceMode::dictation;
  // The session's text: speech events in, shown and handed-on text out.
  HLSpeechSessionText text_;
  // The assistant's matching, with the stored actions' and the installed applications' names.
  HLAssistantMatcher assistant_;
  std::vector<std::string> audioResultArray_;
  std::vector<std::string> audioCorrectResultArray_;
  std::string currentPath_;
  std::unique_ptr<HLAudioRecorder> audioRecorder_;

  std::shared_ptr<HLCoreVoiceController*> alive_;
  // The current session, held only here (before the first press, one that no press started).
  std::shared_ptr<Session> session_;
  ns::Id observer_;
};
