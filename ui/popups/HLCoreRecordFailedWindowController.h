// The failure window, shown when a voice session yields no text (or its text could not be
// pasted): the mode title of the session and the failure line on a white background. It has no
// timer; the application core closes it.
#pragma once

#include <QLabel>
#include <string>

#include "appkit/nib.h"

class HLCoreRecordFailedWindowController : public appkit::WindowController {
 public:
  HLCoreRecordFailedWindowController();

  // The title shows `title`. Before the window is loaded nothing changes.
  void setRecordingFailTitle(const std::string& title);
  // The failure line shows `detail` in place of the recognition failure's. Before the window is
  // loaded nothing changes.
  void setRecordingFailDetail(const std::string& detail);

  QLabel* recordingFailTitleTF = nullptr;
  QLabel* recordingFailDetailTF = nullptr;

 protected:
  void windowDidLoad() override;
};
