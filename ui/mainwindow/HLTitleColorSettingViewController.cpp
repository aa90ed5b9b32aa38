/*
 * Loads the popover from its interface file and binds the background buttons' action to
 * titleColorClick. On load, the button whose tag names the stored background is given the focus. A
 * click reports that name, stores it and closes the popover.
 */
#include "HLTitleColorSettingViewController.h"

#include "HLKeyboardFocus.h"
#include "HLMainCustomButton.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

HLTitleColorSettingViewController::HLTitleColorSettingViewController()
    : HLPopoverViewController("HLTitleColorSettingViewController") {
  // Registered before the view loads so the interface file can create these buttons.
  HLMainCustomButton::registerViewClass();
  action("titleColorClick:", [this](QWidget* sender) { titleColorClick(sender); });
}

void HLTitleColorSettingViewController::viewDidLoad() {
  const auto stored = ns::UserDefaults::standardUserDefaults().stringForKey(settings::kColorSettingBg);
  const std::string shown = backgroundImageName(stored ? stored->utf8() : std::string());
  for (auto* button : view()->findChildren<HLMainCustomButton*>()) {
    // Every button whose tag-derived name matches is asked for the focus.
    if (imageNameForTag(button->property("tag").toLongLong()) == shown) keyboard_focus::focusWhenShown(button);
  }
}

void HLTitleColorSettingViewController::titleColorClick(QWidget* sender) {
  // A null sender gives tag 0.
  const long long tag = sender ? sender->property("tag").toLongLong() : 0;
  ns::systemLog(std::to_string(tag));
  if (titleColorSettingBlock_) {
    const std::string name = imageNameForTag(tag);
    // Calling a copy keeps the running callback alive if it replaces titleColorSettingBlock_.
    auto block = titleColorSettingBlock_;
    block(name);
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    defaults.setString(name, settings::kColorSettingBg);
    defaults.synchronize();
  }
  close();
}
