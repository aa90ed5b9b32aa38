// The answer row of the assistant's conversation: an outlined bubble on the left.
#pragma once

#include "HLAssistantTextFields.h"
#include "appkit/nib.h"

class HLCoreAssistantLeftCell : public appkit::ViewController {
 public:
  HLCoreAssistantLeftCell();

  HLTextField* resultTF = nullptr;

 protected:
  void viewDidLoad() override;
};
