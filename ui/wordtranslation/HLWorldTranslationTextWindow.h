// The word-translation window: a 320 x 430 window at the right of the screen whose content is the
// view of the interface file "HLCoreWorldTranslationView". It is made by the trigger's view with
// the selected text, which its view translates once.
//
// Window levels: the platform's level 8 becomes "stays on top"; Linux window managers have no
// finer ladder of levels.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "HLCoreWorldTranslationView.h"
#include "appkit/nib.h"

class HLWorldTranslationTextWindow : public QWidget {
 public:
  // A window of the content size of `contentRect` (its origin is set later with setFrameOrigin),
  // hidden until ordered front. It deletes itself when closed.
  explicit HLWorldTranslationTextWindow(const QRect& contentRect);
  ~HLWorldTranslationTextWindow() override;

  // The plain window controller of this window, made on first access (when the window is made).
  // The window holds it; it refers to the window without owning it.
  appkit::WindowController* myWindowController();
  // Loads the view and places it as the content.
  void createUI();
  HLCoreWorldTranslationView* view() const { return view_.get(); }

  // Platform geometry: origin at the bottom-left of the main screen.
  void setFrameOrigin(QPoint bottomLeft);
  QRect frame() const;
  void setLevel(int level);
  // Shows the window above others without taking the keyboard focus.
  void orderFront();
  // Hides the window; it can be shown again.
  void orderOut() { hide(); }

  // Every word-translation window of the application, shown or hidden.
  static std::vector<HLWorldTranslationTextWindow*> windows();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::unique_ptr<appkit::WindowController> myWindowController_;
  std::unique_ptr<HLCoreWorldTranslationView> view_;
  std::optional<QPoint> frameOrigin_;
};
