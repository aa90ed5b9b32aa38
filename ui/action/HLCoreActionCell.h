// One row of the action list: the check mark, the name, the type and the target of an action.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextOption>
#include <QWidget>
#include <optional>
#include <string>

#include "HLActionModel.h"
#include "appkit/nib.h"

class HLCoreActionCell : public appkit::ViewController {
 public:
  HLCoreActionCell();

  // Shows `action`. The target is shown without percent escapes, or as `targetName` when one is
  // given (the Name of an application's desktop entry); a target longer than the text view holds
  // is shortened in the middle (whole in the tooltip). Editing it changes nothing stored.
  void showAction(const HLActionModel& action, const std::optional<std::string>& targetName = std::nullopt);

  // `target` as a text view of `room` (its text area) laid out with `option` shows it whole: the
  // text itself when it fits, else its start and its end around "…", as much of both as fits.
  static QString fittedTarget(const QString& target, const QFont& font, const QTextOption& option, const QSizeF& room);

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
