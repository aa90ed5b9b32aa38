// The background popover of the main window's title bar: one button per background image; a
// click reports the image's name ("bgImage-<tag>", the tag numbering the button in the
// interface file) through a callback, stores it under "ColorSettingBg" and closes the popover.
// The button of the background shown takes the keyboard when the popover opens.
#pragma once

#include <functional>
#include <string>

#include "HLPopoverPresenter.h"

class HLTitleColorSettingViewController : public HLPopoverViewController {
 public:
  HLTitleColorSettingViewController();

  const std::function<void(const std::string& imageName)>& titleColorSettingBlock() const {
    return titleColorSettingBlock_;
  }
  void setTitleColorSettingBlock(std::function<void(const std::string& imageName)> block) {
    titleColorSettingBlock_ = std::move(block);
  }

  // The action of the background buttons (`sender` carries the tag). Without a callback
  // nothing is stored; the popover closes in every case.
  void titleColorClick(QWidget* sender);

  // The image name for a button tag.
  static std::string imageNameForTag(long long tag) { return "bgImage-" + std::to_string(tag); }

 protected:
  void viewDidLoad() override;

 private:
  std::function<void(const std::string&)> titleColorSettingBlock_;
};
