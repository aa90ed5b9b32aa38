// The trigger's view (interface file "HLWorldTranslationView"): a white square with the
// translation icon. A left click on it opens the word-translation window for the trigger's text
// (hiding any other) and closes the trigger.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

#include "appkit/nib.h"

class QMouseEvent;
class HLWorldTranslationWindow;

class HLWorldTranslationView : public appkit::ViewController {
 public:
  explicit HLWorldTranslationView(HLWorldTranslationWindow* window);

  QWidget* bgView = nullptr;
  QLabel* bgImg = nullptr;
  // The click handler the trigger window hands over (it orders the trigger out and posts
  // "HLWorldTranslationWindowClose"). The view only keeps it: clicks take leftMouseWithEvent.
  std::function<void()> mouseLeftClick;

  // A left press on the view: opens the word-translation window, then closes the trigger.
  // Qt hands the view only presses made while the pointer is over it, which is what the
  // platform's tracking rectangle and application-wide monitor found out.
  void leftMouseWithEvent(QMouseEvent* event);
  // Hides every word-translation window and opens a new one for the trigger's text.
  void showTranslationWindows();

  // The trigger icon (drawn, 28 x 28 points).
  static QPixmap icon();

 protected:
  void viewDidLoad() override;

 private:
  HLWorldTranslationWindow* window_;
};
