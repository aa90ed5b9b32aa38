/*
 * Runs the dictation pop-up. The constructor binds the outlets, and windowDidLoad styles the
 * title, the clear text view, its rounded scroll frame and the copy button. setDataWithText
 * replaces the text and can start the timed close. copyBtnClick hands the current text to a
 * deferred pasteboard copy.
 */
#include "HLCoreDictationResultWindowController.h"

#include "HLSessionPopup.h"

HLCoreDictationResultWindowController::HLCoreDictationResultWindowController()
    : HLTimedPopupWindowController("HLCoreDictationResultWindowController") {
  session_popup::registerViewClasses();
  outlet("dictationTitleTF", &dictationTitleTF);
  outlet("dictationCopyBtn", &copyBtnView_);
  outlet("dictationTextView", &dictationTextView);
  outlet("dictationScrTextView", &dictationScrTextView);
}

void HLCoreDictationResultWindowController::windowDidLoad() {
  // The nib fills copyBtnView_ as a plain widget, so it is cast to the button type only after
  // loading.
  dictationCopyBtn = session_popup::outletAs<HLCoreCustomButton>(copyBtnView_, nibName(), "dictationCopyBtn");
  installMouseMonitors();
  window()->setAttribute(Qt::WA_TranslucentBackground);
  session_popup::setPlainText(dictationTitleTF, session_popup::localized("recording_dictation_TitleString"));

  // The text view: the system font of 14 points, left-aligned, on a clear background.
  session_popup::setUpTextView(dictationTextView);
  dictationTextView->setStyleSheet("QPlainTextEdit { background: transparent; color: #333333; }");
  // With the viewport's own fill off, the transparent style and the scroll frame beneath can show
  // through.
  dictationTextView->viewport()->setAutoFillBackground(false);

  // Its scroll view: corner radius 5, clear background.
  dictationScrTextView->setAttribute(Qt::WA_StyledBackground);
  dictationScrTextView->setStyleSheet(
      "#dictationScrTextView { background: transparent; border: none; border-radius: 5px; }");

  session_popup::setUpCopyButton(dictationCopyBtn, window(), [this](HLViewButton* sender) { copyBtnClick(sender); });
}

void HLCoreDictationResultWindowController::setDataWithText(const std::string& text, bool isClose) {
  // This call is only for its side effect: it loads the window, so dictationTextView exists before
  // setPlainText.
  window();
  dictationTextView->setPlainText(QString::fromStdString(text));
  if (isClose) closeWindowWithTimer();
}

void HLCoreDictationResultWindowController::copyBtnClick(QWidget*) {
  if (dictationTextView->toPlainText().isEmpty()) return;
  QPlainTextEdit* view = dictationTextView;
  // The lambda reads the text when the deferred copy runs, not when the button is clicked.
  session_popup::copyToPasteboardLater(view, [view] { return view->toPlainText(); });
}
