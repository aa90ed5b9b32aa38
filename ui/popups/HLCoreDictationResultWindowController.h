// The dictation result window: the title, the dictated text in a scrollable text view and a
// copy button. The application core feeds it every interim and final text of a session; it
// closes itself 5 seconds after a text given with isClose, unless the pointer rests on a pop-up.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <string>

#include "HLCoreCustomButton.h"
#include "HLTimedPopupWindowController.h"

class HLCoreDictationResultWindowController : public HLTimedPopupWindowController {
 public:
  HLCoreDictationResultWindowController();

  // The text view's whole content becomes `text` (shown as plain text); with `isClose` the
  // 5-second close starts.
  void setDataWithText(const std::string& text, bool isClose);
  // Puts the text view's content on the general pasteboard one main-queue turn later; an
  // empty text view leaves the pasteboard as it is.
  void copyBtnClick(QWidget* sender);

  QLabel* dictationTitleTF = nullptr;
  HLCoreCustomButton* dictationCopyBtn = nullptr;
  QPlainTextEdit* dictationTextView = nullptr;
  QFrame* dictationScrTextView = nullptr;

 protected:
  void windowDidLoad() override;

 private:
  QWidget* copyBtnView_ = nullptr;
};
