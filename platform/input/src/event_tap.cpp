#include "input/event_tap.h"

#include "input/evdev_tap.h"
#include "input/scripted_tap.h"
#include "input/x11_tap.h"
#include "foundation/log.h"

#include <fcntl.h>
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

namespace {

// Whether this process can open any event node of the directory for reading (the evdev tap needs
// to read and grab the devices).
bool anyEventNodeOpens(const std::string& directory) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("event", 0) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace

BackendKind resolveBackend(BackendKind kind, const EventTapOptions& options) {
  if (kind != BackendKind::automatic) return kind;
  // In a Wayland session an X11 display is XWayland: its key grabs never see what native Wayland
  // applications are sent, so only the devices themselves will do (untrusted until they can).
  if (isWaylandSession()) return BackendKind::evdev;
  // Without a display there is no X server to ask: the devices or nothing.
  const char* display = std::getenv("DISPLAY");
  if (options.display.empty() && !(display && *display)) return BackendKind::evdev;
  // An X11 session: the devices themselves where this process can take them, else the server's
  // key grabs.
  if (anyEventNodeOpens(options.inputDirectory) && ::access(options.uinputPath.c_str(), W_OK) == 0)
    return BackendKind::evdev;
  return BackendKind::x11;
}

std::unique_ptr<EventTap> makeEventTap(BackendKind kind, const EventTapOptions& options) {
  switch (resolveBackend(kind, options)) {
    case BackendKind::x11: return std::make_unique<X11EventTap>(options.display);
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
      return std::make_unique<EvdevEventTap>(makeLinuxEvdevIo(options.uinputPath, options.sysfsRoot),
                                             options.inputDirectory, options.mouseIds);
  }
}

}  // namespace input
