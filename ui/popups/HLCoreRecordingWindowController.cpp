/*
 * Runs the recording pop-up. The constructor binds the two backgrounds and two labels, and
 * windowDidLoad makes the window clear, paints the white panel and sets both localized texts.
 * setRecordingTitle later replaces the mode title.
 */
#include "HLCoreRecordingWindowController.h"

#include "HLSessionPopup.h"

HLCoreRecordingWindowController::HLCoreRecordingWindowController()
    : appkit::WindowController("HLCoreRecordingWindowController") {
  session_popup::registerViewClasses();
  outlet("bgView", &bgView);
  outlet("bgWhiteView", &bgWhiteView);
  outlet("recordingTitleTF", &recordingTitleTF);
  outlet("recordingTF", &recordingTF);
}

void HLCoreRecordingWindowController::windowDidLoad() {
  window()->setAttribute(Qt::WA_TranslucentBackground);
  // Without this attribute, a plain QWidget would not paint the style sheet's rounded white
  // background.
  bgWhiteView->setAttribute(Qt::WA_StyledBackground);
  bgWhiteView->setStyleSheet("#bgWhiteView { background-color: white; border-radius: 8px; }");
  session_popup::setPlainText(recordingTF, session_popup::localized("recording_TitleString"));
  session_popup::setPlainText(recordingTitleTF, session_popup::localized("recording_dictation_TitleString"));
}

void HLCoreRecordingWindowController::setRecordingTitle(const std::string& title) {
  if (!recordingTitleTF) return;
  session_popup::setPlainText(recordingTitleTF, QString::fromStdString(title));
}
