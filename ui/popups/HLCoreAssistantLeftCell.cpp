/*
 * Builds the answer cell from its nib, binds the resultTF outlet, then sets the label to plain
 * text that wraps over several lines.
 */
#include "HLCoreAssistantLeftCell.h"

#include "HLSessionPopup.h"

HLCoreAssistantLeftCell::HLCoreAssistantLeftCell() : appkit::ViewController("HLCoreAssistantLeftCell") {
  session_popup::registerViewClasses();
  outlet("resultTF", &resultTF);
}

void HLCoreAssistantLeftCell::viewDidLoad() {
  // As many lines as the text needs.
  resultTF->setTextFormat(Qt::PlainText);
  resultTF->setWordWrap(true);
}
