// The workspace: opening URLs and files with the desktop's handler, starting the application of a
// desktop entry (programs are started with an argument vector, never through a shell), and images
// of the main bundle.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class Workspace {
 public:
  static Workspace& shared();
  // Hands the URL to the desktop (or to the program $NORVO_URL_OPENER names, when set); false
  // when no handler could be started.
  bool openURL(const std::string& url);
  // Opens a file (or folder) with the desktop's handler for it: `xdg-open PATH`.
  bool openFile(const std::string& path);
  // Starts the application of a desktop-entry file: its Exec line as an argument vector, field
  // codes removed. False when the entry has no usable Exec line or the program cannot start.
  bool launchApplication(const std::string& desktopEntryPath);

  // Replaces how URLs are opened (tests).
  void setOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }
  // Replaces how programs are started (tests): the argument vector, the first element the program.
  void setLauncher(std::function<bool(const std::vector<std::string>&)> launcher) { launcher_ = std::move(launcher); }

  // The argument vector of a desktop entry's Exec value (the freedesktop.org quoting rules: double
  // quotes with backslash escapes; field codes removed, "%%" kept as "%"); nothing when it is
  // malformed or empty.
  static std::optional<std::vector<std::string>> execArguments(const std::string& exec);

 private:
  bool spawn(const std::vector<std::string>& argv);

  std::function<bool(const std::string&)> opener_;
  std::function<bool(const std::vector<std::string>&)> launcher_;
};

// The image `name` of the main bundle ("<name>.png"); a null pixmap when there is none.
QPixmap imageNamed(const std::string& name);
// The same as an icon, with "<name>@2x.png" as its high-resolution form when present.
QIcon iconNamed(const std::string& name);

}  // namespace appkit
