// The failure window, shown when a voice session yields no text (or its text could not be
// pasted): the mode title of the session and the failure line on a white background. It has no
// timer; the application core closes it.
//
// Texts that were not pasted and that the clipboard does not hold can be shown whole below the
// line, for the user to copy. The window never takes the keyboard focus (it must not take it from
// the application the user dictated into), so everything there is done with the pointer:
// selecting with the mouse, the context menu's Copy, the Copy and Close buttons.
#pragma once

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <string>
#include <vector>

#include "HLCoreCustomButton.h"
#include "appkit/nib.h"

class HLCoreRecordFailedWindowController : public appkit::WindowController {
 public:
  // The most height the texts take in the window; longer ones scroll.
  static constexpr int kTextsMaximumHeight = 240;

  HLCoreRecordFailedWindowController();

  // The title shows `title`. Before the window is loaded nothing changes.
  void setRecordingFailTitle(const std::string& title);
  // The failure line shows `detail` in place of the recognition failure's. Before the window is
  // loaded nothing changes.
  void setRecordingFailDetail(const std::string& detail);
  // Shows `texts` below the failure line, whole, each beginning on a line of its own, in a text
  // view as wide as the window that wraps them (inside a word too long for a line) and scrolls
  // beyond kTextsMaximumHeight, with the Copy and Close buttons under it. The window grows
  // upwards from where it stands to hold them. No texts: the window is as it was loaded.
  void setRecordingFailTexts(const std::vector<std::string>& texts);
  // The texts shown, one a line.
  std::string recordingFailTexts() const;
  // The texts shown, each whole (none when the window shows none).
  const std::vector<std::string>& shownTexts() const { return texts_; }

  // Puts every text shown, one a line, on the general pasteboard one main-queue turn later.
  void copyBtnClick(QWidget* sender);
  // The context menu's Copy: the part of the texts selected with the mouse, or all of them when
  // nothing is selected, on the general pasteboard one main-queue turn later.
  void copySelection();
  // Closes the window.
  void closeBtnClick(QWidget* sender);

  QLabel* recordingFailTitleTF = nullptr;
  QLabel* recordingFailDetailTF = nullptr;
  QWidget* recordingFailTextsPanel = nullptr;
  QPlainTextEdit* recordingFailTextsView = nullptr;
  HLCoreCustomButton* recordingFailCopyBtn = nullptr;
  HLCoreCustomButton* recordingFailCloseBtn = nullptr;
  // The text view's context menu entry (copySelection).
  QAction* copyAction = nullptr;

 protected:
  void windowDidLoad() override;

 private:
  QWidget* copyBtnView_ = nullptr;
  QWidget* closeBtnView_ = nullptr;
  std::vector<std::string> texts_;
};
