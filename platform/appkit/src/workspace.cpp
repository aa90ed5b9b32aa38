#include "appkit/workspace.h"

#include <QDesktopServices>
#include <QIcon>
#include <QUrl>

#include "foundation/bundle.h"

namespace appkit {

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

bool Workspace::openURL(const std::string& url) {
  if (opener_) return opener_(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

QPixmap imageNamed(const std::string& name) {
  auto path = ns::Bundle::mainBundle().pathForResource(name, "png");
  return path ? QPixmap(QString::fromStdString(*path)) : QPixmap();
}

QIcon iconNamed(const std::string& name) {
  auto& bundle = ns::Bundle::mainBundle();
  QIcon icon;
  if (auto path = bundle.pathForResource(name, "png")) icon.addFile(QString::fromStdString(*path));
  if (auto hi = bundle.pathForResource(name + "@2x", "png")) icon.addFile(QString::fromStdString(*hi));
  return icon;
}

}  // namespace appkit
