#include "input/key_synthesizer.h"

#include "input/scripted_tap.h"
#include "input/x11_tap.h"
#include "x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <fstream>

namespace input {
namespace {

struct ModifierKeys {
  std::uint32_t bit;
  std::uint16_t linuxCode;
  KeySym keysym;
};

constexpr ModifierKeys kModifierKeys[] = {
    {kModifierControl, KEY_LEFTCTRL, XK_Control_L},
    {kModifierShift, KEY_LEFTSHIFT, XK_Shift_L},
    {kModifierAlt, KEY_LEFTALT, XK_Alt_L},
    {kModifierSuper, KEY_LEFTMETA, XK_Super_L},
};

input_event keyEvent(std::uint16_t code, int value) {
  input_event e{};
  e.type = EV_KEY;
  e.code = code;
  e.value = value;
  return e;
}

input_event report() {
  input_event e{};
  e.type = EV_SYN;
  e.code = SYN_REPORT;
  return e;
}

}  // namespace

// ---- uinput -------------------------------------------------------------------------------------

UinputKeySynthesizer::UinputKeySynthesizer(std::shared_ptr<EvdevIo> io) : io_(std::move(io)) {
  DeviceCaps caps;
  caps.name = "Norvo synthesized keys";
  caps.phys = std::string(kOwnDevicePhysPrefix) + "keys";
  caps.id.bustype = BUS_VIRTUAL;
  caps.ev.set(EV_SYN);
  caps.ev.set(EV_KEY);
  for (std::uint16_t vk = 0; vk < 128; ++vk) {
    if (std::uint16_t code = linuxKeyFromVirtual(vk)) caps.key.set(code);
  }
  for (const auto& m : kModifierKeys) caps.key.set(m.linuxCode);
  int error = 0;
  device_ = io_->createVirtual(caps, error);
}

std::vector<input_event> UinputKeySynthesizer::eventsFor(const KeyChord& chord) {
  std::vector<input_event> events;
  std::uint16_t code = linuxKeyFromVirtual(chord.keyCode);
  if (code == 0) return events;
  auto add = [&](std::uint16_t c, int value) {
    events.push_back(keyEvent(c, value));
    events.push_back(report());
  };
  for (const auto& m : kModifierKeys) {
    if (chord.modifiers & m.bit) add(m.linuxCode, 1);
  }
  add(code, 1);
  add(code, 0);
  for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
    if (chord.modifiers & it->bit) add(it->linuxCode, 0);
  }
  return events;
}

bool UinputKeySynthesizer::post(const KeyChord& chord) {
  auto events = eventsFor(chord);
  if (events.empty()) return false;
  std::lock_guard lock(mutex_);
  return device_ && device_->write(events) == 0;
}

// ---- XTest --------------------------------------------------------------------------------------

XTestKeySynthesizer::XTestKeySynthesizer(const std::string& displayName) {
  XInitThreads();
  display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display_) return;
  int event, error, major, minor;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    XCloseDisplay(display_);
    display_ = nullptr;
    return;
  }
  x11::watchForLostConnection(display_, &lost_);
}

XTestKeySynthesizer::~XTestKeySynthesizer() {
  if (display_) XCloseDisplay(display_);
}

bool XTestKeySynthesizer::post(const KeyChord& chord) {
  std::uint16_t code = linuxKeyFromVirtual(chord.keyCode);
  std::lock_guard lock(mutex_);
  if (!display_ || lost_.load() || code == 0) return false;
  // X keycodes are the Linux codes moved up by 8.
  auto keycode = static_cast<unsigned>(code + kX11KeycodeOffset);
  std::vector<unsigned> modifiers;
  for (const auto& m : kModifierKeys) {
    if (!(chord.modifiers & m.bit)) continue;
    KeyCode kc = XKeysymToKeycode(display_, m.keysym);
    if (kc == 0) return false;
    modifiers.push_back(kc);
  }
  for (unsigned kc : modifiers) XTestFakeKeyEvent(display_, kc, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    XTestFakeKeyEvent(display_, *it, False, CurrentTime);
  }
  XSync(display_, False);
  return !lost_.load();
}

bool XTestKeySynthesizer::takenKeyHeld() {
  std::lock_guard lock(mutex_);
  if (!display_ || lost_.load()) return false;
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  if (lost_.load()) return false;
  for (int keycode : kX11MouseKeycodes) {
    if (keys[keycode / 8] & (1 << (keycode % 8))) return true;
  }
  return false;
}

// ---- recording ----------------------------------------------------------------------------------

bool RecordingKeySynthesizer::post(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  if (failing_) return false;
  if (!recordPath_.empty()) {
    std::ofstream out(recordPath_, std::ios::app);
    out << recordLine(chord) << '\n';
    out.flush();
    if (!out) return false;
  }
  posted_.push_back(chord);
  return true;
}

std::string RecordingKeySynthesizer::recordLine(const KeyChord& chord) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {kModifierControl, "control"}, {kModifierShift, "shift"}, {kModifierAlt, "alt"}, {kModifierSuper, "super"}};
  std::string line = "post " + std::to_string(chord.keyCode);
  for (const auto& [bit, name] : kNames) {
    if (chord.modifiers & bit) line += std::string(" ") + name;
  }
  return line;
}

std::vector<KeyChord> RecordingKeySynthesizer::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void RecordingKeySynthesizer::setFailing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

// ---- choice -------------------------------------------------------------------------------------

std::unique_ptr<KeySynthesizer> makeKeySynthesizer(BackendKind kind, const EventTapOptions& options) {
  switch (resolveBackend(kind, options)) {
    case BackendKind::x11: return std::make_unique<XTestKeySynthesizer>(options.display);
    case BackendKind::scripted: return std::make_unique<RecordingKeySynthesizer>(options.keyRecord);
    default:
      return std::make_unique<UinputKeySynthesizer>(std::shared_ptr<EvdevIo>(makeLinuxEvdevIo(options.uinputPath)));
  }
}

}  // namespace input
