/*
 * Runs the assistant's single-text pop-up. The constructor binds two labels, and windowDidLoad
 * adds pointer tracking, a clear window, the line limit and the localized title.
 * setDataWithVoiceText fills the result label and starts the timed close.
 */
#include "HLCoreAssistantSingleWindowController.h"

#include "HLSessionPopup.h"

HLCoreAssistantSingleWindowController::HLCoreAssistantSingleWindowController()
    : HLTimedPopupWindowController("HLCoreAssistantSingleWindowController") {
  session_popup::registerViewClasses();
  outlet("singleTitleTF", &singleTitleTF);
  outlet("assistantResultTF", &assistantResultTF);
}

void HLCoreAssistantSingleWindowController::windowDidLoad() {
  installMouseMonitors();
  window()->setAttribute(Qt::WA_TranslucentBackground);
  session_popup::setMaximumNumberOfLines(assistantResultTF, 4);
  session_popup::setPlainText(singleTitleTF, session_popup::localized("recording_assistant_TitleString"));
}

void HLCoreAssistantSingleWindowController::setDataWithVoiceText(const std::string& voiceText, const std::string&) {
  // This call is only for its side effect: it loads the window, so assistantResultTF is set before
  // it is used.
  window();
  session_popup::setPlainText(assistantResultTF, QString::fromStdString(voiceText));
  closeWindowWithTimer();
}
