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
  steps.afterPaste = [](std::function<void(bool)> done) { appkit::Pasteboard::general()->watchPaste(std::move(done)); };
  steps.heldBack = [weak](const std::vector<PasteQueue::Steps::HeldBack>& held) {
    ns::systemLog(std::to_string(held.size()) + (held.size() == 1 ? " text was" : " texts were") +
                  " held back: the clipboard holds " + (held.size() == 1 ? "it" : "them, one a line"));
    if (auto self = weak.lock()) self->showHeldBack(held);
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

void HLPastePolicy::showHeldBack(const std::vector<PasteQueue::Steps::HeldBack>& held) const {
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
  // Texts still waiting to be pasted are not pasted. The first of them is on the clipboard:
  // where a clipboard manager runs, it takes the clipboard over as the application ends.
  if (!queue_ || queue_->waiting().empty()) return;
  const auto& waiting = queue_->waiting();
  for (const auto& text : waiting) ns::debugLog("not pasted: " + text.text);
  auto general = appkit::Pasteboard::general();
  const bool kept =
      general->outlivesProcess() && general->stringForType(appkit::kPasteboardTypeString) == waiting.front().text;
  const std::string line = std::to_string(waiting.size()) + (waiting.size() == 1 ? " text was" : " texts were") +
                           " not pasted: the application quits" +
                           (kept ? "; the clipboard manager keeps the clipboard, which holds the first of them"
                                 : "; no clipboard manager keeps the clipboard");
  ns::systemLog(line);
  HLCoreLogManager::setLogWithLog(line);
}
