// The spoken-text row of the assistant's conversation: a filled bubble on the right.
#pragma once

#include "HLAssistantTextFields.h"
#include "appkit/nib.h"

class HLCoreAssistantRightCell : public appkit::ViewController {
 public:
  HLCoreAssistantRightCell();

  HLVoiceTextField* voiceTF = nullptr;

 protected:
  void viewDidLoad() override;
};
