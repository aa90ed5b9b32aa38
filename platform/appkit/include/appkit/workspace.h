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
  // Tells whether a target was opened; called on the main queue, never before the call that
  // was given it has returned.
  using Opened = std::function<void(bool opened)>;

  // Hands the URL to the desktop (or to the program $NORVO_URL_OPENER names, when set); false
  // when no handler could be started.
  bool openURL(const std::string& url);
  // The same, telling `done` whether the handler opened it: `xdg-open URL` (or $NORVO_URL_OPENER)
  // must end with exit status 0. The handler runs on its own; the outcome comes when it ends.
  void openURL(const std::string& url, Opened done);
  // Opens an existing file (or folder) with the desktop's handler for it, `xdg-open PATH`, telling
  // `done` whether it ended with exit status 0; a path that names nothing is not opened.
  void openFile(const std::string& path, Opened done);
  // Opens a URL or file with the desktop's default application for `mimeType` (see
  // defaultApplication): its Exec line with the target in place of its file or URL field code.
  // `done` hears true once the program has started; false when there is no such application,
  // its Exec line takes no file or URL, or it cannot start.
  void openWithDefaultApplication(const std::string& target, const std::string& mimeType, Opened done);
  // Starts the application of a desktop-entry file: its Exec line as an argument vector, field
  // codes removed. False when the entry is no application (see ns::DesktopEntry::isApplication),
  // has no usable Exec line, or the program cannot start.
  bool launchApplication(const std::string& desktopEntryPath);

  // The desktop entry file of the default application for a MIME type, as the freedesktop.org
  // MIME-applications rules choose it: the first installed entry of "[Default Applications]" in
  // the mimeapps.list files (the user's configuration first, desktop-specific lists before the
  // others, then the system's, then the data folders'), else of "[Added Associations]", else of
  // the mimeinfo.cache files; entries under "[Removed Associations]" are passed over in the last
  // two. Nothing when no installed application is named.
  static std::optional<std::string> defaultApplication(const std::string& mimeType);

  // Replaces how URLs are opened (tests); its result is the outcome of either openURL.
  void setOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }
  // Replaces how programs are started (tests): the argument vector, the first element the program.
  // For the openers that report an outcome, its result stands for the program's exit status 0.
  void setLauncher(std::function<bool(const std::vector<std::string>&)> launcher) { launcher_ = std::move(launcher); }

  // The argument vector of a desktop entry's Exec value, its string escapes already undone (as
  // ns::DesktopEntry gives it): the freedesktop.org quoting rules (double quotes with backslash
  // escapes; field codes removed, "%%" kept as "%"); nothing when it is malformed or empty. With a `target`, the first file or URL field code (%f %F %u %U) stands
  // for it, and a line without one gives nothing.
  static std::optional<std::vector<std::string>> execArguments(const std::string& exec,
                                                               const std::optional<std::string>& target = std::nullopt);

 private:
  bool spawn(const std::vector<std::string>& argv);
  // Runs the program and tells `done` on the main queue whether it ended with exit status 0.
  void run(const std::vector<std::string>& argv, Opened done);
  static std::optional<std::vector<std::string>> entryArguments(const std::string& desktopEntryPath,
                                                                const std::optional<std::string>& target);

  std::function<bool(const std::string&)> opener_;
  std::function<bool(const std::vector<std::string>&)> launcher_;
};

// The image `name` of the main bundle ("<name>.png"); a null pixmap when there is none.
QPixmap imageNamed(const std::string& name);
// The same as an icon, with "<name>@2x.png" as its high-resolution form when present.
QIcon iconNamed(const std::string& name);

}  // namespace appkit
