// The voice press's pop-up windows on screen: created on demand, placed at the bottom right of the
// main screen, filled, replaced and closed as the voice pipeline asks.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  void showAudioRecorderFailViewWithTitle(const std::string& title) override;
  void closeRecordingFailWindow() override;
  // The failure window of a text that was not pasted: titled with the press's function, its line
  // says what happened (`detail`), followed by the text itself when one is given (a long one cut
  // short); it closes `closeAfterSeconds` later.
  void showPasteFailViewWithTitle(const std::string& title, const std::string& detail, int closeAfterSeconds,
                                  const std::string& text = {});
  // The same for several texts, each in quotes, on the one line the window has for them.
  void showPasteFailViewWithTitle(const std::string& title, const std::string& detail, int closeAfterSeconds,
                                  const std::vector<std::string>& texts);
  // The texts held back that are not on the clipboard (the user's own copy stays there): below the
  // line, each whole from a line of its own, to be selected and copied with the pointer (the
  // window never has the keyboard); longer texts scroll. These texts are nowhere else, so the
  // window is not one of the session's: it stands above their spot, where none of them covers it,
  // growing upwards within the screen's free part, and has no delayed close. Neither the next
  // press (closeAllAlter) nor a later failure window closes it; it stays until the user closes
  // it, until closeHeldBackTextsWindow, or until a new call replaces it (the caller passes the
  // texts it shows now, heldBackTexts(), along with the new ones to keep them).
  void showPasteFailViewWithWholeTexts(const std::string& title, const std::string& detail,
                                       const std::vector<std::string>& texts);
  // Closes the window of the held-back texts (they were read after all).
  void closeHeldBackTextsWindow();
  // The texts the window of held-back texts shows; none when it is closed.
  std::vector<std::string> heldBackTexts() const;
  void showDictationWithText(const std::string& text, bool isEnd) override;
  void showTranslationWindowsWithText(const std::string& text, bool isEnd) override;
  void setTranslationData(const std::string& voiceText, const std::string& resultText) override;
  void showVoiceAssistantWindowWithText(const std::string& text) override;
  void showVoiceAssistantWindowWithText(const std::string& text, const std::string& result) override;
  void closeAllAlter() override;
  // Holds the window weakly: a window closed and dropped before then is not kept alive by it.
  void closeWithDelayTime(int seconds, const std::shared_ptr<HLCoreRecordFailedWindowController>& window) override;
  // Shows the failure window titled with the dictation's title and leaves it open. Nothing in the
  // application calls it.
  void logBtnClick(QWidget* sender = nullptr);

  // A window of the log file; nothing sets it.
  std::unique_ptr<HLLogWindowController> logWindowController;

  // Each window while its window is open. Setting one holds the given controller in its place; the
  // one it replaces is not closed.
  std::shared_ptr<HLCoreRecordingWindowController> coreRecordingWindowController() const {
    return coreRecordingWindowController_;
  }
  void setCoreRecordingWindowController(std::shared_ptr<HLCoreRecordingWindowController> controller) {
    coreRecordingWindowController_ = std::move(controller);
  }
  std::shared_ptr<HLCoreRecordFailedWindowController> coreRecordFailedWindowController() const override {
    return coreRecordFailedWindowController_;
  }
  void setCoreRecordFailedWindowController(std::shared_ptr<HLCoreRecordFailedWindowController> controller) {
    coreRecordFailedWindowController_ = std::move(controller);
  }
  // The window of held-back texts while it is held (also after its Close button closed it).
  std::shared_ptr<HLCoreRecordFailedWindowController> heldBackTextsWindowController() const {
    return heldBackTextsWindowController_;
  }
  std::shared_ptr<HLCoreDictationResultWindowController> coreDictationResultWindowController() const {
    return coreDictationResultWindowController_;
  }
  void setCoreDictationResultWindowController(std::shared_ptr<HLCoreDictationResultWindowController> controller) {
    coreDictationResultWindowController_ = std::move(controller);
  }
  std::shared_ptr<HLCoreTranslationWindowController> coreTranslationWindowController() const {
    return coreTranslationWindowController_;
  }
  void setCoreTranslationWindowController(std::shared_ptr<HLCoreTranslationWindowController> controller) {
    coreTranslationWindowController_ = std::move(controller);
  }
  std::shared_ptr<HLCoreAssistantSingleWindowController> coreAssistantSingleWindowController() const {
    return coreAssistantSingleWindowController_;
  }
  void setCoreAssistantSingleWindowController(std::shared_ptr<HLCoreAssistantSingleWindowController> controller) {
    coreAssistantSingleWindowController_ = std::move(controller);
  }
  std::shared_ptr<HLCoreAssistantWindowController> coreAssistantWindowController() const {
    return coreAssistantWindowController_;
  }
  void setCoreAssistantWindowController(std::shared_ptr<HLCoreAssistantWindowController> controller) {
    coreAssistantWindowController_ = std::move(controller);
  }

 private:
  // Opens a new failure window with `title` in place of the one held.
  void openFailureWindow(const std::string& title);

  std::shared_ptr<HLCoreRecordingWindowController> coreRecordingWindowController_;
  std::shared_ptr<HLCoreRecordFailedWindowController> coreRecordFailedWindowController_;
  std::shared_ptr<HLCoreRecordFailedWindowController> heldBackTextsWindowController_;
  std::shared_ptr<HLCoreDictationResultWindowController> coreDictationResultWindowController_;
  std::shared_ptr<HLCoreTranslationWindowController> coreTranslationWindowController_;
  std::shared_ptr<HLCoreAssistantSingleWindowController> coreAssistantSingleWindowController_;
  std::shared_ptr<HLCoreAssistantWindowController> coreAssistantWindowController_;
  std::shared_ptr<HLCorePopupWindows*> alive_;
};
