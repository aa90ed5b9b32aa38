#include "HLCoreRecordFailedWindowController.h"

#include "HLSessionPopup.h"

HLCoreRecordFailedWindowController::HLCoreRecordFailedWindowController()
    : appkit::WindowController("HLCoreRecordFailedWindowController") {
  session_popup::registerViewClasses();
  outlet("recordingFailTitleTF", &recordingFailTitleTF);
  outlet("recordingFailDetailTF", &recordingFailDetailTF);
}

void HLCoreRecordFailedWindowController::windowDidLoad() {
  window()->setAttribute(Qt::WA_TranslucentBackground);
  recordingFailTitleTF->setTextFormat(Qt::PlainText);
  session_popup::setPlainText(recordingFailDetailTF, session_popup::localized("recording_fail_TitleString"));
}

void HLCoreRecordFailedWindowController::setRecordingFailTitle(const std::string& title) {
  if (!recordingFailTitleTF) return;
  session_popup::setPlainText(recordingFailTitleTF, QString::fromStdString(title));
}

void HLCoreRecordFailedWindowController::setRecordingFailDetail(const std::string& detail) {
  if (!recordingFailDetailTF) return;
  session_popup::setPlainText(recordingFailDetailTF, QString::fromStdString(detail));
}
