// The voice controller's second path, on the outside vendor's services: its streaming dictation
// with the assembly of corrected results, its text translation, and its assistant, whose answers
// become commands.
#include <QString>
#include <QUrl>

#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "HLCoreVoiceController.h"
#include "HLCoreVoiceControllerParts.h"
#include "SettingsKeys.h"
#include "audio/capture.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"

using voicecore::contentText;
using voicecore::defaults;
using voicecore::integerValue;
using voicecore::setting;
using voicecore::titleForMode;
using voice::VoiceMode;

// ---- The outside vendor's dictation and translation -------------------------------------------

std::vector<std::uint8_t> HLCoreVoiceController::readRecording(const std::string& path) {
  // The user's own recording, never read through a link, and no longer than the file microphone
  // plays (over half an hour).
  int code = 0;
  // The read refuses links and stops at the size limit, and `code` carries the reason for the log
  // line below. An empty vector tells both callers that nothing will be sent.
  const auto bytes = ns::readRegularFile(path, audio::kMaxFileSourceSize, ns::Links::refuse, &code);
  if (!bytes) {
    ns::systemLog("the recording is not sent: " + ns::refusalReason(code));
    return {};
  }
  // The bytes are copied into a vector that the callers move into the vendor call.
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Returns the raw object stored under `key` in the standard defaults, of whatever type was stored
// there.
ns::Id HLCoreVoiceController::getWithKey(const std::string& key) { return defaults().objectForKey(key); }

void HLCoreVoiceController::dictationBegin() {
  beginSession();
  // The language type becomes "听写". audioTranslationWithText maps "en_us" to "en" only when this
  // setting reads "翻译", so after a dictation start that mapping stays off.
  defaults().setString("听写", settings::kLanguageType);
  defaults().synchronize();
  // The path is kept in `currentPath_` so that the same recording is found again once the press
  // ends.
  currentPath_ = getPath();
  recorderWithPath(currentPath_);
  if (services_.connectVendorDictation) {
    // This runs only when the service was provided, and the connection gets a default-initialized
    // parameter record.
    services_.connectVendorDictation(datarecord::DataRecord::init<HLDictationWebSocketParam>());
  }
  // Any mode other than dictation gets the translation title here, so an assistant press routed
  // through this start would also read as translation.
  popups_->showAudioRecorderViewWithTitle(HLChangeLanguage::localizedString(
      titleForMode(listenortransbegin_ != VoiceMode::dictation ? VoiceMode::translation : VoiceMode::dictation)));
}

// Unlike dictationBegin, this writes no language type and opens no vendor connection: the whole
// recording is sent later by audioAIUIWithPath.
void HLCoreVoiceController::dictationAIUIBegin() {
  beginSession();
  currentPath_ = getPath();
  recorderWithPath(currentPath_);
  popups_->showAudioRecorderViewWithTitle(HLChangeLanguage::localizedString(titleForMode(VoiceMode::assistant)));
}

void HLCoreVoiceController::showVendorFailure() {
  // Assistant failures are shown by audioAIUIWithPath and showAIUIWindowsWithArray, so this one
  // stays silent for them. The title is chosen when the queued work runs, and that work is skipped
  // if the controller is gone.
  if (listenortransbegin_ == VoiceMode::assistant) return;
  onMainQueue([](HLCoreVoiceController& self) { self.showFailureWithTitle(titleForMode(self.listenortransbegin_)); });
}

void HLCoreVoiceController::dictationWithAudioPath(const std::string& path) {
  auto data = readRecording(path);
  // The recording window closes whether or not anything gets sent.
  popups_->closeRecordingWindow();
  if (data.empty() || !services_.sendVendorDictation) return;
  services_.sendVendorDictation(
      std::move(data), forThisSession([](HLCoreVoiceController& self, int status, const ns::Id& object) {
        // In this code a non-zero status carries the vendor's object: either a result or the
        // restart text. Zero is handled as the failure.
        if (status != 0) {
          if (auto reply = ns::cast<HLDictationUploadResult>(object)) self.showWithResult(reply);
          else if (auto text = ns::cast<ns::String>(object); text && text->utf8() == speech::kSessionRestarted)
            self.restartVendorText();
          return;
        }
        self.showVendorFailure();
      }));
}

void HLCoreVoiceController::restartVendorText() {
  // The connection was made again and recognises the recording from its start: its results
  // replace the ones so far. What is shown stays until its first result changes it.
  audioResultArray_.clear();
  // Both lists are emptied together, because the replace logic compares their sizes and contents.
  audioCorrectResultArray_.clear();
}

void HLCoreVoiceController::showWithResult(const ns::Ref<HLDictationUploadResult>& result) {
  const std::string text = result && result->data && result->data->result ? result->data->result->text() : "";
  // Every result is recorded, even one with empty text. This raw list's size bounds the replace
  // loop, and its last entry is the one a full replacement keeps.
  audioResultArray_.push_back(text);
  showWithResultCorrectWithResult(result, text);
}

namespace {
// Parts are concatenated with no separator.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// An `rg` entry may be a number or a numeric string. A missing list, an index past the end, or any
// other type gives 0; for example "3" gives 3 and "x" gives 0.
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
  // Any result that arrives closes a failure window still showing from before.
  popups_->closeRecordingFailWindow();
  auto model = result && result->data ? result->data->result : nullptr;
  if (!model) return;
  const std::string pgs = model->pgs ? model->pgs->utf8() : "";
  const VoiceMode mode = listenortransbegin_;
  // `before` is taken before the push. In translation mode the window therefore updates only when
  // there was text already, so the first chunk of a translation is not shown on its own. The
  // assistant mode adds nothing.
  auto append = [&] {
    const std::string before = joined(audioCorrectResultArray_);
    if (mode == VoiceMode::assistant) return;
    audioCorrectResultArray_.push_back(resultString);
    if (mode == VoiceMode::dictation) {
      popups_->showDictationWithText(joined(audioCorrectResultArray_), false);
    } else if (!before.empty()) {
      popups_->showTranslationWindowsWithText(joined(audioCorrectResultArray_), false);
    }
  };
  if (pgs == "apd") {
    append();
  } else if (pgs == "rpl" && !audioResultArray_.empty()) {
    // These are the first and last entries of the replaced range. A missing or empty `rg` gives 0
    // for both, and then the full-replacement branch below never matches.
    const long long first = numberAt(model->rg, 0);
    const long long last = model->rg && model->rg->count() > 0 ? numberAt(model->rg, model->rg->count() - 1) : 0;
    // The count is fixed before the loop. Most passes end with a break, and the only pass that
    // repeats is the translation case with nothing shown yet.
    const std::size_t repetitions = audioResultArray_.size();
    for (std::size_t i = 0; i < repetitions; ++i) {
      const std::string shown = joined(audioCorrectResultArray_);
      // The range runs from the first result to the one just before this one, so everything
      // collapses into this result's text. For example, with `rg` [1,3] and `sn` 4, the list
      // becomes only the raw entry pushed just now.
      if (first == 1 && last + 1 == model->sn) {
        audioCorrectResultArray_ = {audioResultArray_.back()};
        if (mode == VoiceMode::dictation) {
          popups_->showDictationWithText(joined(audioCorrectResultArray_), false);
          break;
        }
        if (!shown.empty()) {
          popups_->showTranslationWindowsWithText(shown, false);
          break;
        }
        // In translation mode with nothing shown yet, the same collapse repeats on each pass and
        // the loop ends without showing anything.
        continue;
      }
      if (audioCorrectResultArray_.empty()) {
        // A replacement with nothing to replace yet adds the text as an append would.
        append();
        break;
      }
      // A partial replacement overwrites only the last corrected entry. The window receives
      // `shown`, which was joined before this write.
      audioCorrectResultArray_.back() = resultString;
      if (mode == VoiceMode::dictation) {
        popups_->showDictationWithText(shown, false);
      } else if (!shown.empty()) {
        popups_->showTranslationWindowsWithText(shown, false);
      }
    }
  }
  // The last result finishes the session, whatever kind of result it is.
  if (!model->ls) return;
  // This also runs after an "rpl" that found no raw results, so the session still ends.
  finishVendorText();
}

void HLCoreVoiceController::finishVendorText() {
  const std::string text = joined(audioCorrectResultArray_);
  // The persistent log keeps only the byte length; the text itself goes only to the debug log.
  HLCoreLogManager::setLogWithLog("语音听写最终结果--(" + std::to_string(text.size()) + " bytes)");
  ns::debugLog("语音听写最终结果--" + text);
  if (!text.empty()) {
    // In assistant mode a non-empty text is neither shown nor posted, but the lists are still
    // cleared and the audio deleted below.
    if (listenortransbegin_ == VoiceMode::dictation) {
      popups_->showDictationWithText(text, true);
      sendPostWithTextArray(text);
    } else if (listenortransbegin_ == VoiceMode::translation) {
      popups_->showTranslationWindowsWithText(text, true);
      pl_audioTranslationWithText(text);
    }
  } else {
    // An empty final text shows the failure window, except in assistant mode, where
    // showVendorFailure returns at once.
    showVendorFailure();
  }
  audioResultArray_.clear();
  audioCorrectResultArray_.clear();
  deleteAudio();
}

void HLCoreVoiceController::audioTranslationWithText(const std::string& text) {
  std::string source = setting(settings::kDictationValue);
  // For example, "zh_cn" becomes "cn", and "en_us" becomes "en" only while the language type reads
  // "翻译".
  if (setting(settings::kLanguageType) == "翻译" && source == "en_us") source = "en";
  if (source == "zh-Hant" || source == "zh-Hans" || source == "zh_cn") source = "cn";
  auto param = HLMachineTranslationParam::make(text, source, setting(settings::kTranslationTargetValue));
  // The parameter record is built even when no translation service is wired in.
  if (!services_.vendorTranslate) return;
  services_.vendorTranslate(
      param, forThisSession([text](HLCoreVoiceController& self, int status, const ns::Id& object) {
        // Any object of another type, or none at all, leaves `detail` null, and the answer counts
        // as a failure.
        auto result = ns::cast<HLMachineTranslationResult>(object);
        auto detail = result && result->data && result->data->result ? result->data->result->trans_result : nullptr;
        const std::string src = detail ? contentText(detail->src) : std::string();
        const std::string dst = detail ? contentText(detail->dst) : std::string();
        // An answer without a translation, or with one of only blanks, is a failed one: nothing
        // to paste, the clipboard stays as it was.
        if (status != 0 || !detail || QString::fromStdString(dst).trimmed().isEmpty()) {
          // On failure the original text is shown beside the failure text, set directly rather
          // than through the main queue.
          self.popups_->setTranslationData(text, "翻译失败");
          return;
        }
        // On success the text is displayed and posted on the main queue, and only if the
        // controller still exists.
        self.onMainQueue([src, dst](HLCoreVoiceController& s) {
          s.popups_->setTranslationData(src, dst);
          s.postVoiceTranslation(dst);
        });
      }));
}

// ---- The outside vendor's assistant -------------------------------------------------------------

const std::string& HLCoreVoiceController::answeredSkills() { return HLAssistantMatcher::answeredSkills(); }

namespace {
// Percent-escapes what may not stand in a URL's query.
std::string escapedForQuery(const std::string& text) {
  // The listed reserved characters stay literal; everything else, including spaces and the UTF-8
  // bytes of non-ASCII text, is escaped. For example, "a b" becomes "a%20b".
  return QUrl::toPercentEncoding(QString::fromStdString(text), "!$&'()*+,;=:@/?").toStdString();
}

// Anything that is not a string gives an empty text.
std::string itemText(const ns::Id& value) {
  auto s = ns::cast<ns::String>(value);
  return s ? s->utf8() : std::string();
}
}  // namespace

std::optional<std::string> HLCoreVoiceController::videoAddress(const std::string& answer,
                                                               const std::string& dictationValue) {
  std::string address = answer;
  // Any setting without a leading number, such as "en_us", also counts as 0 here.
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
  // A StrictMode parse failure, a non-web scheme or an empty host all mean the answer is not
  // opened.
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return std::nullopt;
  return address;
}

void HLCoreVoiceController::webSearch(const std::string& text) {
  if (services_.openURL) services_.openURL(HLAssistantMatcher::searchAddress(getbaseUrl(), text));
}

void HLCoreVoiceController::audioAIUIWithPath(const std::string& path) {
  auto data = readRecording(path);
  if (data.empty()) {
    // Only this path closes the window itself: on success showAIUIWindowsWithArray closes it, and
    // on failure the failure window replaces it.
    popups_->closeRecordingWindow();
    return;
  }
  if (!services_.askAssistant) return;
  // The data type is "audio" and the scene is "main".
  services_.askAssistant("audio", "main", std::move(data),
                         forThisSession([](HLCoreVoiceController& self, int status, const ns::Id& object) {
                           if (status == 0) {
                             self.showAIUIWindowsWithArray(ns::cast<ns::Array>(object));
                             return;
                           }
                           // The failure window takes the recording window's place.
                           self.onMainQueue([](HLCoreVoiceController& s) {
                             s.showFailureWithTitle(titleForMode(VoiceMode::assistant));
                           });
                         }));
}

void HLCoreVoiceController::showAIUIWindowsWithArray(const ns::Ref<ns::Array>& items) {
  // What was heard, and what the service understood.
  std::string recognised;
  ns::Ref<HLAIUIIntentModel> intent;
  if (items) {
    // When there are several items, the last non-empty heard text and the last intent win.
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
    onMainQueue([](HLCoreVoiceController& s) { s.showFailureWithTitle(titleForMode(VoiceMode::assistant)); });
    return;
  }
  std::string command = recognised;
  static const std::string kOpen = "打开";
  // A leading "打开" is stripped, so "打开记事本" becomes "记事本". `rfind` at position 0 checks only for a
  // prefix.
  if (command.rfind(kOpen, 0) == 0) command = command.substr(kOpen.size());
  const Text openStr = deleteCharacters(command);
  const std::string shownOpenStr = openStr.value_or("");
  auto show = [this](const std::string& text) {
    onMainQueue([text](HLCoreVoiceController& s) { s.popups_->showVoiceAssistantWindowWithText(text); });
  };

  // The user's actions and the installed applications first.
  if (actionMatches(openStr)) {
    // Stored actions win over applications, and both win over anything the service understood.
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
    // With no intent, the stripped text is shown and searched, not the whole recognised text.
    show(shownOpenStr);
    webSearch(shownOpenStr);
    return;
  }
  const std::string intentText = contentText(intent->text);
  const std::string answer = intent->answer ? contentText(intent->answer->text) : std::string();

  using Skill = HLAssistantMatcher::Skill;
  const Skill skill = HLAssistantMatcher::skill(contentText(intent->service));

  if (skill == Skill::application) {
    // The named application, or the next of its row when it does not launch; none named: the
    // understood text is searched for.
    const auto names = HLAssistantMatcher::skillApplications(intentText);
    // When no applications are named, a search runs. Otherwise the loop stops at the first
    // application that launches.
    if (names.empty()) webSearch(intentText);
    for (const auto& name : names) {
      if (services_.launchApplication && services_.launchApplication(name)) break;
    }
    show(recognised);
    return;
  }
  if (skill == Skill::videoSearch) {
    if (!answer.empty()) {
      // The dictation setting decides whether the answer gets escaped before it is checked.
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
  if (skill == Skill::answered) {
    // An answered skill shows both the question and the answer, and starts no search.
    onMainQueue([intentText, answer](HLCoreVoiceController& s) {
      s.popups_->showVoiceAssistantWindowWithText(intentText, answer);
    });
    return;
  }
  std::string search;
  // The search uses the first slot value of the first semantic entry, falling back to the
  // understood text when there is none.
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
