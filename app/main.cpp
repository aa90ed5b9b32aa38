// The application's entry: the application object is a PBApplication, the delegate an
// AppDelegate, the main menu and the main window come from the interface file "MainMenu".
//
// For a person looking at a headless run: with $NORVO_SCREENSHOT_DIR set, the main window, any
// no-network notice or version window on screen and the status icon's list (opened as a click on the icon opens
// it) are saved there as PNG files shortly after start-up; with $NORVO_EXIT_AFTER_SCREENSHOTS
// set as well, the application then quits.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "AppDelegate.h"
#include "HLCoreLogManager.h"
#include "HLHttpManager.h"
#include "ServiceLog.h"
#include "PBApplication.h"
#include "SingleInstance.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"

namespace {

void save(QWidget* w, const QString& path) {
  if (w->grab().save(path)) ns::systemLog("screenshot: " + path.toStdString());
}

void saveScreenshots(const QString& folder, AppDelegate& delegate) {
  QDir().mkpath(folder);
  int notices = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    QString name;
    if (w->objectName() == "window") {
      name = "main-window.png";
    } else if (w->objectName() == "HLCoreVersionWindowController") {
      name = "version-window.png";
    } else if (w->objectName() == "HLAppAdaptWindowController") {
      name = notices++ == 0 ? "no-network-notice.png" : QString("no-network-notice-%1.png").arg(notices);
    } else {
      continue;
    }
    save(w, folder + "/" + name);
  }
  if (delegate.demoItem && delegate.popover) {
    delegate.demoItem->performClick();
    if (QWidget* list = delegate.popover->window()) save(list, folder + "/status-bar-list.png");
    delegate.popover->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  PBApplication app(argc, argv);
  // The resources lie beside the program, in "Resources".
  auto& bundle = ns::Bundle::mainBundle();
  if (auto defaultsFile = bundle.pathForResource("Defaults", "plist")) {
    ns::UserDefaults::standardUserDefaults().registerDefaultsFromFile(*defaultsFile);
  } else {
    ns::systemLog("no Defaults.plist in " + bundle.resourcePath());
  }
  // "-Name value" pairs on the command line give settings for this run only.
  ns::UserDefaults::standardUserDefaults().setArgumentDomainFromArguments(
      std::vector<std::string>(argv + 1, argv + argc));

  // The service clients write their requests, replies and errors into the application's log.
  HLHttpManager::setLogFileWriter(&HLCoreLogManager::setLogWithLog);
  speech::setLogFileWriter(&HLCoreLogManager::setLogWithLog);

  // One copy per user: a second launch brings the running copy's main window back and ends.
  SingleInstance instance(bundle.bundleIdentifier().empty() ? "norvo" : bundle.bundleIdentifier());
  if (instance.askRunningCopyToReopen()) {
    ns::systemLog("Norvo is already running: its main window is brought back");
    return 0;
  }

  auto delegate = std::make_unique<AppDelegate>();
  app.setDelegate(delegate.get());
  instance.listen([d = delegate.get()] {
    ns::systemLog("reopen asked by a second launch");
    d->applicationShouldHandleReopen(true);
  });

  if (const char* dir = std::getenv("NORVO_SCREENSHOT_DIR"); dir && *dir) {
    const QString folder = QString::fromLocal8Bit(dir);
    const bool quit = std::getenv("NORVO_EXIT_AFTER_SCREENSHOTS") != nullptr;
    QTimer::singleShot(2000, [folder, quit, &app, d = delegate.get()] {
      saveScreenshots(folder, *d);
      if (quit) app.terminate(0);
    });
  }

  const int status = app.run();
  app.setDelegate(nullptr);
  delegate.reset();
  return status;
}
