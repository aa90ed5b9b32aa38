// The workspace: opening URLs with the desktop's handler (xdg-open, started with an argument
// vector, never through a shell) and images of the main bundle.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <functional>
#include <string>

namespace appkit {

class Workspace {
 public:
  static Workspace& shared();
  // Hands the URL to the desktop; false when no handler could be started.
  bool openURL(const std::string& url);
  // Replaces how URLs are opened (tests).
  void setOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

 private:
  std::function<bool(const std::string&)> opener_;
};

// The image `name` of the main bundle ("<name>.png"); a null pixmap when there is none.
QPixmap imageNamed(const std::string& name);
// The same as an icon, with "<name>@2x.png" as its high-resolution form when present.
QIcon iconNamed(const std::string& name);

}  // namespace appkit
