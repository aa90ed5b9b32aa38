// The header row of the action list: the column titles on a translucent rounded panel.
#pragma once

#include <QLabel>
#include <QWidget>

#include "appkit/nib.h"

class HLCoreActionHeaderCell : public appkit::ViewController {
 public:
  HLCoreActionHeaderCell();

  // Applies the look and the column titles in the current interface language.
  void reload();

  QWidget* headerBg = nullptr;
  QLabel* nameTF = nullptr;
  QLabel* typeTF = nullptr;
  QLabel* detailTF = nullptr;

 protected:
  void viewDidLoad() override;
};
