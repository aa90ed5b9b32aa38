#include "HLCoreVoiceController.h"

#include <QString>
#include <QUrl>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "HLActionOpening.h"
#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "HLSpokenNames.h"
#include "SettingsKeys.h"
#include "TextEntities.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "foundation/file_manager.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"

namespace {

ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

std::string setting(const char* key) {
  auto v = defaults().stringForKey(key);
  return v ? v->utf8() : std::string();
}

// The platform's integer value of a text: leading blanks, a sign, digits; 0 otherwise.
long long integerValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const std::array<const char*, 8> kEndMarks = {".", "?", "？", "。", ",", "!", "，", "！"};

bool endsWithEndMark(const std::string& text) {
  return std::any_of(kEndMarks.begin(), kEndMarks.end(), [&](const char* mark) { return endsWith(text, mark); });
}

// Languages written without blanks between words: no trailing blank after their text.
bool withoutTrailingBlank(const std::string& value) { return value == "2" || value == "19" || value == "18"; }

std::string titleForMode(int mode) {
  switch (mode) {
    case 1:
      return "recording_translation_TitleString";
    case 2:
      return "recording_assistant_TitleString";
    default:
      return "recording_dictation_TitleString";
  }
}

int modeForKeyCode(long long code) {
  switch (code) {
    case 80:
    case 18:
      return 0;
    case 79:
    case 19:
      return 1;
    case 90:
    case 20:
      return 2;
    default:
      return -1;
  }
}

std::optional<std::string> userInfoText(const ns::Notification& n, const char* key) {
  if (!n.userInfo()) return std::nullopt;
  auto value = n.userInfo()->objectForKey(key);
  if (auto s = ns::cast<ns::String>(value)) return s->utf8();
  if (auto number = ns::cast<ns::Number>(value)) return number->stringValue();
  return std::nullopt;
}

std::string contentText(const ns::Ref<ns::String>& s) { return s ? s->utf8() : std::string(); }

}  // namespace

template <class F>
void HLCoreVoiceController::onMainQueue(F&& work, std::chrono::milliseconds delay) {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  dispatch::asyncAfter(dispatch::mainQueue(), delay, [weak, work = std::forward<F>(work)]() mutable {
    if (auto self = weak.lock()) work(**self);
  });
}

template <class F>
auto HLCoreVoiceController::forThisSession(F&& work) {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  return [weak, session = session_, work = std::forward<F>(work)](auto&&... args) mutable {
    auto self = weak.lock();
    if (!self || (*self)->session_ != session) return;
    work(**self, std::forward<decltype(args)>(args)...);
  };
}

HLCoreVoiceController::HLCoreVoiceController(HLCoreVoiceServices services, std::shared_ptr<HLCorePopups> popups)
    : services_(std::move(services)), popups_(std::move(popups)), alive_(std::make_shared<HLCoreVoiceController*>(this)) {}

HLCoreVoiceController::~HLCoreVoiceController() {
  if (observer_) ns::NotificationCenter::defaultCenter().removeObserver(observer_);
  alive_.reset();
}

void HLCoreVoiceController::observeKeyNotifications() {
  std::weak_ptr<HLCoreVoiceController*> weak = alive_;
  observer_ = ns::NotificationCenter::defaultCenter().addObserverForName(
      std::string(settings::kKeyNotification), nullptr, [weak](const ns::Notification& n) {
        if (auto self = weak.lock()) (*self)->allKeyNotification(n);
      });
}

// ---- The state machine ---------------------------------------------------------------------------

void HLCoreVoiceController::initialize() {
  presskey_ = "0";
  savekey_ = "0";
}

void HLCoreVoiceController::allKeyNotification(const ns::Notification& notification) {
  // 1. The names of the stored actions, fresh at every key.
  actionArray_.clear();
  if (services_.queryActions) {
    for (const auto& action : services_.queryActions()) actionArray_.push_back(contentText(action->name));
  }
  // 2.-3. The repeat filter: auto-repeated key downs of a held button end here.
  const auto keycode = userInfoText(notification, "keycode");
  const auto type = userInfoText(notification, "type");
  if (type && lastType_ && *type == *lastType_ && keycode && lastKeyCode_ && *keycode == *lastKeyCode_) return;

  if (type == "11") {
    closeRecordingWindowLater();
    ns::systemLog("keyup1111-@" + savekey_);
    if (integerValue(savekey_) != 2) return;
    if (keycode && modeForKeyCode(integerValue(*keycode)) >= 0) {
      lastKeyCode_.reset();
      lastType_.reset();
      if (stopRecorder_) stopRecorder_();
      stopRecorder_ = nullptr;
      if (services_.stopPump) services_.stopPump();
    }
    savekey_ = "0";
    ns::systemLog("keyup222-@" + savekey_);
  } else if (type == "10") {
    popups_->closeAllAlter();
    ns::systemLog("key down");
    if (integerValue(savekey_) != 0) return;
    if (integerValue(presskey_) != 0) {
      resetPresskeyLater();
      return;
    }
    presskey_ = "1";
    savekey_ = "1";
    displaysave_.reset();
    resultsave_.reset();
    const int mode = keycode ? modeForKeyCode(integerValue(*keycode)) : -1;
    if (mode >= 0) {
      listenortransbegin_ = mode;
      pl_dictationWithAudioPath(currentPath_);
    }
    savekey_ = "2";
  }
  lastKeyCode_ = keycode;
  lastType_ = type;
}

void HLCoreVoiceController::closeRecordingWindowLater() {
  onMainQueue(
      [](HLCoreVoiceController& self) {
        if (integerValue(self.savekey_) == 0) self.popups_->closeRecordingWindow();
      },
      kKeyDelay);
}

void HLCoreVoiceController::resetPresskeyLater() {
  onMainQueue([](HLCoreVoiceController& self) { self.presskey_ = "0"; }, kKeyDelay);
}

// ---- One session ---------------------------------------------------------------------------------

std::string HLCoreVoiceController::getPath() {
  auto folders = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  const std::string path = (folders.empty() ? std::string() : folders.front()) + "/olvane_mouse.pcm";
  ns::systemLog("---record path--" + path);
  return path;
}

bool HLCoreVoiceController::isEmpty(const Text& text) {
  return !text || text->empty() || text->find(' ') != std::string::npos;
}

void HLCoreVoiceController::pl_dictationWithAudioPath(const std::string&) {
  const std::uint64_t session = ++session_;
  // 1. The file recorder of this session (the previous one stops first).
  currentPath_ = getPath();
  if (stopRecorder_) stopRecorder_();
  stopRecorder_ = services_.startRecorder ? services_.startRecorder(currentPath_) : nullptr;
  // 2. The recording window with the title of the mode.
  popups_->closeRecordingWindow();
  popups_->showAudioRecorderViewWithTitle(HLChangeLanguage::localizedString(titleForMode(listenortransbegin_)));
  // 3. The recognition language.
  const std::string stored = setting(settings::kDictationValue);
  ns::systemLog("-听写-sourceStr--" + stored + "----");
  std::string lang;
  if (integerValue(stored) != 0) {
    lang = stored;
  } else if (stored == "en_us") {
    lang = "3";
  } else if (stored == "cantonese") {
    lang = "1";
  } else {
    lang = "0";
  }
  ns::systemLog("-听写-sourceStr--" + lang + "----");
  // 4.-5. The session.
  auto param = HLPLWebSocketAuthenticationParam::make(lang, "1008");
  if (!services_.startPump) return;
  // A reply of an earlier press never reaches this one.
  services_.startPump(param, forThisSession([](HLCoreVoiceController& self, bool status, const ns::Id& object) {
    self.speechResultCallBack(status, object);
  }));
}

void HLCoreVoiceController::speechResultCallBack(bool status, const ns::Id& object) {
  if (status) {
    if (auto reply = ns::cast<HLPLWebSocketSendDataResult>(object)) {
      // A partial result.
      auto content = reply->contentResult();
      if (content->transcript) {
        const std::string transcript = content->transcript->utf8();
        std::string shown;
        if (integerValue(contentText(content->isFinal)) == 1) {
          resultsave_ = resultsave_.value_or("") + transcript;
          shown = *resultsave_;
          if (!endsWithEndMark(shown)) shown += ".";
        } else {
          shown = resultsave_.value_or("") + transcript;
        }
        displaysave_ = shown;
      }
      switch (listenortransbegin_) {
        case 0:
          popups_->showDictationWithText(displaysave_.value_or(""), false);
          break;
        case 1:
          if (content->transcript && !content->transcript->empty()) {
            popups_->showTranslationWindowsWithText(displaysave_.value_or(""), false);
          }
          break;
        default:
          popups_->closeRecordingWindow();
          popups_->showVoiceAssistantWindowWithText(displaysave_.value_or(""));
          break;
      }
      return;
    }
    if (auto list = ns::cast<ns::Array>(object)) {
      // The final replies: the one of highest confidence (the later of equals) finishes the text.
      ns::Ref<HLPLWebSocketSendDataResult> best;
      float bestConfidence = 0;
      for (std::size_t i = 0; i < list->count(); ++i) {
        auto element = ns::cast<HLPLWebSocketSendDataResult>(list->objectAtIndex(i));
        if (!element) continue;
        const float confidence = std::strtof(contentText(element->contentResult()->confidence).c_str(), nullptr);
        if (!best || confidence >= bestConfidence) {
          best = element;
          bestConfidence = confidence;
        }
      }
      if (best) {
        auto content = best->contentResult();
        if (content->transcript) {
          const std::string transcript = content->transcript->utf8();
          if (integerValue(contentText(content->isFinal)) == 1) {
            resultsave_ = resultsave_.value_or("") + transcript;
            displaysave_ = resultsave_;
          } else {
            displaysave_ = resultsave_.value_or("") + transcript;
          }
        }
      }
      // A final text of nothing is a session without text, not a "." to paste.
      if (displaysave_ && displaysave_->empty()) displaysave_.reset();
      if (displaysave_) displaysave_ = finishedText(*displaysave_, setting(settings::kDictationValue));
      popups_->closeRecordingWindow();
      handOn(displaysave_, true, true);
      if (!displaysave_) onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
      displaysave_.reset();
      resultsave_.reset();
      return;
    }
  }
  auto text = ns::cast<ns::String>(object);
  ns::systemLog("---comletestr:" + (object ? object->description() : std::string("(null)")));
  if (!status && text && text->utf8() == "completed") {
    // The session ended without a final reply: what was shown is the text.
    popups_->closeRecordingWindow();
    if (displaysave_ && displaysave_->empty()) displaysave_.reset();
    handOn(displaysave_, true, false);
    if (!displaysave_) onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
    displaysave_.reset();
    resultsave_.reset();
    return;
  }
  // The session failed.
  popups_->closeRecordingWindow();
  onMainQueue([](HLCoreVoiceController& self) { self.showFailure(); });
}

std::string HLCoreVoiceController::finishedText(std::string text, const std::string& dictationValue) {
  if (!endsWithEndMark(text)) text += ".";
  if (!withoutTrailingBlank(dictationValue) && !isEmpty(text)) text += " ";
  return text;
}

void HLCoreVoiceController::handOn(const Text& text, bool isEnd, bool secondCloseForAssistant) {
  switch (listenortransbegin_) {
    case 0:
      popups_->showDictationWithText(text.value_or(""), isEnd);
      sendPostWithTextArray(text);
      break;
    case 1:
      if (text && !text->empty()) {
        popups_->showTranslationWindowsWithText(*text, isEnd);
        pl_audioTranslationWithText(*text);
      }
      break;
    default:
      if (secondCloseForAssistant) popups_->closeRecordingWindow();
      VoiceAssistantprocess(text);
      break;
  }
}

void HLCoreVoiceController::showFailure() {
  if (listenortransbegin_ == 2) {
    popups_->closeRecordingWindow();
    onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(2)); });
    return;
  }
  showFailureWithTitle(titleForMode(listenortransbegin_));
}

void HLCoreVoiceController::showFailureWithTitle(const std::string& titleKey) {
  popups_->showAudioRecorderFailViewWithTitle(HLChangeLanguage::localizedString(titleKey), kFailureWindowSeconds);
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
  if (integerValue(source) == 0 && source == "en_us") source = "3";
  auto param = HLPLTranslationParam::make(text, integerValue(source), integerValue(setting(settings::kTranslationTargetValue)),
                                          "iOS");
  if (!services_.translate) return;
  const std::uint64_t session = session_;
  // A translation that comes back after a new press is not pasted into it.
  services_.translate(param, forThisSession([session, text](HLCoreVoiceController& me, int failed, const ns::Id& object) {
    auto result = ns::cast<HLPLTranslationResult>(object);
    if (failed != 0 || !result) {
      me.onMainQueue([text](HLCoreVoiceController& s) { s.popups_->setTranslationData(text, "翻译失败"); });
      return;
    }
    const std::string translated = result->body ? contentText(result->body->translatedText) : std::string();
    ns::debugLog("--Pellor翻译---" + (result->toJSONString() ? result->toJSONString()->utf8() : std::string()) + "---");
    HLCoreLogManager::setLogWithLog("Pellor文本翻译最终结果--" + std::string(translated.empty() ? "" : "(" +
                                    std::to_string(translated.size()) + " bytes)"));
    const long long code = result->code;
    me.onMainQueue([text, translated, code, session](HLCoreVoiceController& s) {
      if (s.session_ != session) return;
      if (code != 8000) {
        s.onMainQueue([text](HLCoreVoiceController& t) { t.popups_->setTranslationData(text, "翻译失败"); });
        return;
      }
      const std::string inserted = insertedTranslation(translated, setting(settings::kTranslationTargetValue));
      ns::debugLog("resultStr = " + inserted);
      s.popups_->setTranslationData(text, translated);
      if (s.services_.setPasteboardString) s.services_.setPasteboardString(inserted);
      s.postVoiceTranslation();
    });
  }));
}

std::string HLCoreVoiceController::decodeEntities(const std::string& text) { return text_entities::decode(text); }

std::string HLCoreVoiceController::insertedTranslation(const std::string& translated, const std::string& targetValue) {
  std::string text = translated;
  if (!withoutTrailingBlank(targetValue) && !isEmpty(text)) text += " ";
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
    onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(2)); });
    return;
  }
  const Text openStr = deleteCharacters(text);
  // 1. The user's own actions.
  if (actionMatches(openStr)) {
    openActionWithName(openStr);
    return;
  }
  // 2. The installed applications: the last candidate in the listing wins.
  if (auto candidate = applicationCandidate(openStr)) {
    if (services_.launchApplication && services_.launchApplication(*candidate)) return;
  }
  // 3. A web search for the spoken text, escaped as one query component.
  const QByteArray escaped = QUrl::toPercentEncoding(QString::fromStdString(*text));
  if (services_.openURL) services_.openURL(getbaseUrl() + escaped.toStdString());
}

namespace {
bool namesMatch(const HLCoreVoiceController::Text& openStr, const std::string& name) {
  if (!openStr || name.empty()) return false;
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
  struct Row {
    const char *dictationString, *dictationValue, *translationTargetString, *wordOriginalString, *wordOriginalValue,
        *wordTargetString;
  };
  const bool ipLocation = defaults().boolForKey(settings::kIpLocation);
  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  auto has = [&](const char* part) { return language.find(part) != std::string::npos; };
  Row row{"Vietnamese", "64", "English(US)", "Vietnamese", "64", "English(US)"};
  if (has("zh-Hans") || has("zh-Hant")) {
    row = ipLocation ? Row{"普通话(中国)", "zh_cn", "英语", "中文简体(中国)", "0", "英语(美国)"}
                     : Row{"普通话(中国)", "0", "英语", "中文简体(中国)", "0", "英语(US)"};
  } else if (has("zh-HK")) {
    row = ipLocation ? Row{"普通話(中國)", "zh_cn", "英語(美國)", "繁體(中國)", "2", "英語(美國)"}
                     : Row{"繁體(中國)", "2", "英語(美國)", "繁體(中國)", "2", "英語(美國)"};
  } else if (has("vi")) {
    row = Row{"Vietnamese", "64", "English(US)", "Vietnamese", "64", "English(US)"};
  } else if (has("id")) {
    row = Row{"Vietnamese", "64", "English", "Vietnamese", "64", "English(US)"};
  } else if (has("ja")) {
    row = Row{"日本語", "18", "英語(アメリカ)", "日本語", "18", "英語(アメリカ)"};
  }
  auto& d = defaults();
  d.setString(row.dictationString, settings::kDictationString);
  d.setString(row.dictationValue, settings::kDictationValue);
  d.synchronize();
  d.setString(row.translationTargetString, settings::kTranslationTargetString);
  d.setString("3", settings::kTranslationTargetValue);
  d.synchronize();
  d.setString(row.wordOriginalString, settings::kWordOriginalTranslationString);
  d.setString(row.wordOriginalValue, settings::kWordOriginalTranslationValue);
  d.synchronize();
  d.setString(row.wordTargetString, settings::kWordTargetTranslationString);
  d.setString("3", settings::kWordTargetTranslationValue);
  d.synchronize();
}

// ---- The outside vendor's dictation and translation -------------------------------------------

std::vector<std::uint8_t> HLCoreVoiceController::readRecording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ns::Id HLCoreVoiceController::getWithKey(const std::string& key) { return defaults().objectForKey(key); }

void HLCoreVoiceController::dictationBegin() {
  ++session_;
  defaults().setString("听写", settings::kLanguageType);
  defaults().synchronize();
  currentPath_ = getPath();
  if (stopRecorder_) stopRecorder_();
  stopRecorder_ = services_.startRecorder ? services_.startRecorder(currentPath_) : nullptr;
  if (services_.connectVendorDictation) {
    services_.connectVendorDictation(datarecord::DataRecord::init<HLDictationWebSocketParam>());
  }
  popups_->showAudioRecorderViewWithTitle(
      HLChangeLanguage::localizedString(listenortransbegin_ != 0 ? titleForMode(1) : titleForMode(0)));
}

void HLCoreVoiceController::dictationAIUIBegin() {
  ++session_;
  currentPath_ = getPath();
  if (stopRecorder_) stopRecorder_();
  stopRecorder_ = services_.startRecorder ? services_.startRecorder(currentPath_) : nullptr;
  popups_->showAudioRecorderViewWithTitle(HLChangeLanguage::localizedString(titleForMode(2)));
}

void HLCoreVoiceController::showVendorFailure() {
  if (listenortransbegin_ == 2) return;
  onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(self.listenortransbegin_)); });
}

void HLCoreVoiceController::dictationWithAudioPath(const std::string& path) {
  auto data = readRecording(path);
  popups_->closeRecordingWindow();
  if (data.empty() || !services_.sendVendorDictation) return;
  services_.sendVendorDictation(std::move(data), forThisSession([](HLCoreVoiceController& self, int status,
                                                                  const ns::Id& object) {
    if (status != 0) {
      if (auto reply = ns::cast<HLDictationUploadResult>(object)) self.showWithResult(reply);
      return;
    }
    self.showVendorFailure();
  }));
}

void HLCoreVoiceController::showWithResult(const ns::Ref<HLDictationUploadResult>& result) {
  const std::string text = result && result->data && result->data->result ? result->data->result->text() : "";
  audioResultArray_.push_back(text);
  showWithResultCorrectWithResult(result, text);
}

namespace {
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

long long numberAt(const ns::Ref<ns::Array>& list, std::size_t index) {
  if (!list || index >= list->count()) return 0;
  auto value = list->objectAtIndex(index);
  if (auto n = ns::cast<ns::Number>(value)) return n->longLongValue();
  if (auto s = ns::cast<ns::String>(value)) return integerValue(s->utf8());
  return 0;
}
}  // namespace

void HLCoreVoiceController::showWithResultCorrectWithResult(const ns::Ref<HLDictationUploadResult>& result,
                                                            const std::string& resultString) {
  popups_->closeRecordingFailWindow();
  auto model = result && result->data ? result->data->result : nullptr;
  if (!model) return;
  const std::string pgs = model->pgs ? model->pgs->utf8() : "";
  const int mode = listenortransbegin_;
  auto append = [&] {
    const std::string before = joined(audioCorrectResultArray_);
    if (mode == 2) return;
    audioCorrectResultArray_.push_back(resultString);
    if (mode == 0) {
      popups_->showDictationWithText(joined(audioCorrectResultArray_), false);
    } else if (!before.empty()) {
      popups_->showTranslationWindowsWithText(joined(audioCorrectResultArray_), false);
    }
  };
  // A replacement with nothing to replace yet adds the text as an append would.
  if (pgs == "apd" || (pgs == "rpl" && audioCorrectResultArray_.empty())) {
    append();
  } else if (pgs == "rpl" && !audioResultArray_.empty()) {
    const long long first = numberAt(model->rg, 0);
    const long long last = model->rg && model->rg->count() > 0 ? numberAt(model->rg, model->rg->count() - 1) : 0;
    const std::size_t repetitions = audioResultArray_.size();
    for (std::size_t i = 0; i < repetitions; ++i) {
      const std::string shown = joined(audioCorrectResultArray_);
      if (first == 1 && last + 1 == model->sn) {
        audioCorrectResultArray_ = {audioResultArray_.back()};
        if (mode == 0) {
          popups_->showDictationWithText(joined(audioCorrectResultArray_), false);
          break;
        }
        if (!shown.empty()) {
          popups_->showTranslationWindowsWithText(shown, false);
          break;
        }
        continue;
      }
      audioCorrectResultArray_.back() = resultString;
      if (mode == 0) {
        popups_->showDictationWithText(shown, false);
      } else if (!shown.empty()) {
        popups_->showTranslationWindowsWithText(shown, false);
      }
    }
  }
  // The last result finishes the session, whatever kind of result it is.
  if (!model->ls) return;
  finishVendorText();
}

void HLCoreVoiceController::finishVendorText() {
  const std::string text = joined(audioCorrectResultArray_);
  HLCoreLogManager::setLogWithLog("语音听写最终结果--(" + std::to_string(text.size()) + " bytes)");
  ns::debugLog("语音听写最终结果--" + text);
  if (!text.empty()) {
    if (listenortransbegin_ == 0) {
      popups_->showDictationWithText(text, true);
      sendPostWithTextArray(text);
    } else if (listenortransbegin_ == 1) {
      popups_->showTranslationWindowsWithText(text, true);
      pl_audioTranslationWithText(text);
    }
  } else {
    showVendorFailure();
  }
  audioResultArray_.clear();
  audioCorrectResultArray_.clear();
}

void HLCoreVoiceController::audioTranslationWithText(const std::string& text) {
  std::string source = setting(settings::kDictationValue);
  if (setting(settings::kLanguageType) == "翻译" && source == "en_us") source = "en";
  if (source == "zh-Hant" || source == "zh-Hans" || source == "zh_cn") source = "cn";
  auto param = HLMachineTranslationParam::make(text, source, setting(settings::kTranslationTargetValue));
  if (!services_.vendorTranslate) return;
  services_.vendorTranslate(param, forThisSession([text](HLCoreVoiceController& self, int status, const ns::Id& object) {
    auto result = ns::cast<HLMachineTranslationResult>(object);
    auto detail = result && result->data && result->data->result ? result->data->result->trans_result : nullptr;
    if (status != 0 || !detail) {
      self.popups_->setTranslationData(text, "翻译失败");
      return;
    }
    const std::string src = contentText(detail->src), dst = contentText(detail->dst);
    self.onMainQueue([src, dst](HLCoreVoiceController& s) {
      s.popups_->setTranslationData(src, dst);
      if (s.services_.setPasteboardString) s.services_.setPasteboardString(dst);
      s.postVoiceTranslation();
    });
  }));
}

// ---- The outside vendor's assistant -------------------------------------------------------------

const std::string& HLCoreVoiceController::answeredSkills() {
  static const std::string kSkills =
      "AIUI.calc,IFLYTEK.calc,AIUI.histor,AIUI.weather,IFLYTEK.weather,AIUI.areaScaler,IFLYTEK.areaScaler,"
      "AIUI.garbageClassify,IFLYTEK.garbageClassify,AIUI.historyToday,AIUI.length,AIUI.volumeScaler,"
      "AIUI.temperature,AIUI.cityOfPro,AIUI.queryCapital,AIUI.datetimeX";
  return kSkills;
}

namespace {
// Percent-escapes what may not stand in a URL's query.
std::string escapedForQuery(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text), "!$&'()*+,;=:@/?").toStdString();
}

std::string itemText(const ns::Id& value) {
  auto s = ns::cast<ns::String>(value);
  return s ? s->utf8() : std::string();
}
}  // namespace

std::optional<std::string> HLCoreVoiceController::videoAddress(const std::string& answer,
                                                               const std::string& dictationValue) {
  std::string address = answer;
  if (integerValue(dictationValue) == 0) {
    const auto firstHash = answer.find('#');
    if (firstHash != std::string::npos) {
      address = answer.substr(0, firstHash) + "#" + escapedForQuery(answer.substr(answer.rfind('#') + 1));
    } else {
      address = escapedForQuery(answer);
    }
  }
  // The answer comes from the network: only web addresses are opened.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return std::nullopt;
  return address;
}

void HLCoreVoiceController::webSearch(const std::string& text) {
  const QByteArray escaped = QUrl::toPercentEncoding(QString::fromStdString(text));
  if (services_.openURL) services_.openURL(getbaseUrl() + escaped.toStdString());
}

void HLCoreVoiceController::audioAIUIWithPath(const std::string& path) {
  auto data = readRecording(path);
  if (data.empty()) {
    popups_->closeRecordingWindow();
    return;
  }
  if (!services_.askAssistant) return;
  services_.askAssistant("audio", "main", std::move(data),
                         forThisSession([](HLCoreVoiceController& self, int status, const ns::Id& object) {
                           if (status == 0) {
                             self.showAIUIWindowsWithArray(ns::cast<ns::Array>(object));
                             return;
                           }
                           self.popups_->closeRecordingWindow();
                           self.onMainQueue([](HLCoreVoiceController& s) { s.showFailureWithTitle(titleForMode(2)); });
                         }));
}

void HLCoreVoiceController::showAIUIWindowsWithArray(const ns::Ref<ns::Array>& items) {
  // 1. What was heard, and what the service understood.
  std::string recognised;
  ns::Ref<HLAIUIIntentModel> intent;
  if (items) {
    for (const auto& item : *items) {
      if (auto heard = ns::cast<HLAIUIDataModel>(item)) {
        const std::string t = itemText(heard->text);
        if (!t.empty()) recognised = t;
      } else if (auto understood = ns::cast<HLAIUIDataItransModel>(item)) {
        if (understood->intent) intent = understood->intent;
      }
    }
  }
  popups_->closeRecordingWindow();
  if (recognised.empty()) {
    onMainQueue([](HLCoreVoiceController& s) { s.showFailureWithTitle(titleForMode(2)); });
    return;
  }
  std::string command = recognised;
  static const std::string kOpen = "打开";
  if (command.rfind(kOpen, 0) == 0) command = command.substr(kOpen.size());
  const Text openStr = deleteCharacters(command);
  const std::string shownOpenStr = openStr.value_or("");
  auto show = [this](const std::string& text) {
    onMainQueue([text](HLCoreVoiceController& s) { s.popups_->showVoiceAssistantWindowWithText(text); });
  };

  // 2. The user's actions and the installed applications first.
  if (actionMatches(openStr)) {
    show(recognised);
    openActionWithName(openStr);
    return;
  }
  if (auto candidate = applicationCandidate(openStr)) {
    show(recognised);
    if (services_.launchApplication) services_.launchApplication(*candidate);
    return;
  }
  if (!intent) {
    show(shownOpenStr);
    webSearch(shownOpenStr);
    return;
  }
  const std::string service = contentText(intent->service);
  const std::string intentText = contentText(intent->text);
  const std::string answer = intent->answer ? contentText(intent->answer->text) : std::string();
  const auto dot = service.find('.');
  const std::string skillName = dot == std::string::npos ? service : service.substr(dot + 1);

  if (service == "app") {
    auto contains = [&](const char* part) { return intentText.find(part) != std::string::npos; };
    auto launch = [this](const std::string& name) {
      return services_.launchApplication && services_.launchApplication(name);
    };
    if (contains("qq") || contains("QQ")) {
      launch("QQ");
    } else if (contains("微信") || contains("wechat")) {
      launch("WeChat");
    } else if (contains("计算器") || contains("计算")) {
      launch("Calculator");
    } else if (contains("文档") || contains("world") || contains("word") || intentText == "文稿") {
      if (!launch("Pages")) launch("TextEdit");
    } else if (contains("文本编辑")) {
      launch("TextEdit");
    } else if (contains("系统偏好设置")) {
      launch("System\\ Preferences");
    } else if (contains("备忘录")) {
      launch("Notes");
    } else {
      webSearch(intentText);
    }
    show(recognised);
    return;
  }
  if (skillName == "search_video") {
    if (!answer.empty()) {
      if (auto address = videoAddress(answer, setting(settings::kDictationValue))) {
        onMainQueue([address = *address](HLCoreVoiceController& s) {
          if (s.services_.openURL) s.services_.openURL(address);
        });
      } else {
        ns::systemLog("AIUI: the answer's address is not a web address and is not opened");
      }
    } else {
      onMainQueue([intentText](HLCoreVoiceController& s) { s.webSearch(intentText); });
    }
    show(recognised);
    return;
  }
  if (!service.empty() && answeredSkills().find(service) != std::string::npos) {
    onMainQueue([intentText, answer](HLCoreVoiceController& s) {
      s.popups_->showVoiceAssistantWindowWithText(intentText, answer);
    });
    return;
  }
  std::string search;
  if (intent->semantic && intent->semantic->count() > 0) {
    auto semantic = ns::cast<HLAIUIIntentSemanticModel>(intent->semantic->objectAtIndex(0));
    if (semantic && semantic->slotList && semantic->slotList->count() > 0) {
      auto slot = ns::cast<HLAIUIIntentSemanticSlotsModel>(semantic->slotList->objectAtIndex(0));
      if (slot) search = contentText(slot->value);
    }
  }
  if (search.empty()) search = intentText;
  show(recognised);
  webSearch(search);
}
