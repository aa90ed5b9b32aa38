// The application's entry: the application object is a PBApplication, the delegate an
// AppDelegate, the main menu and the main window come from the interface file "MainMenu". The
// screenshot hook of a headless run is ScreenshotHook.h.
#include <sysexits.h>

#include <algorithm>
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
#include "appkit/application.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "SingleInstance.h"
#include "VendorSettings.h"
#include "foundation/ascii.h"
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
    "  --version       prints the version and ends\n"
    "\n"
    "Qt's own options (-platform, -style, -display, ...) are taken as well; anything else ends with\n"
    "this text and the status 64, before anything is started or written.\n";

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

// Qt's own options, also written with two dashes: those that take the next argument as their value,
// those that stand alone, and those that carry their value after "=".
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",  "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry", "qwindowtitle",
    "title",     "qwindowicon",        "icon",          "session", "display",         "name",     "style",
    "stylesheet"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};
constexpr std::string_view kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t N>
bool among(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// A setting of the program: a user setting, or a deployment setting (each is checked at start
// under a rule of its own).
bool isSetting(std::string_view name) {
  for (const char* key : settings::kUserSettingKeys) {
    if (name == key) return true;
  }
  for (const auto rules : {settings::rules(), AppPlatform::settingRules(), speech::settings::rules(),
                           HLHttpManager::settingRules(), vendor::settings::rules()}) {
    for (const auto& rule : rules) {
      if (name == rule.key) return true;
    }
  }
  return false;
}

// What is wrong with the command line, or nothing (after the information requests are answered):
// every argument must be Qt's or a "-Name value" pair. A pair whose name is no setting of the
// program is reported (one line on standard error) and does no harm.
std::string commandLineProblem(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.size() < 2 || argument[0] != '-') return "\"" + std::string(argument) + "\" is no option";
    const bool twoDashes = argument[1] == '-';
    const std::string_view name = argument.substr(twoDashes ? 2 : 1);
    if (among(name, kQtFlags)) continue;
    if (std::any_of(std::begin(kQtJoinedOptions), std::end(kQtJoinedOptions),
                    [&](std::string_view prefix) { return name.size() > prefix.size() && name.starts_with(prefix); })) {
      continue;
    }
    if (among(name, kQtOptionsWithValue)) {
      ++i;  // a trailing one without its value is left to Qt, which does not use it
      continue;
    }
    if (twoDashes || name.empty() || !ns::ascii::isAlpha(name[0])) return "unknown option " + std::string(argument);
    if (i + 1 == argc) return std::string(argument) + " needs a value (-Name value)";
    if (!isSetting(name)) {
      std::fprintf(stderr, "norvo: %s is no setting of Norvo; it is not used\n", std::string(argument).c_str());
    }
    ++i;
  }
  return {};
}

// After the run's settings are taken from the command line: what is left over that looks like a
// setting is reported, a trailing "-Name" without its value above all.
void reportLeftoverArguments(const std::vector<std::string>& rest) {
  for (const std::string& argument : rest) {
    if (argument.size() > 1 && argument[0] == '-' && ns::ascii::isAlpha(argument[1])) {
      ns::systemLog("command line: the setting " + argument + " has no value; it is not used");
    } else {
      ns::systemLog("command line: \"" + argument + "\" is not understood; it is not used");
    }
  }
}

// What is wrong with the display the interface would start on, or nothing: Qt ends the process
// with an abort when the display it is given does not answer (a $DISPLAY left behind by ssh or
// tmux). The platform is chosen as the application will choose it, a -platform it does not take
// left out; Qt's own choice is the session's display.
std::string displayProblem(int argc, char** argv, const std::string& platform) {
  appkit::PlatformRequest request = appkit::platformRequest(argc, argv, platform);
  if (!request.commandLine.empty() && !appkit::platformProblem(request.commandLine).empty()) {
    request.commandLine.clear();
  }
  std::string chosen = appkit::platformForQt(request).platform;
  if (chosen.empty()) chosen = request.wayland ? "wayland" : "xcb";
  // Qt's -display names the X server instead of $DISPLAY: that one is left to Qt.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-display" || argument == "--display") return {};
  }
  auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return std::string(variable) + "=\"" + (value ? value : "") + "\"";
  };
  switch (appkit::platformUse(chosen)) {
    case appkit::PlatformUse::noXDisplay: return "no X server answers at " + named("DISPLAY");
    case appkit::PlatformUse::noWaylandDisplay: return "no Wayland compositor answers at " + named("WAYLAND_DISPLAY");
    default: return {};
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
  if (const std::string problem = commandLineProblem(argc, argv); !problem.empty()) {
    std::fprintf(stderr, "norvo: %s\n%s", problem.c_str(), kUsage);
    return EX_USAGE;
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
  const std::string platform = ns::setting::text(AppPlatform::settingRules(), settings::kQtPlatform);
  if (const std::string problem = displayProblem(argc, argv, platform); !problem.empty()) {
    std::fprintf(stderr,
                 "norvo: %s; the interface cannot start there (start Norvo in the desktop session, or choose "
                 "another display or -platform)\n",
                 problem.c_str());
    return EX_UNAVAILABLE;
  }
  PBApplication app(argc, argv, platform);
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
