#include "HLPastePolicy.h"

#include <algorithm>

#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceController.h"
#include "foundation/log.h"
#include "input/key_synthesizer.h"

namespace {

using Withheld = PasteQueue::Withheld;

// This desktop's clipboard and windows, with the paste key of the key capture's synthesizer.
class KeyedPasteDesktop final : public appkit::SystemPasteDesktop {
 public:
  KeyedPasteDesktop(std::shared_ptr<input::KeySynthesizer> synthesizer, QWidget* mainWindow)
      : SystemPasteDesktop(mainWindow), synthesizer_(std::move(synthesizer)) {}
  bool keyHeld() override { return synthesizer_->takenKeyHeld(); }
  bool postPasteKey() override { return synthesizer_->post(input::kPasteChord); }

 private:
  std::shared_ptr<input::KeySynthesizer> synthesizer_;
};

// The system-log line of a text held back (the text itself goes to the debug log only).
std::string withheldLine(Withheld why) {
  switch (why) {
    case Withheld::focusMoved:
      return "the keyboard focus moved to another window since the text was dictated: the text stays on the "
             "clipboard, the failure window shows, nothing was pasted";
    case Withheld::ownWindow:
      return "a window of the application's own has the keyboard focus: the text stays on the clipboard, the "
             "failure window shows, nothing was pasted";
    case Withheld::keyNotPosted:
      return "the paste key could not be posted: the text stays on the clipboard, the failure window shows, "
             "nothing was pasted";
    case Withheld::notFetched:
      return "the application the paste key went to did not fetch the text: the failure window shows, it was not "
             "pasted";
    case Withheld::waitsForRead:
      return "the window has not read the text given up before this one: no paste key goes into it, the text is "
             "held back with it";
  }
  return {};
}

// `from` less one of each of `taken`, in order.
std::vector<std::string> without(std::vector<std::string> from, const std::vector<std::string>& taken) {
  for (const std::string& text : taken) {
    if (auto it = std::find(from.begin(), from.end(), text); it != from.end()) from.erase(it);
  }
  return from;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string HLPastePolicy::firstWords(const std::string& text) {
  constexpr int kWords = 3;
  constexpr int kCharacters = 16;
  int words = 0;
  int characters = 0;
  bool blankBefore = true;
  std::size_t at = 0;  // where the character looked at starts
  while (at < text.size()) {
    std::size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    const bool blank = isBlank(text[at]);
    if (!blank && blankBefore && ++words > kWords) break;
    if (++characters > kCharacters) break;
    blankBefore = blank;
    at = next;
  }
  if (at >= text.size()) return text;
  std::string cut = text.substr(0, at);
  while (!cut.empty() && isBlank(cut.back())) cut.pop_back();
  return cut + "\u2026";
}

std::shared_ptr<HLPastePolicy> HLPastePolicy::create(std::shared_ptr<appkit::PasteDesktop> desktop,
                                                     std::weak_ptr<HLCorePopupWindows> popups) {
  auto policy = std::shared_ptr<HLPastePolicy>(new HLPastePolicy(std::move(desktop), std::move(popups)));
  policy->queue_ = PasteQueue::create(*policy->desktop_, *policy);
  return policy;
}

std::shared_ptr<appkit::PasteDesktop> HLPastePolicy::desktop(std::shared_ptr<input::KeySynthesizer> synthesizer,
                                                             QWidget* mainWindow) {
  return std::make_shared<KeyedPasteDesktop>(std::move(synthesizer), mainWindow);
}

HLPastePolicy::HLPastePolicy(std::shared_ptr<appkit::PasteDesktop> desktop, std::weak_ptr<HLCorePopupWindows> popups)
    : desktop_(std::move(desktop)), popups_(std::move(popups)) {}

void HLPastePolicy::attach(HLCoreVoiceServices& services) {
  std::weak_ptr<HLPastePolicy> weak = weak_from_this();
  services.insertText = [weak](const HLCoreVoiceServices::Insertion& insertion) {
    if (auto self = weak.lock()) self->insertText(insertion);
  };
  services.keyReleased = [weak] {
    if (auto self = weak.lock()) self->keyReleased();
  };
}

void HLPastePolicy::keyReleased() { released_ = desktop_->focusedWindow(); }

void HLPastePolicy::insertText(const HLCoreVoiceServices::Insertion& insertion) {
  // Each text belongs to the window that had the focus when its key was released (or, for a text
  // in before the release, when it came in). Its press's function titles its failure window,
  // whatever press runs by the time the text's turn comes.
  const bool afterRelease = !insertion.beforeRelease && released_;
  queue_->insert({insertion.text, insertion.mode, afterRelease ? released_ : desktop_->focusedWindow()});
}

void HLPastePolicy::clipboardRefused(const PasteQueue::Text& text) {
  showFailure(text.mode, HLChangeLanguage::localizedString("recording_fail_clipboard_TitleString"));
  ns::systemLog("the clipboard did not take the text: the failure window shows, nothing was pasted");
}

void HLPastePolicy::notPasted(const PasteQueue::Text& text, Withheld why) {
  ns::systemLog(withheldLine(why));
  ns::debugLog("not pasted: " + text.text);
}

void HLPastePolicy::heldBack(const std::vector<PasteQueue::HeldBack>& held, bool onClipboard) {
  std::vector<std::string> texts;
  for (const auto& text : held) texts.push_back(text.text.text);
  auto popups = popups_.lock();
  const std::vector<std::string> shown = popups ? popups->heldBackTexts() : std::vector<std::string>{};
  // A list within the last one: texts of it were read late. Any other is a new round.
  const bool readLate = texts.size() < told_.size() && without(told_, texts).size() == told_.size() - texts.size();
  // What the window of whole texts shows besides this list stays in it: texts held back earlier,
  // neither on the clipboard (the user's copy is) nor read since. The user closing the window
  // lets them go.
  if (shown.empty()) {
    earlier_.clear();
  } else if (!readLate) {
    earlier_ = without(shown, texts);
  }
  told_ = texts;
  if (held.empty()) {
    // Read late after all: nothing of this round is held back any more.
    ns::systemLog("the texts held back were read late: they were pasted");
    if (!popups) return;
    popups->closeRecordingFailWindow();
    if (earlier_.empty()) {
      popups->closeHeldBackTextsWindow();
    } else {
      popups->showPasteFailViewWithWholeTexts(wholeTitle_, wholeDetail_, earlier_);
    }
    return;
  }
  ns::systemLog(std::to_string(held.size()) + (held.size() == 1 ? " text was" : " texts were") + " held back: " +
                (onClipboard ? std::string("the clipboard holds ") + (held.size() == 1 ? "it" : "them, one a line")
                             : std::string("the clipboard keeps what the user copied; the failure window shows ") +
                                   (held.size() == 1 ? "it" : "them")));
  // Fewer texts left after a late read: the window the user closed is not opened again for them.
  if (readLate && !onClipboard && shown.empty()) return;
  showHeldBack(held, onClipboard);
}

void HLPastePolicy::showFailure(voice::VoiceMode mode, const std::string& detail,
                                const std::vector<std::string>& texts) const {
  auto popups = popups_.lock();
  if (!popups) return;
  popups->showPasteFailViewWithTitle(HLChangeLanguage::localizedString(mode == voice::VoiceMode::translation
                                                                           ? "recording_translation_TitleString"
                                                                           : "recording_dictation_TitleString"),
                                     detail, HLCoreVoiceController::kFailureWindowSeconds, texts);
}

void HLPastePolicy::showHeldBack(const std::vector<PasteQueue::HeldBack>& held, bool onClipboard) {
  // Not on the clipboard (the user's own copy is there): the texts themselves, whole and
  // selectable.
  if (!onClipboard) {
    auto popups = popups_.lock();
    if (!popups) return;
    std::vector<std::string> texts = earlier_;
    for (const auto& text : held) texts.push_back(text.text.text);
    wholeTitle_ = HLChangeLanguage::localizedString(held.front().text.mode == voice::VoiceMode::translation
                                                        ? "recording_translation_TitleString"
                                                        : "recording_dictation_TitleString");
    wholeDetail_ = HLChangeLanguage::localizedString("recording_fail_heldBack_TitleString");
    popups->showPasteFailViewWithWholeTexts(wholeTitle_, wholeDetail_, texts);
    return;
  }
  // One text: what happened to it, and as much of it as the window's line holds. Several: they
  // are on the clipboard, named by their first words.
  if (held.size() == 1) {
    const bool notFetched = held.front().why == Withheld::notFetched;
    showFailure(held.front().text.mode,
                HLChangeLanguage::localizedString(notFetched ? "recording_fail_notFetched_TitleString"
                                                             : "recording_fail_notPasted_TitleString"),
                {held.front().text.text});
    return;
  }
  std::vector<std::string> names;
  for (const auto& text : held) names.push_back(firstWords(text.text.text));
  showFailure(held.front().text.mode, HLChangeLanguage::localizedString("recording_fail_notPasted_TitleString"), names);
}

void HLPastePolicy::tellWaitingAtQuit() const {
  // Every text held back or still waiting goes on the clipboard, one a line, before the
  // application ends: where a clipboard manager runs, it takes the clipboard over then.
  const PasteQueue::AtQuit quit = queue_->handBackAtQuit();
  const std::vector<PasteQueue::Text>& texts = quit.texts;
  if (texts.empty()) return;
  for (const auto& text : texts) ns::debugLog("not pasted: " + text.text);
  const bool onClipboard = quit.onClipboard;
  const bool kept = onClipboard && desktop_->outlivesProcess();
  const std::string line = std::to_string(texts.size()) + (texts.size() == 1 ? " text was" : " texts were") +
                           " not pasted: the application quits" +
                           (kept          ? "; the clipboard manager keeps the clipboard, which holds them, one a line"
                            : onClipboard ? "; the clipboard holds them, one a line, and no clipboard manager keeps it"
                                          : "; the clipboard keeps what the user copied");
  ns::systemLog(line);
  HLCoreLogManager::setLogWithLog(line);
}
