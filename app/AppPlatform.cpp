#include "AppPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "HLCommonExecutor.h"
#include "SettingsKeys.h"
#include "foundation/setting_values.h"
#include "foundation/user_defaults.h"
#include "input/evdev_tap.h"
#include "XFCoreOtherSetting.h"
#include "system/usb_serial.h"

namespace {

constexpr std::string_view kInputBackends[] = {"automatic", "evdev", "x11", "scripted"};

std::string setting(const char* key, const std::string& fallback) {
  auto value = ns::UserDefaults::standardUserDefaults().stringForKey(key);
  return value && !value->empty() ? value->utf8() : fallback;
}

}  // namespace

AppPlatform AppPlatform::system() {
  AppPlatform p;
  auto inputBackend = [] {
    std::string backend = ns::setting::choice(settings::kInputBackend, kInputBackends, "automatic");
    if (const char* env = std::getenv("NORVO_INPUT_BACKEND"); env && *env) {
      backend = env;
      if (std::find(std::begin(kInputBackends), std::end(kInputBackends), backend) == std::end(kInputBackends)) {
        ns::setting::reportReplaced("NORVO_INPUT_BACKEND", backend, "one of automatic, evdev, x11 or scripted",
                                    "\"automatic\"");
        backend = "automatic";
      }
    }
    input::EventTapOptions options;
    options.inputDirectory = setting(settings::kInputDirectory, options.inputDirectory);
    options.uinputPath = setting(settings::kUinputPath, options.uinputPath);
    // The scripted backend's key script and key record, for demonstrations and tests.
    if (const char* env = std::getenv("NORVO_KEY_SCRIPT")) options.keyScript = env;
    if (const char* env = std::getenv("NORVO_KEY_RECORD")) options.keyRecord = env;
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
  p.readMouseSerialNumber = [](input::EventTap* tap) -> std::optional<std::string> {
    sys::MouseSerialSource source;
    source.sysfsRoot = setting(settings::kSysfsRoot, "/sys");
    source.mouseIds = sys::parseUsbIdList(setting(settings::kMouseUSBIds, ""));
    if (auto* evdev = dynamic_cast<input::EvdevEventTap*>(tap)) {
      if (auto used = evdev->lastKeyDevice()) source.keyDevice = used->path;
      for (const auto& device : evdev->grabbedDevices()) source.inputDevices.push_back(device.path);
    }
    return sys::readMouseSerialNumber(source);
  };
  p.setLoginItemEnabled = &XFCoreOtherSetting::registerLoginItem;
  p.makeAudioSystem = [] { return std::shared_ptr<sys::AudioSystem>(sys::makeAudioSystem()); };
  p.getVersionData = [](const std::string& url, std::function<void(long, ns::Id)> done) {
    HLCommonExecutor::getVersionDataWithEndpoint(url, [done](int status, ns::Id reply) { done(status, reply); });
  };
  return p;
}
