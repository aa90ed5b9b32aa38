// The voice press's pop-up windows on screen: created on demand, placed at the bottom right of the
// main screen, filled, replaced and closed as the voice pipeline asks.
#pragma once

#include <memory>

#include "HLCoreAssistantSingleWindowController.h"
#include "HLCoreAssistantWindowController.h"
#include "HLCoreDictationResultWindowController.h"
#include "HLCorePopups.h"
#include "HLCoreRecordFailedWindowController.h"
#include "HLCoreRecordingWindowController.h"
#include "HLCoreTranslationWindowController.h"
#include "HLLogWindowController.h"

class HLCorePopupWindows : public HLCorePopups {
 public:
  HLCorePopupWindows();
  ~HLCorePopupWindows() override;

  void showAudioRecorderViewWithTitle(const std::string& title) override;
  void closeRecordingWindow() override;
  void showAudioRecorderFailViewWithTitle(const std::string& title, int closeAfterSeconds) override;
  void closeRecordingFailWindow() override;
  // The failure window of a text that was not pasted: titled with the press's function, its line
  // says what happened (`detail`), followed by the text itself when one is given (a long one cut
  // short); it closes `closeAfterSeconds` later.
  void showPasteFailViewWithTitle(const std::string& title, const std::string& detail, int closeAfterSeconds,
                                  const std::string& text = {});
  void showDictationWithText(const std::string& text, bool isEnd) override;
  void showTranslationWindowsWithText(const std::string& text, bool isEnd) override;
  void setTranslationData(const std::string& voiceText, const std::string& resultText) override;
  void showVoiceAssistantWindowWithText(const std::string& text) override;
  void showVoiceAssistantWindowWithText(const std::string& text, const std::string& result) override;
  void closeAllAlter() override;
  // After `seconds`, closes the given failure window (not whatever window holds its place then).
  void closeWithDelayTime(int seconds, const std::shared_ptr<HLCoreRecordFailedWindowController>& window);
  // Shows the failure window titled with the dictation's title and leaves it open. Nothing in the
  // application calls it.
  void logBtnClick(QWidget* sender = nullptr);

  // A window of the log file; nothing sets it.
  std::unique_ptr<HLLogWindowController> logWindowController;

  // The windows while they are held (tests, screenshots).
  HLCoreRecordingWindowController* recordingWindow() const { return coreRecordingWindowController.get(); }
  HLCoreRecordFailedWindowController* failureWindow() const { return coreRecordFailedWindowController.get(); }
  HLCoreDictationResultWindowController* dictationWindow() const { return coreDictationResultWindowController.get(); }
  HLCoreTranslationWindowController* translationWindow() const { return coreTranslationWindowController.get(); }
  HLCoreAssistantSingleWindowController* assistantSingleWindow() const {
    return coreAssistantSingleWindowController.get();
  }
  HLCoreAssistantWindowController* assistantWindow() const { return coreAssistantWindowController.get(); }

 private:
  // Opens a new failure window with `title` in place of the one held.
  void openFailureWindow(const std::string& title);

  std::unique_ptr<HLCoreRecordingWindowController> coreRecordingWindowController;
  std::shared_ptr<HLCoreRecordFailedWindowController> coreRecordFailedWindowController;
  std::unique_ptr<HLCoreDictationResultWindowController> coreDictationResultWindowController;
  std::unique_ptr<HLCoreTranslationWindowController> coreTranslationWindowController;
  std::unique_ptr<HLCoreAssistantSingleWindowController> coreAssistantSingleWindowController;
  std::unique_ptr<HLCoreAssistantWindowController> coreAssistantWindowController;
  std::shared_ptr<HLCorePopupWindows*> alive_;
};
