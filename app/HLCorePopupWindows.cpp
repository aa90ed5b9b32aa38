#include "HLCorePopupWindows.h"

#include <QLabel>
#include <algorithm>

#include "HLChangeLanguage.h"
#include "HLSessionPopup.h"
#include "appkit/screen.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"

namespace {

// The windows lay their text out on the main thread, so what they are handed is bounded whatever
// the service sent: the dictation window's scrolling text view gets at most 4,096 characters (far
// more than one press dictates), the four-line labels of the translation and assistant windows
// (some forty characters a line) at most 1,024. A longer text is cut after a whole character and
// ends in "…". The text that is pasted is never cut; it does not pass through here.
constexpr std::size_t kDictationShownCharacters = 4096;
constexpr std::size_t kLabelShownCharacters = 1024;
// The failure window names a text that was not pasted on one line: as much of its beginning as
// the line holds.
constexpr std::size_t kNotPastedShownCharacters = 200;
// The room between the spot of the session pop-ups and the window of held-back texts above it.
constexpr int kAboveSpotMargin = 10;

std::string shown(const std::string& text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == characters - 1) {
      // The rest would not fit with the ellipsis: look whether there is more than one character.
      std::size_t j = i + 1;
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      if (j == text.size()) return text;
      return text.substr(0, i) + "\u2026";
    }
    ++count;
  }
  return text;
}

template <class T>
void closeAndDrop(T& holder) {
  if (!holder) return;
  auto window = std::move(holder);
  window->close();
}

}  // namespace

HLCorePopupWindows::HLCorePopupWindows() : alive_(std::make_shared<HLCorePopupWindows*>(this)) {
  session_popup::registerViewClasses();
}

HLCorePopupWindows::~HLCorePopupWindows() {
  alive_.reset();
  closeAllAlter();
  closeHeldBackTextsWindow();
}

void HLCorePopupWindows::showAudioRecorderViewWithTitle(const std::string& title) {
  closeRecordingWindow();
  coreRecordingWindowController_ = std::make_shared<HLCoreRecordingWindowController>();
  session_popup::show(*coreRecordingWindowController_);
  coreRecordingWindowController_->setRecordingTitle(title);
}

void HLCorePopupWindows::closeRecordingWindow() { closeAndDrop(coreRecordingWindowController_); }

void HLCorePopupWindows::openFailureWindow(const std::string& title) {
  closeRecordingWindow();
  closeRecordingFailWindow();
  coreRecordFailedWindowController_ = std::make_shared<HLCoreRecordFailedWindowController>();
  session_popup::show(*coreRecordFailedWindowController_);
  coreRecordFailedWindowController_->setRecordingFailTitle(title);
}

void HLCorePopupWindows::showAudioRecorderFailViewWithTitle(const std::string& title) { openFailureWindow(title); }

void HLCorePopupWindows::showPasteFailViewWithTitle(const std::string& title, const std::string& detail,
                                                    int closeAfterSeconds, const std::string& text) {
  showPasteFailViewWithTitle(title, detail, closeAfterSeconds,
                             text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
}

void HLCorePopupWindows::showPasteFailViewWithTitle(const std::string& title, const std::string& detail,
                                                    int closeAfterSeconds, const std::vector<std::string>& texts) {
  openFailureWindow(title);
  std::string line = detail;
  if (QLabel* label = coreRecordFailedWindowController_->recordingFailDetailTF; label && !texts.empty()) {
    QString quoted;
    for (const std::string& text : texts) {
      if (!quoted.isEmpty()) quoted += ' ';
      quoted += QString::fromUtf8("\u201C") + QString::fromStdString(shown(text, kNotPastedShownCharacters)) +
                QString::fromUtf8("\u201D");
    }
    line += "\n" + label->fontMetrics().elidedText(quoted, Qt::ElideRight, label->contentsRect().width()).toStdString();
  }
  coreRecordFailedWindowController_->setRecordingFailDetail(line);
  closeWithDelayTime(closeAfterSeconds, coreRecordFailedWindowController_);
}

void HLCorePopupWindows::showPasteFailViewWithWholeTexts(const std::string& title, const std::string& detail,
                                                         const std::vector<std::string>& texts) {
  closeHeldBackTextsWindow();
  auto window = std::make_shared<HLCoreRecordFailedWindowController>();
  heldBackTextsWindowController_ = window;
  session_popup::show(*window);
  // Its bottom edge just above the spot of the session pop-ups: the texts grow upwards from there.
  const QPoint spot = session_popup::origin();
  window->setFrameOrigin(QPoint(spot.x(), spot.y() + session_popup::kSpotHeight + kAboveSpotMargin));
  window->setRecordingFailTitle(title);
  window->setRecordingFailDetail(detail);
  window->setRecordingFailTexts(texts);
  // Whole on the screen's free part, even where that leaves too little room above the spot.
  const appkit::Screen screen = appkit::Screen::main();
  if (!screen.visibleFrame.isEmpty()) {
    const QRect free = screen.visibleFrame;
    const QRect frame = window->frame();
    const int y = std::max(std::min(frame.y(), free.y() + free.height() - frame.height()), free.y());
    if (y != frame.y()) window->setFrameOrigin(QPoint(frame.x(), y));
  }
}

void HLCorePopupWindows::closeHeldBackTextsWindow() { closeAndDrop(heldBackTextsWindowController_); }

std::vector<std::string> HLCorePopupWindows::heldBackTexts() const {
  // Its Close button closes the window without telling: what it shows is gone with it.
  if (!heldBackTextsWindowController_ || !heldBackTextsWindowController_->isVisible()) return {};
  return heldBackTextsWindowController_->shownTexts();
}

void HLCorePopupWindows::logBtnClick(QWidget*) {
  openFailureWindow(HLChangeLanguage::localizedString("recording_dictation_TitleString"));
}

void HLCorePopupWindows::closeRecordingFailWindow() { closeAndDrop(coreRecordFailedWindowController_); }

void HLCorePopupWindows::closeWithDelayTime(int seconds,
                                            const std::shared_ptr<HLCoreRecordFailedWindowController>& window) {
  std::weak_ptr<HLCoreRecordFailedWindowController> weak = window;
  dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::seconds(seconds), [weak] {
    if (auto w = weak.lock()) w->close();
  });
}

void HLCorePopupWindows::showDictationWithText(const std::string& text, bool isEnd) {
  if (text.empty()) return;
  std::weak_ptr<HLCorePopupWindows*> weak = alive_;
  dispatch::mainQueue().async([weak, text = shown(text, kDictationShownCharacters), isEnd] {
    auto self = weak.lock();
    if (!self) return;
    HLCorePopupWindows& me = **self;
    me.closeRecordingWindow();
    me.closeRecordingFailWindow();
    if (!me.coreDictationResultWindowController_) {
      me.coreDictationResultWindowController_ = std::make_shared<HLCoreDictationResultWindowController>();
      session_popup::show(*me.coreDictationResultWindowController_);
    }
    me.coreDictationResultWindowController_->setDataWithText(text, isEnd);
  });
}

void HLCorePopupWindows::showTranslationWindowsWithText(const std::string& text, bool) {
  std::weak_ptr<HLCorePopupWindows*> weak = alive_;
  dispatch::mainQueue().async([weak, text = shown(text, kLabelShownCharacters)] {
    auto self = weak.lock();
    if (!self) return;
    HLCorePopupWindows& me = **self;
    if (!me.coreTranslationWindowController_) {
      me.coreTranslationWindowController_ = std::make_shared<HLCoreTranslationWindowController>();
      session_popup::show(*me.coreTranslationWindowController_);
    }
    me.coreTranslationWindowController_->setDataWithVoiceText(text, "");
  });
}

void HLCorePopupWindows::setTranslationData(const std::string& voiceText, const std::string& resultText) {
  if (coreTranslationWindowController_) {
    coreTranslationWindowController_->setDataWithVoiceText(shown(voiceText, kLabelShownCharacters),
                                                           shown(resultText, kLabelShownCharacters));
  }
}

void HLCorePopupWindows::showVoiceAssistantWindowWithText(const std::string& text) {
  // A window it replaces is closed, not left on screen.
  closeAndDrop(coreAssistantSingleWindowController_);
  coreAssistantSingleWindowController_ = std::make_shared<HLCoreAssistantSingleWindowController>();
  session_popup::show(*coreAssistantSingleWindowController_);
  coreAssistantSingleWindowController_->setDataWithVoiceText(shown(text, kLabelShownCharacters), "");
}

void HLCorePopupWindows::showVoiceAssistantWindowWithText(const std::string& text, const std::string& result) {
  closeAndDrop(coreAssistantWindowController_);
  coreAssistantWindowController_ = std::make_shared<HLCoreAssistantWindowController>();
  session_popup::show(*coreAssistantWindowController_);
  coreAssistantWindowController_->setDataWithVoiceText(shown(text, kLabelShownCharacters),
                                                       shown(result, kLabelShownCharacters));
}

void HLCorePopupWindows::closeAllAlter() {
  closeRecordingWindow();
  closeRecordingFailWindow();
  closeAndDrop(coreDictationResultWindowController_);
  closeAndDrop(coreAssistantWindowController_);
  closeAndDrop(coreAssistantSingleWindowController_);
  closeAndDrop(coreTranslationWindowController_);
}
