// The recording window, shown while a mouse button is held: the mode title over a white panel
// with the status line. It has no timer; the application core closes it.
#pragma once

#include <QLabel>
#include <QWidget>
#include <string>

#include "HLCoreAlterBgView.h"
#include "appkit/nib.h"

class HLCoreRecordingWindowController : public appkit::WindowController {
 public:
  HLCoreRecordingWindowController();

  // The title shows `title` (the localized dictation, translation or assistant title). Before
  // the window is loaded there is no title label yet and nothing changes.
  void setRecordingTitle(const std::string& title);

  HLCoreAlterBgView* bgView = nullptr;
  QWidget* bgWhiteView = nullptr;
  QLabel* recordingTitleTF = nullptr;
  QLabel* recordingTF = nullptr;

 protected:
  void windowDidLoad() override;
};
