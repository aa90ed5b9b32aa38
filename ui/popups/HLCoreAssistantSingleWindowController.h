// The assistant's single-line window: what the user said (at most 4 lines) while the assistant
// recognises speech. It closes itself 5 seconds after it was given text, unless the pointer rests
// on a pop-up.
#pragma once

#include <QLabel>
#include <string>

#include "HLTimedPopupWindowController.h"

class HLCoreAssistantSingleWindowController : public HLTimedPopupWindowController {
 public:
  HLCoreAssistantSingleWindowController();

  // Shows the spoken text (plain text; empty shows as empty) and starts the 5-second close. The
  // result text is not shown.
  void setDataWithVoiceText(const std::string& voiceText, const std::string& resultText);

  QLabel* singleTitleTF = nullptr;
  QLabel* assistantResultTF = nullptr;

 protected:
  void windowDidLoad() override;
};
