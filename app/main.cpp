// The application's entry: the application object is a PBApplication, the delegate an
// AppDelegate, the main menu and the main window come from the interface file "MainMenu". The
// screenshot hook of a headless run is ScreenshotHook.h.
#include <cctype>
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
#include "ScreenshotHook.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "SingleInstance.h"
#include "VendorSettings.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/log.h"
#include "foundation/setting_values.h"
#include "foundation/user_defaults.h"
#include "store/TVK_ModelSqlite.h"

namespace {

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

  screenshot_hook::installIfAsked(app, *delegate);

  const int status = app.run();
  app.setDelegate(nullptr);
  delegate.reset();
  defaults.synchronize();
  HLCoreLogManager::flush();
  return status;
}
