// One row of the action list: the check mark, the name, the type and the target of an action.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <optional>
#include <string>

#include "HLActionModel.h"
#include "appkit/nib.h"

class HLCoreActionCell : public appkit::ViewController {
 public:
  HLCoreActionCell();

  // Shows `action`. The target is shown without percent escapes, or as `targetName` when one is
  // given (the Name of an application's desktop entry); editing it changes nothing stored.
  void showAction(const HLActionModel& action, const std::optional<std::string>& targetName = std::nullopt);

  QLabel* selectStateImg = nullptr;  // the check mark
  QLabel* actionNameTF = nullptr;
  QLabel* actionType = nullptr;      // the type label
  QLabel* actionStringTF = nullptr;  // not filled
  QPlainTextEdit* actionTextView = nullptr;
  QFrame* actionScrTextView = nullptr;

 protected:
  void viewDidLoad() override;
};

// The label of an action type: web address (0), application (1), file (anything else).
std::string actionTypeTitle(long long type);
