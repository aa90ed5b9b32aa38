// help-pages LANGUAGE FOLDER [-Setting value ...]
//
// Shows the main window's help page, the help window and the permission-help window in the
// interface language LANGUAGE, with the settings given as "-Name value" pairs for this run (the
// sites' base URLs), and saves each as FOLDER/help-page.png, help-window.png and
// permission-window.png once its page has loaded (or after 30 seconds). Where web views cannot be
// shown they are saved as they are then. Exit status 0 when every page loaded.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QPalette>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "HLChangeLanguage.h"
#include "HLCoreHelpView.h"
#include "HLCoreHelpWindowController.h"
#include "HLCorePrivatilyWindowController.h"
#include "appkit/application.h"
#include "appkit/web_view.h"
#include "dispatch/main_queue.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"

namespace {

// Waits for the page of `view` (when there is one) and saves `window` as `path`.
bool shoot(QWidget* window, appkit::WebView* view, const QString& path) {
  bool loaded = view == nullptr;
  if (view) {
    std::optional<bool> finished;
    view->setLoadFinished([&](bool ok) { finished = ok; });
    dispatch::runMainLoopUntil([&] { return finished.has_value(); }, std::chrono::seconds(30));
    view->setLoadFinished(nullptr);
    loaded = finished.value_or(false);
    // The page is painted a moment after it has loaded.
    dispatch::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(500));
  }
  const bool saved = window->grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "could not save", path.toLocal8Bit().constData());
  return loaded && saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: help-pages LANGUAGE FOLDER [-Setting value ...]\n");
    return 2;
  }
  appkit::Application app(argc, argv);
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  if (auto file = ns::Bundle::mainBundle().pathForResource("Defaults", "plist"))
    defaults.registerDefaultsFromFile(*file);
  defaults.setArgumentDomainFromArguments(std::vector<std::string>(argv + 3, argv + argc));
  HLChangeLanguage::initUserLanguage();
  HLChangeLanguage::setUserLanguage(argv[1]);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(folder);

  bool all = true;
  {
    // The page lies on the main window's background.
    QWidget background;
    background.resize(760, 408);
    QPalette colours = background.palette();
    colours.setColor(QPalette::Window, QColor(0x2b, 0x32, 0x45));
    background.setPalette(colours);
    background.setAutoFillBackground(true);
    HLCoreHelpView page;
    QWidget* view = page.view();
    view->setParent(&background);
    view->resize(background.size());
    background.show();
    all = shoot(&background, page.webView, folder + "/help-page.png") && all;
  }
  {
    HLCoreHelpWindowController help;
    help.orderFront();
    all = shoot(help.window(), help.webView, folder + "/help-window.png") && all;
  }
  {
    HLCorePrivatilyWindowController permission;
    permission.orderFront();
    all = shoot(permission.window(), permission.webView, folder + "/permission-window.png") && all;
  }
  return all ? 0 : 1;
}
