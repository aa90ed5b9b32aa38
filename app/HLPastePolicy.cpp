#include "HLPastePolicy.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>

#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceController.h"
#include "HLCoreVoiceServices.h"
#include "appkit/pasteboard.h"
#include "foundation/log.h"
#include "input/key_synthesizer.h"

namespace {

using Withheld = PasteQueue::Steps::Withheld;

// Whether the paste key would reach a window of the application's own rather than the user's
// application: a window other than the main window has the keyboard focus (the main window's text
// fields are a place the user may dictate into), or a popover is open; or, where the compositor
// focuses every window once it shows (Qt's Wayland platform: Wayland has no window that refuses
// the focus), a window other than the main window is on screen, such as the press's result pop-up.
// The offscreen platform has no keyboard focus that a key could reach.
bool ownWindowTakesThePaste(const QWidget* mainWindow) {
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return false;
  if (QApplication::activePopupWidget()) return true;
  const QWindow* main = mainWindow ? mainWindow->windowHandle() : nullptr;
  if (const QWindow* focus = QGuiApplication::focusWindow(); focus && focus != main) return true;
  if (platform == "xcb") return false;
  const auto windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(),
                     [mainWindow](const QWidget* w) { return w != mainWindow && w->isVisible(); });
}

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

std::shared_ptr<HLPastePolicy> HLPastePolicy::create(std::shared_ptr<input::KeySynthesizer> synthesizer,
                                                     std::weak_ptr<HLCorePopupWindows> popups, QWidget* mainWindow) {
  return std::shared_ptr<HLPastePolicy>(new HLPastePolicy(std::move(synthesizer), std::move(popups), mainWindow));
}

HLPastePolicy::HLPastePolicy(std::shared_ptr<input::KeySynthesizer> synthesizer,
                             std::weak_ptr<HLCorePopupWindows> popups, QWidget* mainWindow)
    : synthesizer_(std::move(synthesizer)), popups_(std::move(popups)), mainWindow_(mainWindow) {}

void HLPastePolicy::attach(HLCoreVoiceServices& services, std::function<voice::VoiceMode()> mode) {
  queue_ = PasteQueue::create(steps(std::move(services.setPasteboardString)));
  std::weak_ptr<HLPastePolicy> weak = weak_from_this();
  services.setPasteboardString = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->written_ = text;
  };
  // Each text belongs to the window that had the focus when its key was released (or, for a
  // text in before the release, when it came in).
  services.startPump = [start = std::move(services.startPump), weak](auto param, auto callback) {
    if (auto self = weak.lock()) self->released_.reset();
    if (start) start(param, std::move(callback));
  };
  services.stopPump = [stop = std::move(services.stopPump), weak] {
    if (auto self = weak.lock()) self->released_ = appkit::Pasteboard::general()->pasteTarget();
    if (stop) stop();
  };
  // The text is queued by the session that made it, which is the one running now: its function
  // titles the text's failure window, whatever session runs by the time the text's turn comes.
  services.postPaste = [weak, mode = std::move(mode)] {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->insert({self->written_, mode ? mode() : voice::VoiceMode::dictation,
                          self->released_ ? self->released_ : appkit::Pasteboard::general()->pasteTarget()});
  };
}

PasteQueue::Steps HLPastePolicy::steps(std::function<void(const std::string&)> write) {
  std::weak_ptr<HLPastePolicy> weak = weak_from_this();
  PasteQueue::Steps steps;
  steps.write = std::move(write);
  steps.keyHeld = [synthesizer = synthesizer_] { return synthesizer->takenKeyHeld(); };
  steps.confirm = [weak](const PasteQueue::Text& text, std::function<void(bool)> done) {
    appkit::Pasteboard::general()->confirmString(text.text, [weak, done, mode = text.mode](bool holdsText) {
      if (!holdsText) {
        if (auto self = weak.lock()) {
          self->showFailure(mode, HLChangeLanguage::localizedString("recording_fail_clipboard_TitleString"));
        }
        ns::systemLog("the clipboard did not take the text: the failure window shows, nothing was pasted");
      }
      done(holdsText);
    });
  };
  steps.ownWindowFocused = [weak] {
    auto self = weak.lock();
    return self && ownWindowTakesThePaste(self->mainWindow_);
  };
  steps.focusedWindow = [] { return appkit::Pasteboard::general()->pasteTarget(); };
  steps.notPasted = [](const PasteQueue::Text& text, Withheld why) {
    ns::systemLog(withheldLine(why));
    ns::debugLog("not pasted: " + text.text);
  };
  steps.post = [synthesizer = synthesizer_](const std::string& text) {
    // What the paste key inserts (at debug level: the user's words).
    ns::debugLog("paste: " + text);
    return synthesizer->post(input::kPasteChord);
  };
  steps.afterPaste = [](std::function<void(const appkit::PasteReport&)> report) {
    appkit::Pasteboard::general()->watchPaste(std::move(report));
  };
  steps.holdsWritten = [] { return appkit::Pasteboard::general()->holdsOwnText(); };
  steps.heldBack = [weak](const std::vector<PasteQueue::Steps::HeldBack>& held, bool onClipboard) {
    auto self = weak.lock();
    if (held.empty()) {
      // Read late after all: nothing is held back any more.
      ns::systemLog("the texts held back were read late: they were pasted");
      if (auto popups = self ? self->popups_.lock() : nullptr) popups->closeRecordingFailWindow();
      return;
    }
    ns::systemLog(std::to_string(held.size()) + (held.size() == 1 ? " text was" : " texts were") + " held back: " +
                  (onClipboard ? std::string("the clipboard holds ") + (held.size() == 1 ? "it" : "them, one a line")
                               : std::string("the clipboard keeps what the user copied; the failure window shows ") +
                                     (held.size() == 1 ? "it" : "them")));
    if (self) self->showHeldBack(held, onClipboard);
  };
  return steps;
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

void HLPastePolicy::showHeldBack(const std::vector<PasteQueue::Steps::HeldBack>& held, bool onClipboard) const {
  // Not on the clipboard (the user's own copy is there): the texts themselves, whole and
  // selectable.
  if (!onClipboard) {
    auto popups = popups_.lock();
    if (!popups) return;
    std::vector<std::string> texts;
    for (const auto& text : held) texts.push_back(text.text.text);
    popups->showPasteFailViewWithWholeTexts(
        HLChangeLanguage::localizedString(held.front().text.mode == voice::VoiceMode::translation
                                              ? "recording_translation_TitleString"
                                              : "recording_dictation_TitleString"),
        HLChangeLanguage::localizedString(held.size() == 1 && held.front().why == Withheld::notFetched
                                              ? "recording_fail_notFetched_TitleString"
                                              : "recording_fail_notPasted_TitleString"),
        texts);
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
  if (!queue_) return;
  const std::vector<PasteQueue::Text> texts = queue_->handBackAtQuit();
  if (texts.empty()) return;
  std::string all;
  for (const auto& text : texts) {
    ns::debugLog("not pasted: " + text.text);
    all += (all.empty() ? "" : "\n") + text.text;
  }
  auto general = appkit::Pasteboard::general();
  const bool onClipboard = general->stringForType(appkit::kPasteboardTypeString) == all;
  const bool kept = onClipboard && general->outlivesProcess();
  const std::string line = std::to_string(texts.size()) + (texts.size() == 1 ? " text was" : " texts were") +
                           " not pasted: the application quits" +
                           (kept          ? "; the clipboard manager keeps the clipboard, which holds them, one a line"
                            : onClipboard ? "; the clipboard holds them, one a line, and no clipboard manager keeps it"
                                          : "; the clipboard keeps what the user copied");
  ns::systemLog(line);
  HLCoreLogManager::setLogWithLog(line);
}
