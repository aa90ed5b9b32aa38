// What the application delegate takes from the machine: key capture, the network watch, the
// mouse's serial number, launch at login, the sound system and the version request. The
// application runs on `system()`; tests hand in stand-ins for the edges of the machine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "appkit/event_monitor.h"
#include "appkit/pasteboard.h"
#include "foundation/setting_values.h"
#include "foundation/values.h"
#include "HLCoreVoiceServices.h"
#include "input/event_tap.h"
#include "input/key_synthesizer.h"
#include "netclient/reachability_manager.h"
#include "system/audio_system.h"

struct AppPlatform {
  // The key capture backend.
  std::function<std::unique_ptr<input::EventTap>()> makeEventTap;
  // The network watch (the shared reachability manager).
  std::function<std::shared_ptr<netclient::VTNetworkReachabilityManager>()> reachabilityManager;
  // The mouse's USB serial number; `tap` is the running key capture (which knows the device whose
  // mouse keys were used), or none.
  std::function<std::optional<std::string>(input::EventTap* tap)> readMouseSerialNumber;
  // Launch at login of the helper "com.pellor.Norvohelper".
  std::function<bool(bool enabled)> setLoginItemEnabled;
  // Microphone permission and the audio device list; made (once) off the main thread, since
  // finding the sound system may wait for a server.
  std::function<std::shared_ptr<sys::AudioSystem>()> makeAudioSystem;
  // Asks the product-update endpoint (`url`) for the current version and calls back on the main
  // queue with (1 on failure / 0 on success, the decoded reply).
  std::function<void(const std::string& url, std::function<void(long code, ns::Id reply)>)> getVersionData;

  // What the voice functions use of the machine and of the voice services.
  std::function<HLCoreVoiceServices()> voiceServices;
  // Synthesized keys (the paste key), through the same backend as the key capture.
  std::function<std::unique_ptr<input::KeySynthesizer>()> makeKeySynthesizer;

  // The global mouse monitors of word translation (unavailable on Wayland), and the pasteboard
  // that holds the text the user selected (the PRIMARY selection).
  std::function<std::unique_ptr<appkit::GlobalEventMonitor>()> makeMouseMonitor;
  std::function<std::shared_ptr<appkit::Pasteboard>()> selectionPasteboard;

  // The real machine, configured from the settings (NorvoInputBackend, NorvoSysfsRoot, ...).
  // $NORVO_INPUT_BACKEND overrides the input backend setting; $NORVO_KEY_SCRIPT and
  // $NORVO_KEY_RECORD name the scripted backend's key script and key record files.
  static AppPlatform system();

  // The rules of the settings read here and of the Qt platform (NorvoQtPlatform, read before Qt
  // starts): a desktop platform of this Qt (xcb, wayland..., or offscreen and minimal) that has its
  // display in this session, else the automatic choice (the application checks them all at start).
  static std::span<const ns::setting::Rule> settingRules();
};
