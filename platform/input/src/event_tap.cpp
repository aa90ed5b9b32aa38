#include "input/event_tap.h"

#include "input/evdev_tap.h"
#include "input/scripted_tap.h"
#include "input/x11_tap.h"
#include "foundation/system_log.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace input {

BackendKind backendKindFromName(std::string_view name) {
  if (name == "evdev") return BackendKind::evdev;
  if (name == "x11") return BackendKind::x11;
  if (name == "scripted") return BackendKind::scripted;
  return BackendKind::automatic;
}

bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

BackendKind resolveBackend(BackendKind kind, const EventTapOptions& options) {
  if (kind != BackendKind::automatic) return kind;
  bool devicesReadable = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(options.inputDirectory, ec)) {
    if (entry.path().filename().string().rfind("event", 0) == 0) {
      devicesReadable = ::access(entry.path().c_str(), R_OK) == 0;
      break;
    }
  }
  if (devicesReadable && ::access(options.uinputPath.c_str(), W_OK) == 0) return BackendKind::evdev;
  // In a Wayland session an X11 display is XWayland: its key grabs never see what native Wayland
  // applications are sent, so only the devices themselves will do (untrusted until they can).
  if (isWaylandSession()) return BackendKind::evdev;
  const char* display = std::getenv("DISPLAY");
  if (!options.display.empty() || (display && *display)) return BackendKind::x11;
  return BackendKind::evdev;
}

std::unique_ptr<EventTap> makeEventTap(BackendKind kind, const EventTapOptions& options) {
  switch (resolveBackend(kind, options)) {
    case BackendKind::x11:
      return std::make_unique<X11EventTap>(options.display);
    case BackendKind::scripted: {
      auto tap = std::make_unique<ScriptedEventTap>();
      if (!options.keyScript.empty()) {
        std::string error;
        if (auto script = loadKeyScript(options.keyScript, &error)) {
          tap->setScript(std::move(*script));
        } else {
          ns::systemLog("key script " + options.keyScript + ": " + error + "; no key is played");
        }
      }
      return tap;
    }
    default:
      return std::make_unique<EvdevEventTap>(makeLinuxEvdevIo(options.uinputPath),
                                             options.inputDirectory);
  }
}

}  // namespace input
