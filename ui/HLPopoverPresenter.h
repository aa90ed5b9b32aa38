// Presenting a view controller as a popover next to a view, and the view controllers presented
// that way. The main window's view controller is the presenter of its title-bar popovers and the
// `target` of the pages that open pickers.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <string>

#include "appkit/nib.h"
#include "appkit/popover.h"

class HLPopoverViewController;

class HLPopoverPresenter {
 public:
  virtual ~HLPopoverPresenter() = default;
  // Shows `controller`'s view in a popover next to `rect` (in `ofView`'s coordinates), on the
  // preferred edge of that rectangle, with the given behaviour. The presenter keeps the
  // controller at least while its popover is shown.
  virtual void presentViewController(std::unique_ptr<HLPopoverViewController> controller, const QRect& rect,
                                     QWidget* ofView, appkit::RectEdge preferredEdge,
                                     appkit::PopoverBehavior behavior) = 0;
  // Closes the popover of `controller` when it is the one presented.
  virtual void dismissViewController(HLPopoverViewController* controller) = 0;
};

// A view controller that a presenter may show as a popover.
class HLPopoverViewController : public appkit::ViewController {
 public:
  using appkit::ViewController::ViewController;

  HLPopoverPresenter* presentingViewController() const { return presenting_; }
  void setPresentingViewController(HLPopoverPresenter* presenter) { presenting_ = presenter; }

  // Dismisses the popover when a presenter shows it; otherwise closes the window of the view.
  void close();

 private:
  HLPopoverPresenter* presenting_ = nullptr;
};
