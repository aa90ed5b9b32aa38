// The system-wide keyboard event tap: every key event of the watched source goes through one
// filter callback, which lets the event pass on to the desktop or swallows it.
#pragma once

#include "input/key_event.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace input {

class EventTap {
 public:
  virtual ~EventTap() = default;

  // Installs the tap with its filter. The tap is installed once: calling start() on a started tap
  // changes nothing (the first callback stays) and returns the same answer as isTrusted().
  // Returns whether the backend could take hold of the keys.
  virtual bool start(KeyCallback callback) = 0;

  // Removes the tap and releases everything it holds; the callback is not called after stop()
  // returns. A stopped tap can be started again.
  virtual void stop() = 0;

  virtual bool isRunning() const = 0;

  // Whether the backend holds the keys: with evdev, the devices could be grabbed and the clone
  // device could be made; with X11, the three key grabs succeeded. An untrusted tap reports no
  // keys (or only some of them) and the desktop still sees the mouse's keys.
  virtual bool isTrusted() const = 0;

  // The mouse keys (kVK_F18, kVK_F19, kVK_F20) that another program holds, so that this tap could
  // not take them (with X11, a grab another client made first); empty when every key was taken or
  // a key is missing for another reason (no rights to the devices).
  virtual std::vector<std::uint16_t> keysHeldElsewhere() const { return {}; }
};

// A device's vendor and product as its input id gives them (the USB ids for a USB device).
struct DeviceIds {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const DeviceIds&, const DeviceIds&) = default;
};

enum class BackendKind { automatic, evdev, x11, scripted };

// "evdev", "x11", "scripted", anything else automatic.
BackendKind backendKindFromName(std::string_view name);

struct EventTapOptions {
  std::string inputDirectory = "/dev/input";  // evdev: where the event devices live
  std::string uinputPath = "/dev/uinput";     // evdev: the virtual device interface
  std::string sysfsRoot = "/sys";             // evdev: where the devices' ids are read
  // evdev: the mouse's vendor:product pairs; empty: the device whose F18-F20 keys are used.
  std::vector<DeviceIds> mouseIds;
  std::string display;  // x11: display name, empty for $DISPLAY
  // scripted: a key script file (input/key_script.h) the tap plays from its start; one that
  // cannot be read or parsed is reported in the system log and nothing is played.
  std::string keyScript;
  // scripted: a file every synthesized key is appended to, one line each (RecordingKeySynthesizer).
  std::string keyRecord;
};

// The backend a kind names. automatic decides from the session: in a Wayland session, or without
// a display, evdev (untrusted while the devices cannot be taken); in an X11 session evdev when any
// event device can be opened and uinput can be written, else X11.
std::unique_ptr<EventTap> makeEventTap(BackendKind kind, const EventTapOptions& options = {});

// True in a Wayland session ($WAYLAND_DISPLAY set, or $XDG_SESSION_TYPE "wayland").
bool isWaylandSession();

// The backend automatic resolves to on this machine.
BackendKind resolveBackend(BackendKind kind, const EventTapOptions& options = {});

}  // namespace input
