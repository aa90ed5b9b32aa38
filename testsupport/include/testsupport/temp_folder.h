// Names and folders in the temporary folder: $TMPDIR when it is set, else /tmp.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

// Who has to reach what a test puts in the temporary folder: its own user, or also others (a test
// that hands a file or a socket to another user).
enum class Reach { owner, everyone };

// The temporary folder. For everyone, that folder only when every folder above it lets others
// pass (a private $TMPDIR does not), else /tmp, which is made for that.
inline std::filesystem::path temporaryFolder(Reach reach = Reach::owner) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  if (reach == Reach::owner) return folder;
  for (std::filesystem::path p = folder;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return "/tmp";
    if (p == p.root_path() || p.empty()) return folder;
  }
}

// `pattern` (ending in XXXXXX, for mkdtemp or mkstemp) in the temporary folder.
inline std::string temporaryPattern(const std::string& pattern, Reach reach = Reach::owner) {
  return (temporaryFolder(reach) / pattern).string();
}

// A folder of its own (mode 0700) in the temporary folder, removed with everything in it when
// the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& pattern = "norvo-test-XXXXXX", Reach reach = Reach::owner)
      : path_(temporaryPattern(pattern, reach)) {
    if (!::mkdtemp(path_.data())) throw std::runtime_error("mkdtemp " + path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` (a file or a folder, which may lie deeper) in the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
