// The pop-up windows of a voice press, as the voice pipeline drives them: the recording window,
// the failure window, the dictation and translation results and the two assistant windows. The
// application shows them on screen (HLCorePopupWindows); a test can record the calls instead.
#pragma once

#include <memory>
#include <string>

// The failure window's controller (the user interface's); the pipeline only hands it on.
class HLCoreRecordFailedWindowController;

class HLCorePopups {
 public:
  virtual ~HLCorePopups() = default;

  virtual void showAudioRecorderViewWithTitle(const std::string& title) = 0;
  virtual void closeRecordingWindow() = 0;
  // Shows the failure window with the title, in place of the one held; it stays open until it is
  // closed (the pipeline follows it with `closeWithDelayTime`).
  virtual void showAudioRecorderFailViewWithTitle(const std::string& title) = 0;
  virtual void closeRecordingFailWindow() {}
  // The failure window while it is held (none when none is).
  virtual std::shared_ptr<HLCoreRecordFailedWindowController> coreRecordFailedWindowController() const = 0;
  // After `seconds`, on the main queue, closes the given window when there is one: that window,
  // even when a newer one has replaced it.
  virtual void closeWithDelayTime(int seconds, const std::shared_ptr<HLCoreRecordFailedWindowController>& window) = 0;
  virtual void showDictationWithText(const std::string& text, bool isEnd) = 0;
  virtual void showTranslationWindowsWithText(const std::string& text, bool isEnd) = 0;
  // Fills the open translation window, if there is one.
  virtual void setTranslationData(const std::string& voiceText, const std::string& resultText) = 0;
  virtual void showVoiceAssistantWindowWithText(const std::string& text) = 0;
  virtual void showVoiceAssistantWindowWithText(const std::string& text, const std::string& result) = 0;
  // Closes every pop-up of the core.
  virtual void closeAllAlter() = 0;
};
