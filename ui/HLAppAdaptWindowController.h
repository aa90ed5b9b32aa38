// The message window: one line of text on a white rounded panel and a confirmation button that
// closes it, with an optional 3-second self-close.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "appkit/nib.h"
#include "dispatch/delayed.h"

class HLAppAdaptWindowController : public appkit::WindowController {
 public:
  HLAppAdaptWindowController();
  ~HLAppAdaptWindowController() override;

  // The message shows the text (plain text, never markup).
  void reloadWithText(const std::string& text);
  // Closes the window 3.0 seconds from now.
  void closemsgwindow();
  void closeWindows();
  void sureBtnClick(QWidget* sender);

  QLabel* detailLabelTF = nullptr;
  QWidget* bgView = nullptr;
  QPushButton* closeBtn = nullptr;
  // The pending self-close timer, or none; kept (invalid) after the button stopped it.
  std::unique_ptr<dispatch::Timer> checkmsgtimer;

 protected:
  void windowDidLoad() override;
};
