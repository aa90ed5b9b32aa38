#include "HLCorePopupWindows.h"

#include "HLChangeLanguage.h"
#include "HLSessionPopup.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"

namespace {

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
}

void HLCorePopupWindows::showAudioRecorderViewWithTitle(const std::string& title) {
  closeRecordingWindow();
  coreRecordingWindowController = std::make_unique<HLCoreRecordingWindowController>();
  session_popup::show(*coreRecordingWindowController);
  coreRecordingWindowController->setRecordingTitle(title);
}

void HLCorePopupWindows::closeRecordingWindow() { closeAndDrop(coreRecordingWindowController); }

void HLCorePopupWindows::openFailureWindow(const std::string& title) {
  closeRecordingWindow();
  closeRecordingFailWindow();
  coreRecordFailedWindowController = std::make_shared<HLCoreRecordFailedWindowController>();
  session_popup::show(*coreRecordFailedWindowController);
  coreRecordFailedWindowController->setRecordingFailTitle(title);
}

void HLCorePopupWindows::showAudioRecorderFailViewWithTitle(const std::string& title, int closeAfterSeconds) {
  openFailureWindow(title);
  closeWithDelayTime(closeAfterSeconds, coreRecordFailedWindowController);
}

void HLCorePopupWindows::logBtnClick(QWidget*) {
  openFailureWindow(HLChangeLanguage::localizedString("recording_dictation_TitleString"));
}

void HLCorePopupWindows::closeRecordingFailWindow() { closeAndDrop(coreRecordFailedWindowController); }

void HLCorePopupWindows::closeWithDelayTime(int seconds, const std::shared_ptr<HLCoreRecordFailedWindowController>& window) {
  std::weak_ptr<HLCoreRecordFailedWindowController> weak = window;
  dispatch::asyncAfter(dispatch::mainQueue(), std::chrono::seconds(seconds), [weak] {
    if (auto w = weak.lock()) w->close();
  });
}

void HLCorePopupWindows::showDictationWithText(const std::string& text, bool isEnd) {
  if (text.empty()) return;
  std::weak_ptr<HLCorePopupWindows*> weak = alive_;
  dispatch::mainQueue().async([weak, text, isEnd] {
    auto self = weak.lock();
    if (!self) return;
    HLCorePopupWindows& me = **self;
    me.closeRecordingWindow();
    me.closeRecordingFailWindow();
    if (!me.coreDictationResultWindowController) {
      me.coreDictationResultWindowController = std::make_unique<HLCoreDictationResultWindowController>();
      session_popup::show(*me.coreDictationResultWindowController);
    }
    me.coreDictationResultWindowController->setDataWithText(text, isEnd);
  });
}

void HLCorePopupWindows::showTranslationWindowsWithText(const std::string& text, bool) {
  std::weak_ptr<HLCorePopupWindows*> weak = alive_;
  dispatch::mainQueue().async([weak, text] {
    auto self = weak.lock();
    if (!self) return;
    HLCorePopupWindows& me = **self;
    if (!me.coreTranslationWindowController) {
      me.coreTranslationWindowController = std::make_unique<HLCoreTranslationWindowController>();
      session_popup::show(*me.coreTranslationWindowController);
    }
    me.coreTranslationWindowController->setDataWithVoiceText(text, "");
  });
}

void HLCorePopupWindows::setTranslationData(const std::string& voiceText, const std::string& resultText) {
  if (coreTranslationWindowController) coreTranslationWindowController->setDataWithVoiceText(voiceText, resultText);
}

void HLCorePopupWindows::showVoiceAssistantWindowWithText(const std::string& text) {
  // A window it replaces is closed, not left on screen.
  closeAndDrop(coreAssistantSingleWindowController);
  coreAssistantSingleWindowController = std::make_unique<HLCoreAssistantSingleWindowController>();
  session_popup::show(*coreAssistantSingleWindowController);
  coreAssistantSingleWindowController->setDataWithVoiceText(text, "");
}

void HLCorePopupWindows::showVoiceAssistantWindowWithText(const std::string& text, const std::string& result) {
  closeAndDrop(coreAssistantWindowController);
  coreAssistantWindowController = std::make_unique<HLCoreAssistantWindowController>();
  session_popup::show(*coreAssistantWindowController);
  coreAssistantWindowController->setDataWithVoiceText(text, result);
}

void HLCorePopupWindows::closeAllAlter() {
  closeRecordingWindow();
  closeRecordingFailWindow();
  closeAndDrop(coreDictationResultWindowController);
  closeAndDrop(coreAssistantWindowController);
  closeAndDrop(coreAssistantSingleWindowController);
  closeAndDrop(coreTranslationWindowController);
}
