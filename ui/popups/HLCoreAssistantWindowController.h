// The assistant's conversation window: the spoken text and the answer as two chat bubbles in a
// table, the spoken text on the right. It closes itself 5 seconds after it was given text,
// unless the pointer rests on a pop-up.
#pragma once

#include <QLabel>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "HLTimedPopupWindowController.h"

class HLCoreAssistantWindowController : public HLTimedPopupWindowController {
 public:
  HLCoreAssistantWindowController();
  ~HLCoreAssistantWindowController() override;

  // Writes both texts to the system log, keeps them, shows them in the table and starts the
  // 5-second close.
  void setDataWithVoiceText(const std::string& voiceText, const std::string& resultText);

  // Rows: 2 when either text is non-empty (row 0 the spoken text, row 1 the answer), else 0.
  int numberOfRowsInTableView() const;
  // The cell view of a row (none before the table was filled, or past its rows).
  QWidget* viewForRow(int row) const;
  // The height of a row: the height of its text wrapped at 290 points, plus 50.
  double heightOfRow(int row) const;
  // The height of `text` laid out at `width` in the default font, line feeds removed, plus 3;
  // 0 for an empty text. (`height` 0: no limit.)
  static double sizeForWidth(float width, float height, const std::string& text);

  QLabel* assistantTitleTF = nullptr;
  QTableWidget* assistantTableView = nullptr;
  std::string voiceTextString;
  std::string resultTextString;

 protected:
  void windowDidLoad() override;

 private:
  void reloadData();
  std::vector<std::unique_ptr<appkit::ViewController>> cells_;
};
