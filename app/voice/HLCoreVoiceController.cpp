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
using voice::KeyPress;
using voice::PressState;
using voice::VoiceMode;

namespace {

// True for a text of nothing but white space (Unicode's, so also U+00A0 and U+3000).
bool onlyBlanks(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

std::optional<std::string> userInfoText(const ns::Notification& n, const char* key) {
  if (!n.userInfo()) return std::nullopt;
  auto value = n.userInfo()->objectForKey(key);
  if (auto s = ns::cast<ns::String>(value)) return s->utf8();
  if (auto number = ns::cast<ns::Number>(value)) return number->stringValue();
  return std::nullopt;
}

}  // namespace

HLCoreVoiceController::HLCoreVoiceController(HLCoreVoiceServices services, std::shared_ptr<HLCorePopups> popups)
    : services_(std::move(services)),
      popups_(std::move(popups)),
      alive_(std::make_shared<HLCoreVoiceController*>(this)) {}

HLCoreVoiceController::~HLCoreVoiceController() {
  if (observer_) ns::NotificationCenter::defaultCenter().removeObserver(observer_);
  alive_.reset();
}

void HLCoreVoiceController::observeKeyNotifications() {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  observer_ = ns::NotificationCenter::defaultCenter().addObserverForName(std::string(settings::kKeyNotification),
                                                                         nullptr, [weak](const ns::Notification& n) {
                                                                           if (auto self = weak.lock())
                                                                             (*self)->allKeyNotification(n);
                                                                         });
}

// ---- The state machine ---------------------------------------------------------------------------

void HLCoreVoiceController::initialize() {
  if (savekey_ != PressState::idle) return;
  presskey_ = false;
}

void HLCoreVoiceController::allKeyNotification(const ns::Notification& notification) {
  reloadActionNames();
  const auto keycode = userInfoText(notification, voice::kKeyCodeKey);
  const auto type = userInfoText(notification, voice::kTypeKey);
  if (isRepeat(type, keycode)) return;
  // From the notification's texts to what they name: the press, and the mode of the key.
  const auto press = voice::keyPressOf(type);
  const auto mode = keycode ? voice::modeForKeyCode(integerValue(*keycode)) : std::nullopt;
  const LastKey last = press == KeyPress::down ? keyDown(mode) : press == KeyPress::up ? keyUp(mode) : LastKey::record;
  if (last == LastKey::record) {
    lastKeyCode_ = keycode;
    lastType_ = type;
  }
}

// The names of the stored actions, fresh at every key.
void HLCoreVoiceController::reloadActionNames() {
  actionArray_.clear();
  if (services_.queryActions) {
    for (const auto& action : services_.queryActions()) actionArray_.push_back(contentText(action->name));
  }
}

// Auto-repeated key downs of a held button end here.
bool HLCoreVoiceController::isRepeat(const Text& type, const Text& keycode) const {
  return type && lastType_ && *type == *lastType_ && keycode && lastKeyCode_ && *keycode == *lastKeyCode_;
}

HLCoreVoiceController::LastKey HLCoreVoiceController::keyDown(std::optional<VoiceMode> mode) {
  popups_->closeAllAlter();
  ns::systemLog("key down");
  // Held: the key down changes nothing more.
  if (savekey_ == PressState::awaitingKeyUp) return LastKey::keep;
  // Idle, presskey set: the press after a session only closes its pop-ups.
  if (presskey_) {
    resetPresskeyLater();
    return LastKey::keep;
  }
  // Idle, presskey clear: the press starts a session and is held.
  presskey_ = true;
  savekey_ = PressState::awaitingKeyUp;
  text_.clear();
  if (mode) {
    listenortransbegin_ = *mode;
    pl_dictationWithAudioPath(currentPath_);
  }
  return LastKey::record;
}

HLCoreVoiceController::LastKey HLCoreVoiceController::keyUp(std::optional<VoiceMode> mode) {
  closeRecordingWindowLater();
  ns::systemLog("keyup1111-@" + savekey());
  // Idle: no key down of this press is awaiting its key up.
  if (savekey_ == PressState::idle) return LastKey::keep;
  // Held: the key up ends the recording, and the press.
  if (mode) {
    if (audioRecorder_) audioRecorder_->stop();
    if (services_.stopPump) services_.stopPump();
  }
  savekey_ = PressState::idle;
  ns::systemLog("keyup222-@" + savekey());
  return LastKey::record;
}

void HLCoreVoiceController::closeRecordingWindowLater() {
  onMainQueue(
      [](HLCoreVoiceController& self) {
        if (self.savekey_ == PressState::idle) self.popups_->closeRecordingWindow();
      },
      kKeyDelay);
}

void HLCoreVoiceController::resetPresskeyLater() {
  onMainQueue([](HLCoreVoiceController& self) { self.presskey_ = false; }, kKeyDelay);
}

// ---- One session ---------------------------------------------------------------------------------

std::string HLCoreVoiceController::getPath() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  const std::string path = (folders.empty() ? std::string() : folders.front()) + "/olvane_mouse.pcm";
  ns::systemLog("---record path--" + path);
  return path;
}

void HLCoreVoiceController::pl_dictationWithAudioPath(const std::string&) {
  ++session_;
  speechEnded_ = false;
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
  if (services_.setIsAllBack) services_.setIsAllBack(false);
  if (services_.startPump) {
    // A reply of an earlier press never reaches this one.
    services_.startPump(param, forThisSession([](HLCoreVoiceController& self, bool status, const ns::Id& object) {
                          self.speechResultCallBack(status, object);
                        }));
  }
}

void HLCoreVoiceController::recorderWithPath(const std::string& path) {
  if (audioRecorder_) audioRecorder_->stop();
  audioRecorder_.reset();
  if (services_.startRecorder) audioRecorder_ = services_.startRecorder(path);
}

void HLCoreVoiceController::speechResultCallBack(bool status, const ns::Id& object) {
  // The session ended at its first final result, "completed" or failure: whatever follows is not
  // the user's any more.
  if (speechEnded_) return;
  std::visit([this](const auto& event) { onSpeechEvent(event); }, speech_event::decode(status, object));
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Partial& partial) {
  const auto& reply = partial.reply;
  const std::string shown = text_.partial(reply).value_or("");
  switch (listenortransbegin_) {
    case VoiceMode::dictation: popups_->showDictationWithText(shown, false); break;
    case VoiceMode::translation:
      if (reply.transcript && !reply.transcript->empty()) popups_->showTranslationWindowsWithText(shown, false);
      break;
    case VoiceMode::assistant:
      popups_->closeRecordingWindow();
      popups_->showVoiceAssistantWindowWithText(shown);
      break;
  }
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Final& final) {
  handOn(text_.finish(final.replies, setting(settings::kDictationValue)), true);
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Completed&) {
  ns::systemLog("---comletestr:completed");
  // The session ended without a final reply: what was shown is the text, as it stands.
  handOn(text_.finishAsShown(), false);
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Failed& failed) {
  ns::systemLog("---comletestr:" + (failed.error ? failed.error->description() : std::string("(null)")));
  speechEnded_ = true;
  popups_->closeRecordingWindow();
  onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
}

void HLCoreVoiceController::onSpeechEvent(const speech_event::Restarted&) {
  // The connection was made again and recognises the recording from its start: its segments
  // replace the ones heard so far. What is shown stays until its first reply changes it.
  text_.restart();
}

void HLCoreVoiceController::handOn(const Text& text, bool afterFinalReply) {
  speechEnded_ = true;
  popups_->closeRecordingWindow();
  switch (listenortransbegin_) {
    case VoiceMode::dictation:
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
  if (!text) onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
}

void HLCoreVoiceController::showFailure() {
  if (listenortransbegin_ == VoiceMode::assistant) {
    popups_->closeRecordingWindow();
    onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(VoiceMode::assistant)); });
    return;
  }
  showFailureWithTitle(titleForMode(listenortransbegin_));
}

void HLCoreVoiceController::showFailureWithTitle(const std::string& titleKey) {
  popups_->showAudioRecorderFailViewWithTitle(HLChangeLanguage::localizedString(titleKey));
  popups_->closeWithDelayTime(kFailureWindowSeconds, popups_->coreRecordFailedWindowController());
}

// ---- Insertion and voice translation -------------------------------------------------------------

void HLCoreVoiceController::sendPostWithTextArray(const Text& text) {
  ns::debugLog("---post---" + text.value_or("(null)"));
  if (!text || text->empty()) {
    ns::systemLog("------");
    return;
  }
  onMainQueue([text = *text](HLCoreVoiceController& self) {
    if (text.empty()) return;
    if (self.services_.setPasteboardString) self.services_.setPasteboardString(text);
    self.postVoiceTranslation();
  });
}

void HLCoreVoiceController::postVoiceTranslation() {
  if (services_.postPaste) services_.postPaste();
}

void HLCoreVoiceController::pl_audioTranslationWithText(const std::string& text) {
  std::string source = setting(settings::kDictationValue);
  if (integerValue(source) == 0) {
    const auto* named = language_defaults::namedCode(source);
    if (named && named->translationSource) source = named->code;
  }
  auto param = HLPLTranslationParam::make(text, integerValue(source),
                                          integerValue(setting(settings::kTranslationTargetValue)), "iOS");
  if (services_.translate) services_.translate(param, voiceTranslationCallBack(text));
}

HLCoreVoiceServices::TranslationCallback HLCoreVoiceController::voiceTranslationCallBack(const std::string& text) {
  const std::uint64_t session = session_;
  // A translation that comes back after a new press is not pasted into it.
  return forThisSession([session, text](HLCoreVoiceController& me, int failed, const ns::Id& object) {
    auto result = ns::cast<HLPLTranslationResult>(object);
    if (failed != 0 || !result) {
      me.onMainQueue([text](HLCoreVoiceController& s) { s.popups_->setTranslationData(text, "翻译失败"); });
      return;
    }
    const std::string translated = result->body ? contentText(result->body->translatedText) : std::string();
    ns::debugLog("--Pellor翻译---" + (result->toJSONString() ? result->toJSONString()->utf8() : std::string()) + "---");
    HLCoreLogManager::setLogWithLog(
        "Pellor文本翻译最终结果--" +
        std::string(translated.empty() ? "" : "(" + std::to_string(translated.size()) + " bytes)"));
    const long long code = result->code;
    me.onMainQueue([text, translated, code, session](HLCoreVoiceController& s) {
      if (s.session_ != session) return;
      // An empty translation, or one of only blanks, is a failed one: nothing to paste, the
      // clipboard stays as it was.
      if (code != 8000 || onlyBlanks(translated)) {
        s.onMainQueue([text](HLCoreVoiceController& t) { t.popups_->setTranslationData(text, "翻译失败"); });
        return;
      }
      const std::string inserted = insertedTranslation(translated, setting(settings::kTranslationTargetValue));
      ns::debugLog("resultStr = " + inserted);
      ns::debugLog("---pl-语音翻译 " + inserted);
      s.popups_->setTranslationData(text, translated);
      if (s.services_.setPasteboardString) s.services_.setPasteboardString(inserted);
      s.postVoiceTranslation();
    });
  });
}

std::string HLCoreVoiceController::decodeEntities(const std::string& text) { return text_entities::decode(text); }

std::string HLCoreVoiceController::insertedTranslation(const std::string& translated, const std::string& targetValue) {
  std::string text = translated;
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
  nameArray_ = services_.applicationNames ? services_.applicationNames() : std::vector<std::string>{};
}

std::string HLCoreVoiceController::getbaseUrl() const {
  const std::string engine = setting(settings::kSearchEngineString);
  const bool ipLocation = defaults().boolForKey(settings::kIpLocation);
  std::string chosen;
  if (ipLocation) {
    chosen = engine == "Google" ? "Google" : engine == "COCCOC" ? "COCCOC" : "Baidu";
  } else {
    chosen = engine == "Baidu" ? "Baidu" : engine == "COCCOC" ? "COCCOC" : "Google";
  }
  if (chosen == "Baidu") return "https://www.baidu.com/s?ie=UTF-8&wd=";
  if (chosen == "COCCOC") return "https://coccoc.com/search?query=";
  return "https://www.google.com/search?q=";
}

void HLCoreVoiceController::VoiceAssistantprocess(const Text& text) {
  if (!text) {
    popups_->closeRecordingWindow();
    onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(VoiceMode::assistant)); });
    return;
  }
  const Text openStr = deleteCharacters(text);
  // The user's own actions first.
  if (actionMatches(openStr)) {
    openActionWithName(openStr);
    return;
  }
  // Then the installed applications: the last candidate in the listing wins.
  if (auto candidate = applicationCandidate(openStr)) {
    if (services_.launchApplication && services_.launchApplication(*candidate)) return;
  }
  // Else a web search for the spoken text, escaped as one query component.
  const QByteArray escaped = QUrl::toPercentEncoding(QString::fromStdString(*text));
  if (services_.openURL) services_.openURL(getbaseUrl() + escaped.toStdString());
}

namespace {
// A text of no letters, marks or numbers ("?") names nothing: not even a name that has none
// either ("😀"), which would otherwise match every such text.
bool namesMatch(const HLCoreVoiceController::Text& openStr, const std::string& name) {
  if (!openStr || openStr->empty() || name.empty()) return false;
  if (name == *openStr) return true;
  const auto normal = HLCoreVoiceController::deleteCharacters(name);
  return normal && QString::fromStdString(*normal).compare(QString::fromStdString(*openStr), Qt::CaseInsensitive) == 0;
}
}  // namespace

bool HLCoreVoiceController::actionMatches(const Text& openStr) const {
  return openStr && std::any_of(actionArray_.begin(), actionArray_.end(),
                                [&](const std::string& name) { return namesMatch(openStr, name); });
}

std::optional<std::string> HLCoreVoiceController::applicationCandidate(const Text& openStr) const {
  std::optional<std::string> candidate;
  for (const auto& name : nameArray_)
    if (namesMatch(openStr, name)) candidate = name;
  return candidate;
}

bool HLCoreVoiceController::openActionWithName(const Text& name) {
  if (!services_.queryActions) return true;
  auto actions = services_.queryActions();
  if (actions.empty()) return true;
  const Text wanted = deleteCharacters(name);
  if (!wanted || wanted->empty()) return true;
  ns::Ref<HLActionModel> match;
  for (const auto& action : actions) {
    const Text normal = deleteCharacters(action->name ? Text(action->name->utf8()) : std::nullopt);
    if (normal == wanted) {
      match = action;
      break;
    }
  }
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
  return [weak](bool opened) {
    auto self = weak.lock();
    if (!opened && self) (*self)->showFailureWithTitle("foundation_app_actionSetting_actionOpenError");
  };
}

// ---- Language defaults ---------------------------------------------------------------------------

void HLCoreVoiceController::reloadBaseData() {
  const auto& languages = language_defaults::languagesFor(language_defaults::kInterfaceLanguageChange,
                                                          HLChangeLanguage::userLanguage().value_or(""),
                                                          defaults().boolForKey(settings::kIpLocation));
  language_defaults::store(languages, true);
  // The language page shows what was just written.
  if (onLanguageDefaultsWritten) onLanguageDefaultsWritten();
}
