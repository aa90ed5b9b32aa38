// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <string>

#include "foundation/file_manager.h"

class TempDir {
 public:
  TempDir() {
    std::string templ = ns::temporaryDirectory() + "/norvo-test-XXXXXX";
    path_ = ::mkdtemp(templ.data()) ? templ : std::string();
  }
  ~TempDir() {
    if (!path_.empty()) ns::FileManager::defaultManager().removeItemAtPath(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
