#include "HLTitleColorSettingViewController.h"

#include "HLMainCustomButton.h"
#include "SettingsKeys.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

HLTitleColorSettingViewController::HLTitleColorSettingViewController()
    : HLPopoverViewController("HLTitleColorSettingViewController") {
  HLMainCustomButton::registerViewClass();
  action("titleColorClick:", [this](QWidget* sender) { titleColorClick(sender); });
}

void HLTitleColorSettingViewController::titleColorClick(QWidget* sender) {
  const long long tag = sender ? sender->property("tag").toLongLong() : 0;
  ns::systemLog(std::to_string(tag));
  if (titleColorSettingBlock_) {
    const std::string name = imageNameForTag(tag);
    auto block = titleColorSettingBlock_;
    block(name);
    auto& defaults = ns::UserDefaults::standardUserDefaults();
    defaults.setString(name, settings::kColorSettingBg);
    defaults.synchronize();
  }
  close();
}
