// For one test: the settings in a folder of their own (removed afterwards) and the interface
// language loaded afresh from the main bundle's resources.
#pragma once

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "HLChangeLanguage.h"
#include "foundation/file_manager.h"
#include "foundation/user_defaults.h"
#include "testsupport/temp_folder.h"

class TemporarySettings {
 public:
  TemporarySettings() {
    std::string templ = testsupport::temporaryPattern("norvo-settings-XXXXXX");
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
    ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    ns::UserDefaults::resetStandardUserDefaults();
    HLChangeLanguage::reset();
    HLChangeLanguage::initUserLanguage();
  }
  ~TemporarySettings() {
    ns::UserDefaults::resetStandardUserDefaults();
    HLChangeLanguage::reset();
    ns::FileManager::defaultManager().removeItemAtPath(path_);
  }
  TemporarySettings(const TemporarySettings&) = delete;
  TemporarySettings& operator=(const TemporarySettings&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
