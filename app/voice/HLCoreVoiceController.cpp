/*
 * Turns the mouse's key notifications into voice sessions and hands each session's recognised text
 * on by its mode. Each notification reloads the stored action names, then applies one key-press
 * transition: `press_` holds the transition's in-between state while its steps run, and its final
 * state afterwards. A start step begins a new `Session`, a new recorder, the recording window and
 * the speech pump. The pump's replies are decoded into events and dispatched by type. The first
 * final, completed or failed event ends the session and routes its text to insertion, translation
 * or the assistant. Callbacks that outlive a session or the controller are dropped, through
 * `session_` and the weak `alive_` pointer.
 */
#include "HLCoreVoiceController.h"

#include <QString>
#include <QUrl>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <variant>

#include "HLActionOpening.h"
#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "HLCoreVoiceControllerParts.h"
#include "HLSpeechEvent.h"
#include "HLSpokenNames.h"
#include "LanguageDefaults.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "TextEntities.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"

using voicecore::contentText;
using voicecore::defaults;
using voicecore::integerValue;
using voicecore::setting;
using voicecore::titleForMode;
using voice::VoiceMode;

namespace {

// True for a text of nothing but white space (Unicode's, so also U+00A0 and U+3000).
bool onlyBlanks(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

// Gives the string value of `key`, or a number's string form (a numeric keycode 53 becomes "53"),
// so the key press compares texts only. It gives nullopt when there is no user info or the value
// is of another type.
std::optional<std::string> userInfoText(const ns::Notification& n, const char* key) {
  if (!n.userInfo()) return std::nullopt;
  auto value = n.userInfo()->objectForKey(key);
  if (auto s = ns::cast<ns::String>(value)) return s->utf8();
  if (auto number = ns::cast<ns::Number>(value)) return number->stringValue();
  return std::nullopt;
}

}  // namespace

// `alive_` exists only to hand out weak copies: once it is reset, every callback holding one finds
// nothing. The first `session_` is one that no press started.
HLCoreVoiceController::HLCoreVoiceController(HLCoreVoiceServices services, std::shared_ptr<HLCorePopups> popups)
    : services_(std::move(services)),
      popups_(std::move(popups)),
      alive_(std::make_shared<HLCoreVoiceController*>(this)),
      session_(std::make_shared<Session>(*this)) {}

// The observer is removed before `alive_` is reset. A delayed failure callback from
// openErrorUnlessOpened then sees the controller gone and does nothing.
HLCoreVoiceController::~HLCoreVoiceController() {
  if (observer_) ns::NotificationCenter::defaultCenter().removeObserver(observer_);
  alive_.reset();
}

// The observer captures a weak pointer rather than `this`, so a notification that arrives after
// destruction does nothing.
void HLCoreVoiceController::observeKeyNotifications() {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  observer_ = ns::NotificationCenter::defaultCenter().addObserverForName(std::string(settings::kKeyNotification),
                                                                         nullptr, [weak](const ns::Notification& n) {
                                                                           if (auto self = weak.lock())
                                                                             (*self)->allKeyNotification(n);
                                                                         });
}

// ---- The state machine ---------------------------------------------------------------------------

void HLCoreVoiceController::initialize() { press_ = key_press::initialized(press_); }

// Steps run while `press_` holds `t.during`. Delayed steps read it after kKeyDelay, by which time
// it holds `t.after` or a later state.
void HLCoreVoiceController::allKeyNotification(const ns::Notification& notification) {
  // The assistant matches against the names read at the most recent key notification, not at the
  // moment the session ends.
  reloadActionNames();
  const key_press::Transition t = key_press::next(press_, {userInfoText(notification, voice::kTypeKey),
                                                           userInfoText(notification, voice::kKeyCodeKey)});
  press_ = t.during;
  for (const auto& step : t.steps) run(step);
  press_ = t.after;
}

// The names of the stored actions, fresh at every key.
void HLCoreVoiceController::reloadActionNames() {
  // Names keep the order `queryActions` returns. Without that service the list is emptied.
  std::vector<std::string> names;
  if (services_.queryActions) {
    for (const auto& action : services_.queryActions()) names.push_back(contentText(action->name));
  }
  assistant_.setActionNames(std::move(names));
}

void HLCoreVoiceController::run(const key_press::Step& step) {
  using Kind = key_press::Step::Kind;
  switch (step.kind) {
    case Kind::closePopups: popups_->closeAllAlter(); break;
    case Kind::closeRecordingWindowLater: closeRecordingWindowLater(); break;
    case Kind::resetPresskeyLater: resetPresskeyLater(); break;
    case Kind::clearTexts: text_.clear(); break;
    // The mode is set first: the recording window's title and, later, handOn both read
    // `listenortransbegin_`. The path argument is not used by pl_dictationWithAudioPath.
    case Kind::startSession:
      listenortransbegin_ = step.mode;
      pl_dictationWithAudioPath(currentPath_);
      break;
    // Only the recording and the pump stop here. The session stays open until its final, completed
    // or failed event arrives.
    case Kind::stopRecording:
      if (audioRecorder_) audioRecorder_->stop();
      if (services_.keyReleased) services_.keyReleased();
      if (services_.stopPump) services_.stopPump();
      break;
    case Kind::log: ns::systemLog(step.text); break;
  }
}

// After 100 ms, the window is closed only if the press is idle by then, so a new key down within
// that time keeps its window.
void HLCoreVoiceController::closeRecordingWindowLater() {
  onMainQueue(
      [](HLCoreVoiceController& self) {
        if (self.press_.savekey == key_press::PressState::idle) self.popups_->closeRecordingWindow();
      },
      kKeyDelay);
}

void HLCoreVoiceController::resetPresskeyLater() {
  // Unlike the window close, this reset happens whatever the press state is 100 ms later.
  onMainQueue([](HLCoreVoiceController& self) { self.press_.presskey = false; }, kKeyDelay);
}

// ---- One session ---------------------------------------------------------------------------------

std::string HLCoreVoiceController::getPath() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  // Without a Documents folder the path is "/olvane_mouse.pcm". Each session uses this same path.
  const std::string path = (folders.empty() ? std::string() : folders.front()) + "/olvane_mouse.pcm";
  ns::systemLog("---record path--" + path);
  return path;
}

// Replacing `session_` drops the only strong reference to the old session, so every callback
// handed out for it turns into a no-op.
void HLCoreVoiceController::beginSession() { session_ = std::make_shared<Session>(*this); }

void HLCoreVoiceController::pl_dictationWithAudioPath(const std::string&) {
  // The new session must exist before the pump starts, so that the pump's callback belongs to it.
  beginSession();
  // The session's recording: a file recorder of its own (the previous one stops first).
  currentPath_ = getPath();
  recorderWithPath(currentPath_);
  // The recording window, titled by the mode.
  popups_->closeRecordingWindow();
  popups_->showAudioRecorderViewWithTitle(HLChangeLanguage::localizedString(titleForMode(listenortransbegin_)));
  startSpeechSession(recognitionLanguage());
  // The recording is kept.
  deleteAudio();
}

// The dictation setting as the speech session's language: a number as it stands, a named language
// by its code, anything else "0".
std::string HLCoreVoiceController::recognitionLanguage() {
  // For example, a stored "3" gives "3", and a named language gives its code. Anything else, such
  // as "0" with no named entry, gives "0".
  const std::string stored = setting(settings::kDictationValue);
  ns::systemLog("-听写-sourceStr--" + stored + "----");
  std::string lang = "0";
  if (integerValue(stored) != 0) {
    lang = stored;
  } else if (const auto* named = language_defaults::namedCode(stored)) {
    lang = named->code;
  }
  ns::systemLog("-听写-sourceStr--" + lang + "----");
  return lang;
}

// The speech session, with the pump's result handler in its per-result mode.
void HLCoreVoiceController::startSpeechSession(const std::string& language) {
  auto param =
      HLPLWebSocketAuthenticationParam::make(language, speech::settings::value(speech::settings::kSpeechMessageId));
  // The pump is set to per-result mode before it starts.
  if (services_.setIsAllBack) services_.setIsAllBack(false);
  if (services_.startPump) {
    // A reply of an earlier press never reaches this one.
    services_.startPump(param, forThisSession([](HLCoreVoiceController& self, bool status, const ns::Id& object) {
                          self.speechResultCallBack(status, object);
                        }));
  }
}

void HLCoreVoiceController::recorderWithPath(const std::string& path) {
  // The previous recorder is stopped and released first. If `startRecorder` is missing or returns
  // nothing, the pointer stays null and the key up's stop skips it.
  if (audioRecorder_) audioRecorder_->stop();
  audioRecorder_.reset();
  if (services_.startRecorder) audioRecorder_ = services_.startRecorder(path);
}

void HLCoreVoiceController::speechResultCallBack(bool status, const ns::Id& object) {
  // The session ended at its first final result, "completed" or failure: whatever follows is not
  // the user's any more.
  if (session_->ended) return;
  // The decoded variant picks the onSpeechEvent overload by event type.
  std::visit([this](const auto& event) { onSpeechEvent(event); }, speech_event::decode(status, object));
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Partial& partial) {
  const auto& reply = partial.reply;
  // With no partial text, the windows show an empty text.
  const std::string shown = text_.partial(reply).value_or("");
  switch (listenortransbegin_) {
    case VoiceMode::dictation: popups_->showDictationWithText(shown, false); break;
    case VoiceMode::translation:
      // The translation window is updated only for a reply that carries a non-empty transcript.
      if (reply.transcript && !reply.transcript->empty()) popups_->showTranslationWindowsWithText(shown, false);
      break;
    case VoiceMode::assistant:
      popups_->closeRecordingWindow();
      popups_->showVoiceAssistantWindowWithText(shown);
      break;
  }
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Final& final) {
  // The final replies are joined and finished for the dictation language.
  handOn(text_.finish(final.replies, setting(settings::kDictationValue)), true);
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Completed&) {
  ns::systemLog("---comletestr:completed");
  // The session ended without a final reply: what was shown is the text, as it stands.
  handOn(text_.finishAsShown(), false);
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Failed& failed) {
  ns::systemLog("---comletestr:" + (failed.error ? failed.error->description() : std::string("(null)")));
  // The session is marked ended first, so later replies from this pump are ignored.
  session_->ended = true;
  popups_->closeRecordingWindow();
  onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Restarted&) {
  // The connection was made again and recognises the recording from its start: its segments
  // replace the ones heard so far. What is shown stays until its first reply changes it.
  text_.restart();
}

void HLCoreVoiceController::handOn(const Text& text, bool afterFinalReply) {
  // The session is ended before anything else, so replies arriving during the hand-on are ignored.
  session_->ended = true;
  popups_->closeRecordingWindow();
  switch (listenortransbegin_) {
    case VoiceMode::dictation:
      // Dictation always shows the final window, even with no text. The insertion skips a missing
      // or empty text.
      popups_->showDictationWithText(text.value_or(""), true);
      sendPostWithTextArray(text);
      break;
    case VoiceMode::translation:
      if (text && !text->empty()) {
        popups_->showTranslationWindowsWithText(*text, true);
        pl_audioTranslationWithText(*text);
      }
      break;
    case VoiceMode::assistant:
      if (afterFinalReply) popups_->closeRecordingWindow();
      VoiceAssistantprocess(text);
      break;
  }
  // A missing text also queues the failure window, whatever the mode.
  if (!text) onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
}

void HLCoreVoiceController::showFailure() {
  // In assistant mode the failure window goes through one more main-queue hop after the recording
  // window closes.
  if (listenortransbegin_ == VoiceMode::assistant) {
    popups_->closeRecordingWindow();
    onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(VoiceMode::assistant)); });
    return;
  }
  showFailureWithTitle(titleForMode(listenortransbegin_));
}

void HLCoreVoiceController::showFailureWithTitle(const std::string& titleKey) {
  popups_->showAudioRecorderFailViewWithTitle(HLChangeLanguage::localizedString(titleKey));
  // The window is taken right after it is shown, so the 5-second close targets this window even if
  // a newer one replaces it.
  popups_->closeWithDelayTime(kFailureWindowSeconds, popups_->coreRecordFailedWindowController());
}

// ---- Insertion and voice translation -------------------------------------------------------------

void HLCoreVoiceController::sendPostWithTextArray(const Text& text) {
  ns::debugLog("---post---" + text.value_or("(null)"));
  // A missing or empty text is only logged; nothing is inserted.
  if (!text || text->empty()) {
    ns::systemLog("------");
    return;
  }
  // The text is copied into the task, which runs later on the main queue.
  onMainQueue([text = *text](HLCoreVoiceController& self) {
    if (text.empty()) return;
    self.postVoiceTranslation(text);
  });
}

void HLCoreVoiceController::postVoiceTranslation(const std::string& text) {
  if (services_.insertText) {
    // Whether the press is still active is read at insertion time, not when the text was
    // recognised.
    services_.insertText({text, listenortransbegin_, press_.savekey != key_press::PressState::idle});
  }
}

void HLCoreVoiceController::pl_audioTranslationWithText(const std::string& text) {
  std::string source = setting(settings::kDictationValue);
  // A numeric setting is used as it is. A named language is replaced by its code only when it is
  // marked as a translation source; otherwise its integer value is passed.
  if (integerValue(source) == 0) {
    const auto* named = language_defaults::namedCode(source);
    if (named && named->translationSource) source = named->code;
  }
  auto param = HLPLTranslationParam::make(text, integerValue(source),
                                          integerValue(setting(settings::kTranslationTargetValue)), "iOS");
  if (services_.translate) services_.translate(param, voiceTranslationCallBack(text));
}

HLCoreVoiceServices::TranslationCallback HLCoreVoiceController::voiceTranslationCallBack(const std::string& text) {
  // A translation that comes back after a new press is not pasted into it.
  return forThisSession([text](HLCoreVoiceController& me, int failed, const ns::Id& object) {
    auto result = ns::cast<HLPLTranslationResult>(object);
    // A non-zero failure flag or an object of another type shows the failure text beside the
    // spoken text and inserts nothing.
    if (failed != 0 || !result) {
      me.onMainQueue([text](HLCoreVoiceController& s) { s.popups_->setTranslationData(text, "翻译失败"); });
      return;
    }
    const std::string translated = result->body ? contentText(result->body->translatedText) : std::string();
    ns::debugLog("--Pellor翻译---" + (result->toJSONString() ? result->toJSONString()->utf8() : std::string()) + "---");
    // Only the translation's byte length is logged, not its content.
    HLCoreLogManager::setLogWithLog(
        "Pellor文本翻译最终结果--" +
        std::string(translated.empty() ? "" : "(" + std::to_string(translated.size()) + " bytes)"));
    // The code is copied out so the main-queue task does not need the result object.
    const long long code = result->code;
    // This is a second session check: a newer press may begin between the reply and the main-queue
    // run.
    me.onMainQueueInThisSession([text, translated, code](HLCoreVoiceController& s) {
      // An empty translation, or one of only blanks, is a failed one: nothing to paste, the
      // clipboard stays as it was.
      if (code != 8000 || onlyBlanks(translated)) {
        s.onMainQueue([text](HLCoreVoiceController& t) { t.popups_->setTranslationData(text, "翻译失败"); });
        return;
      }
      // A trailing blank may be added and entities decoded; the window still shows the undecoded
      // translation.
      const std::string inserted = insertedTranslation(translated, setting(settings::kTranslationTargetValue));
      ns::debugLog("resultStr = " + inserted);
      ns::debugLog("---pl-语音翻译 " + inserted);
      s.popups_->setTranslationData(text, translated);
      s.postVoiceTranslation(inserted);
    });
  });
}

std::string HLCoreVoiceController::decodeEntities(const std::string& text) { return text_entities::decode(text); }

std::string HLCoreVoiceController::insertedTranslation(const std::string& translated, const std::string& targetValue) {
  std::string text = translated;
  // isEmpty is true for a text containing a blank. So "hello" becomes "hello " and "hello world"
  // stays as it is, unless the target language takes no trailing blank at all. Entities are
  // decoded after the blank is appended.
  if (!HLSpeechSessionText::withoutTrailingBlank(targetValue) && !isEmpty(text)) text += " ";
  return decodeEntities(text);
}

// ---- Voice assistant -----------------------------------------------------------------------------

HLCoreVoiceController::Text HLCoreVoiceController::deleteCharacters(const Text& text) {
  return spoken_names::normalised(text);
}

bool HLCoreVoiceController::isUrlString(const Text& text) {
  if (!text) return false;
  std::string tested = *text;
  if (tested.size() >= 5 && tested.compare(0, 4, "www.") == 0) tested = "http://" + tested;
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      R"(\bhttps?://[a-zA-Z0-9\-.]+(?::(\d+))?(?:(?:/[a-zA-Z0-9\-._?,'+\&%$=~*!():@\\]*)+)?)"));
  return pattern.match(QString::fromStdString(tested)).hasMatch();
}

void HLCoreVoiceController::baseData() {
  // Without the service, the application list becomes empty and no application can match.
  assistant_.setApplicationNames(services_.applicationNames ? services_.applicationNames()
                                                            : std::vector<std::string>{});
}

std::string HLCoreVoiceController::getbaseUrl() const {
  return HLAssistantMatcher::searchBase(setting(settings::kSearchEngineString),
                                        defaults().boolForKey(settings::kIpLocation));
}

void HLCoreVoiceController::VoiceAssistantprocess(const Text& text) {
  // No text shows the assistant failure window; nothing is matched or opened.
  if (!text) {
    popups_->closeRecordingWindow();
    onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(VoiceMode::assistant)); });
    return;
  }
  const auto command = assistant_.command(*text, getbaseUrl());
  // The user's own actions first.
  if (command.action) {
    // The normalised spoken text is passed, and the result is ignored.
    openActionWithName(command.openStr);
    return;
  }
  // Then the installed applications.
  if (command.application && services_.launchApplication && services_.launchApplication(*command.application)) return;
  // Else a web search for the spoken text.
  if (services_.openURL) services_.openURL(command.webSearch);
}

bool HLCoreVoiceController::openActionWithName(const Text& name) {
  // True means nothing was opened: no service or no matching action.
  if (!services_.queryActions) return true;
  const ns::Ref<HLActionModel> match = HLAssistantMatcher::actionNamed(services_.queryActions(), name);
  if (!match) return true;
  const std::string url = contentText(match->url);
  if (match->type == HLActionModel::TypeApplication) {
    if (services_.launchApplication) services_.launchApplication(url);
  } else if (match->type == HLActionModel::TypeURL) {
    std::string address = url;
    // "www.x" without a scheme becomes "http://www.x".
    if (address.find("www") != std::string::npos && address.find("http") == std::string::npos) {
      address = "http://" + address;
    }
    onMainQueue([address](HLCoreVoiceController& self) {
      action_opening::openAddress(self.services_, address, self.openErrorUnlessOpened());
    });
  } else {
    // The stored file address is percent-decoded. The text after the last "file:/" is kept, so
    // "file:/Users/a%20b" becomes "/Users/a b". The bookmark goes with it to resolve the path.
    const std::string path = QUrl::fromPercentEncoding(QByteArray::fromStdString(url)).toStdString();
    const ns::Ref<ns::Data> bookmark = match->bookmark;
    onMainQueue([path, bookmark](HLCoreVoiceController& self) {
      std::string file = path;
      if (auto at = file.rfind("file:/"); at != std::string::npos) file = file.substr(at + 6);
      action_opening::openFile(self.services_, action_opening::actionFilePath(file, bookmark),
                               self.openErrorUnlessOpened());
    });
  }
  return false;
}

HLCoreVoiceServices::Opened HLCoreVoiceController::openErrorUnlessOpened() {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  // The opener reports whether it opened. The error window appears only on failure, and only while
  // the controller still exists.
  return [weak](bool opened) {
    auto self = weak.lock();
    if (!opened && self) (*self)->showFailureWithTitle("foundation_app_actionSetting_actionOpenError");
  };
}

// ---- Language defaults ---------------------------------------------------------------------------

void HLCoreVoiceController::reloadBaseData() {
  // The languages are chosen for an interface-language change from the user's language (empty when
  // none) and the IP-location flag, then stored.
  const auto& languages = language_defaults::languagesFor(language_defaults::kInterfaceLanguageChange,
                                                          HLChangeLanguage::userLanguage().value_or(""),
                                                          defaults().boolForKey(settings::kIpLocation));
  language_defaults::store(languages, true);
  // The language page shows what was just written.
  if (onLanguageDefaultsWritten) onLanguageDefaultsWritten();
}
