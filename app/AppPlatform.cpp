/*
 * Gathers what the application takes from the machine into one AppPlatform value, each field a
 * std::function. A constant table of setting rules (input backend, Qt platform, input folder,
 * uinput path, sysfs root, mouse USB ids) is read through `setting()`, and `settingRules()`
 * exposes that same table. `system()` fills every field. The backend name and the event tap
 * options are worked out again on each call of `makeEventTap` and `makeKeySynthesizer`, so both
 * use the settings and environment of that moment, and both use the same backend and options.
 */
#include "AppPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "HLCommonExecutor.h"
#include "HLCoreVersionWindowController.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "foundation/setting_values.h"
#include "input/evdev_tap.h"
#include "XFCoreOtherSetting.h"
#include "system/usb_serial.h"

namespace {

using ns::setting::Kind;

// The names the input backend setting and its environment override accept; "automatic" is both the
// rule's fallback and what an unknown override is replaced by.
constexpr std::string_view kInputBackends[] = {"automatic", "evdev", "x11", "scripted"};

std::string qtPlatformProblem(std::string_view value) { return appkit::platformProblem(value); }

constexpr std::string_view kUsbIdList = "a list of vendor:product pairs in hexadecimal (046d:c52b)";

// An empty string means the value parses; otherwise the problem is the expected format itself, so
// "046d:c52b" passes while "mouse" yields the format description.
std::string usbIdsProblem(std::string_view value) {
  return sys::parseUsbIdList(value) ? std::string() : std::string(kUsbIdList);
}

// Each rule gives a key its kind and, where set, a fallback, a list of choices or a custom check
// with its description.
constexpr ns::setting::Rule kRules[] = {
    {.key = settings::kInputBackend, .kind = Kind::choice, .fallback = "automatic", .choices = kInputBackends},
    {.key = settings::kQtPlatform,
     .kind = Kind::custom,
     .none = "the automatic choice",
     .what = "a desktop Qt platform",
     .problem = &qtPlatformProblem},
    {.key = settings::kInputDirectory, .kind = Kind::folder, .fallback = "/dev/input"},
    {.key = settings::kUinputPath, .kind = Kind::path, .fallback = "/dev/uinput"},
    {.key = settings::kSysfsRoot, .kind = Kind::folder, .fallback = "/sys"},
    {.key = settings::kMouseUSBIds,
     .kind = Kind::custom,
     .none = "none (the device whose mouse keys were used)",
     .what = kUsbIdList,
     .problem = &usbIdsProblem},
};

// Every value read here goes through kRules, the same table `settingRules()` returns.
std::string setting(const char* key) { return ns::setting::text(kRules, key); }

}  // namespace

std::span<const ns::setting::Rule> AppPlatform::settingRules() { return kRules; }

AppPlatform AppPlatform::system() {
  AppPlatform p;
  // Called anew by both factories below, so each made tap or synthesizer sees the current settings
  // and environment.
  auto inputBackend = [] {
    std::string backend = setting(settings::kInputBackend);
    // A non-empty environment value replaces the setting; an unset or empty one leaves the setting
    // in force.
    if (const char* env = std::getenv("NORVO_INPUT_BACKEND"); env && *env) {
      backend = env;
      // An unknown name is reported and replaced, so "wayland" here ends up as "automatic".
      if (std::find(std::begin(kInputBackends), std::end(kInputBackends), backend) == std::end(kInputBackends)) {
        ns::setting::reportReplaced("NORVO_INPUT_BACKEND", backend, "one of automatic, evdev, x11 or scripted",
                                    "\"automatic\"");
        backend = "automatic";
      }
    }
    input::EventTapOptions options;
    options.inputDirectory = setting(settings::kInputDirectory);
    options.uinputPath = setting(settings::kUinputPath);
    options.sysfsRoot = setting(settings::kSysfsRoot);
    // Only the mouse is taken: the listed devices, else the device that sends the mouse keys.
    for (const auto& id : sys::parseUsbIdList(setting(settings::kMouseUSBIds)).value_or(std::vector<sys::UsbId>{}))
      options.mouseIds.push_back(input::DeviceIds{id.vendor, id.product});
    // The scripted backend's key script and key record, for demonstrations and tests.
    if (const char* env = std::getenv("NORVO_KEY_SCRIPT")) options.keyScript = env;
    if (const char* env = std::getenv("NORVO_KEY_RECORD")) options.keyRecord = env;
    // The backend kind and its options travel as a pair, unpacked by structured bindings in each
    // factory.
    return std::pair{input::backendKindFromName(backend), options};
  };
  p.makeEventTap = [inputBackend] {
    auto [kind, options] = inputBackend();
    return input::makeEventTap(kind, options);
  };
  p.makeKeySynthesizer = [inputBackend] {
    auto [kind, options] = inputBackend();
    return input::makeKeySynthesizer(kind, options);
  };
  p.voiceServices = [] { return HLCoreVoiceServices::system(); };
  p.makeMouseMonitor = [] { return appkit::makeGlobalEventMonitor(); };
  p.selectionPasteboard = [] { return appkit::Pasteboard::selection(); };
  p.reachabilityManager = [] { return netclient::VTNetworkReachabilityManager::sharedManager(); };
  // Only an evdev tap adds the device whose keys were used and the grabbed devices' paths; with
  // another backend or no tap (a null pointer gives a null cast), the lookup has only the sysfs
  // root and the listed ids.
  p.readMouseSerialNumber = [](input::EventTap* tap) -> std::optional<std::string> {
    sys::MouseSerialSource source;
    source.sysfsRoot = setting(settings::kSysfsRoot);
    source.mouseIds = sys::parseUsbIdList(setting(settings::kMouseUSBIds)).value_or(std::vector<sys::UsbId>{});
    if (auto* evdev = dynamic_cast<input::EvdevEventTap*>(tap)) {
      if (auto used = evdev->lastKeyDevice()) source.keyDevice = used->path;
      for (const auto& device : evdev->grabbedDevices()) source.inputDevices.push_back(device.path);
    }
    return sys::readMouseSerialNumber(source);
  };
  p.setLoginItemEnabled = &XFCoreOtherSetting::registerLoginItem;
  p.makeAudioSystem = [] { return std::shared_ptr<sys::AudioSystem>(sys::makeAudioSystem()); };
  // The version windows read the executor's failure code.
  static_assert(HLCoreVersionWindowController::kRequestFailed == HLCommonExecutor::kFailed);
  // The executor's int status is widened to long; the static_assert above keeps its failure value
  // equal to the one the version windows test for.
  p.getVersionData = [](const std::string& url, std::function<void(long, ns::Id)> done) {
    HLCommonExecutor::getVersionDataWithEndpoint(url, [done](int status, ns::Id reply) { done(status, reply); });
  };
  return p;
}
