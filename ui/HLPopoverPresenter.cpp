/*
 * Closes a popover controller: through its presenter when presented, otherwise by its window.
 */
#include "HLPopoverPresenter.h"

void HLPopoverViewController::close() {
  if (presenting_) {
    presenting_->dismissViewController(this);
    return;
  }
  if (!isLoaded()) return;
  if (QWidget* w = view()->window(); w && w != view()) w->close();
}
