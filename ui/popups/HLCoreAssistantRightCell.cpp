/*
 * Builds the spoken-text cell from its nib, binds the voiceTF outlet, then sets the label to plain
 * text that wraps over several lines.
 */
#include "HLCoreAssistantRightCell.h"

#include "HLSessionPopup.h"

HLCoreAssistantRightCell::HLCoreAssistantRightCell() : appkit::ViewController("HLCoreAssistantRightCell") {
  session_popup::registerViewClasses();
  outlet("voiceTF", &voiceTF);
}

void HLCoreAssistantRightCell::viewDidLoad() {
  // As many lines as the text needs.
  voiceTF->setTextFormat(Qt::PlainText);
  voiceTF->setWordWrap(true);
}
