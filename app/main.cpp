// The application's entry: the application object is a PBApplication, the delegate an
// AppDelegate, the main menu and the main window come from the interface file "MainMenu".
//
// For a person looking at a headless run: with $NORVO_SCREENSHOT_DIR set, the main window, any
// no-network notice or version window on screen and the status icon's list (opened as a click on the icon opens
// it) are saved there as PNG files shortly after start-up; with $NORVO_EXIT_AFTER_SCREENSHOTS
// set as well, the application then quits. The session pop-ups are saved there each time one
// opens or closes.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "AppDelegate.h"
#include "AppPlatform.h"
#include "HLCoreLogManager.h"
#include "HLHttpManager.h"
#include "PBApplication.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "SingleInstance.h"
#include "VendorSettings.h"
#include "appkit/event_hook.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"
#include "foundation/setting_values.h"
#include "foundation/user_defaults.h"
#include "store/TVK_ModelSqlite.h"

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
  if (delegate.demoItem() && delegate.popover()) {
    delegate.demoItem()->performClick();
    if (QWidget* list = delegate.popover()->window()) save(list, folder + "/status-bar-list.png");
    delegate.popover()->close();
  }
}

// The session pop-ups by their windows' names, with the short names of their screenshots.
QString popupKind(const QString& windowName) {
  static const std::pair<const char*, const char*> kKinds[] = {
      {"HLCoreRecordingWindowController", "recording"},
      {"HLCoreRecordFailedWindowController", "failure"},
      {"HLCoreDictationResultWindowController", "dictation"},
      {"HLCoreTranslationWindowController", "translation"},
      {"HLCoreAssistantSingleWindowController", "assistant"},
      {"HLCoreAssistantWindowController", "assistant-conversation"}};
  for (const auto& [name, kind] : kKinds) {
    if (windowName == QLatin1String(name)) return QString::fromLatin1(kind);
  }
  return {};
}

// Every session pop-up is saved shortly after it opens and again as it closes (with what it
// shows by then), numbered in order: "03-dictation-closing.png". Its texts go to the log at debug
// level, since they are what the user said.
class PopupScreenshots {
 public:
  explicit PopupScreenshots(QString folder) : folder_(std::move(folder)) {}

  // Saves the pop-ups of `app` from now on, for as long as the application lives.
  static void watch(QString folder, QObject* app) {
    auto shots = std::make_shared<PopupScreenshots>(std::move(folder));
    new appkit::EventHook(
        app,
        [shots](QObject* object, QEvent* event) {
          shots->see(object, event);
          return false;
        },
        app);
  }

 private:
  void see(QObject* object, QEvent* event) {
    if (event->type() != QEvent::Show && event->type() != QEvent::Close) return;
    auto* window = qobject_cast<QWidget*>(object);
    if (!window || !window->isWindow()) return;
    const QString kind = popupKind(window->objectName());
    if (kind.isEmpty()) return;
    if (event->type() == QEvent::Close) {
      if (window->isVisible()) shoot(window, kind, "closing");
      return;
    }
    // Dropped when the window goes first.
    QTimer::singleShot(300, window, [this, window, kind] {
      if (window->isVisible()) shoot(window, kind, "open");
    });
  }

  void shoot(QWidget* window, const QString& kind, const char* moment) {
    QDir().mkpath(folder_);
    const QString path = folder_ + QString("/%1-%2-%3.png").arg(++count_, 2, 10, QChar('0')).arg(kind, moment);
    save(window, path);
    QStringList texts;
    for (QWidget* child : window->findChildren<QWidget*>()) {
      if (!child->isVisibleTo(window)) continue;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(child)) text = label->text();
      else if (auto* field = qobject_cast<QLineEdit*>(child)) text = field->text();
      else if (auto* view = qobject_cast<QPlainTextEdit*>(child)) text = view->toPlainText();
      else if (auto* table = qobject_cast<QTableWidget*>(child)) {
        for (int row = 0; row < table->rowCount(); ++row) {
          for (int column = 0; column < table->columnCount(); ++column) {
            if (QWidget* cell = table->cellWidget(row, column)) {
              for (auto* label : cell->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) texts << "\"" + label->text() + "\"";
              }
            }
          }
        }
      }
      if (!text.isEmpty()) texts << "\"" + text + "\"";
    }
    ns::debugLog("pop-up " + kind.toStdString() + " " + moment + ": " + texts.join(", ").toStdString());
  }

  QString folder_;
  int count_ = 0;
};

// The resource folder: "Resources" beside the program in the build folder; installed, the
// program lies in <prefix>/bin and its resources in <prefix>/share/norvo.
std::string resourceFolder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const auto beside = program.parent_path() / "Resources";
  if (std::filesystem::is_directory(beside, error)) return beside.string();
  const auto installed = program.parent_path().parent_path() / "share" / "norvo";
  if (std::filesystem::is_directory(installed, error)) return installed.string();
  return {};
}

constexpr const char* kUsage =
    "usage: norvo [-platform NAME] [-Name value ...]\n"
    "       norvo -h | --help | --version\n"
    "\n"
    "Starts Norvo, the voice mouse companion, in the tray; a second start brings the running\n"
    "copy's main window back.\n"
    "\n"
    "  -Name value     gives the setting Name the value for this run only (never stored), e.g.\n"
    "                  -NorvoAudioBackend file -NorvoAudioFile voice.wav; any setting of the\n"
    "                  settings file ($XDG_CONFIG_HOME/com.pellor.Norvo.plist) can be given this way\n"
    "  -platform NAME  the Qt platform of the interface (wayland, xcb, offscreen, ...); the setting\n"
    "                  NorvoQtPlatform chooses it too (-NorvoQtPlatform NAME for one run), and\n"
    "                  -platform wins over it. Without either, a Wayland session with XWayland\n"
    "                  runs the interface on XWayland\n"
    "  -h, --help      prints this and ends\n"
    "  --version       prints the version and ends\n";

// "--help" (or its short form "-h") or "--version" among the arguments (not as the value of a
// "-Name value" pair), or none.
std::string_view informationRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-h") return "--help";
    if (argument == "--help" || argument == "--version") return argument;
    // "-Name value" (and Qt's "-platform NAME"): the value is no option of its own.
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') ++i;
  }
  return {};
}

// After the run's settings are taken from the command line: what is left over that looks like a
// setting is reported, a trailing "-Name" without its value above all.
void reportLeftoverArguments(const std::vector<std::string>& rest) {
  for (const std::string& argument : rest) {
    if (argument.size() > 1 && argument[0] == '-' && std::isalpha(static_cast<unsigned char>(argument[1]))) {
      ns::systemLog("command line: the setting " + argument + " has no value; it is not used");
    } else {
      ns::systemLog("command line: \"" + argument + "\" is not understood; it is not used");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string folder = resourceFolder(); !folder.empty()) ns::Bundle::setMainBundlePath(folder);
  if (const std::string_view asked = informationRequest(argc, argv); !asked.empty()) {
    if (asked == "--help") {
      std::fputs(kUsage, stdout);
    } else {
      auto version =
          ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"));
      std::printf("Norvo %s\n", version ? version->utf8().c_str() : "(unknown version)");
    }
    return 0;
  }
  // Under a file-size limit a write past it fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // The Qt platform chosen for this application (its settings file, or "-NorvoQtPlatform wayland"
  // for one run) is read before Qt starts; Qt's own -platform argument wins over it. Qt ends the
  // process when it cannot start on the platform it is given: a platform this Qt does not have, one
  // whose display is not there, or one outside the desktop's (eglfs, vnc, ...) is not taken
  // (logged), and the automatic choice is used.
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  auto& bundle = ns::Bundle::mainBundle();
  if (auto defaultsFile = bundle.pathForResource("Defaults", "plist")) {
    defaults.registerDefaultsFromFile(*defaultsFile);
  } else {
    ns::systemLog("no Defaults.plist in " + bundle.resourcePath());
  }
  defaults.setArgumentDomainFromArguments(std::vector<std::string>(argv + 1, argv + argc));
  PBApplication app(argc, argv, ns::setting::text(AppPlatform::settingRules(), settings::kQtPlatform));
  // The session's end (logout, shutdown), a kill and Ctrl+C quit as the status-bar list's Quit
  // does: the run loop ends, and what the application keeps is written out on the way.
  app.terminateOnSignals({SIGTERM, SIGINT, SIGHUP});
  // "-Name value" pairs on the command line give settings for this run only (Qt has taken its own
  // options out by now).
  reportLeftoverArguments(defaults.setArgumentDomainFromArguments(std::vector<std::string>(argv + 1, argv + argc)));

  // The service clients write their requests, replies and errors into the application's log file.
  ns::log::setFileWriter(&HLCoreLogManager::setLogWithLog);

  // One copy per user: a second launch brings the running copy's main window back and ends.
  SingleInstance instance(bundle.bundleIdentifier().empty() ? "norvo" : bundle.bundleIdentifier());
  if (instance.askRunningCopyToReopen()) {
    ns::systemLog("Norvo is already running: its main window is brought back");
    return 0;
  }

  // Every setting is looked at now, so that a wrong one is in the log from the start, also one that
  // is read only later or never.
  for (const auto rules : {settings::rules(), AppPlatform::settingRules(), speech::settings::rules(),
                           HLHttpManager::settingRules(), vendor::settings::rules()}) {
    ns::setting::check(rules);
  }

  auto delegate = std::make_unique<AppDelegate>();
  app.setDelegate(delegate.get());
  const auto listening = instance.listen([d = delegate.get()] {
    ns::systemLog("reopen asked by a second launch");
    d->applicationShouldHandleReopen(true);
  });
  if (listening == SingleInstance::Listening::otherCopyAnswered) {
    // A copy that started at the same moment took the socket first.
    ns::systemLog("Norvo is already running: its main window is brought back");
    app.setDelegate(nullptr);
    return 0;
  }

  // The user's actions live in the application's data folder; a store that earlier versions kept
  // among the caches is moved there once (this copy is the only one running by now).
  TVK_ModelSqlite::moveStoreFromCachesFolder();

  if (const char* dir = std::getenv("NORVO_SCREENSHOT_DIR"); dir && *dir) {
    const QString folder = QString::fromLocal8Bit(dir);
    PopupScreenshots::watch(folder, &app.qtApplication());
    const bool quit = std::getenv("NORVO_EXIT_AFTER_SCREENSHOTS") != nullptr;
    // Two seconds after start-up, once the version check is over (the version window may be
    // about to open; a slow machine may take its time), or a minute at the latest.
    auto* wait = new QTimer(&app.qtApplication());
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(wait, &QTimer::timeout, [wait, start, folder, quit, &app, d = delegate.get()] {
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited < std::chrono::seconds(2) || (!d->versionCheckSettled() && waited < std::chrono::seconds(60))) return;
      wait->stop();
      saveScreenshots(folder, *d);
      if (quit) app.terminate(0);
    });
    wait->start(100);
  }

  const int status = app.run();
  app.setDelegate(nullptr);
  delegate.reset();
  defaults.synchronize();
  HLCoreLogManager::flush();
  return status;
}
