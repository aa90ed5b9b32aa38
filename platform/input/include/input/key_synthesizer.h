// Synthesized keys: a key with its modifiers, posted to the desktop as one press-release pair
// (modifiers down, key down, key up, modifiers up). The application's paste and copy are
// Ctrl+V and Ctrl+C through this.
#pragma once

#include "input/event_tap.h"
#include "input/evdev_tap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace input {

enum Modifier : std::uint32_t {
  kModifierControl = 1u << 0,
  kModifierShift = 1u << 1,
  kModifierAlt = 1u << 2,
  kModifierSuper = 1u << 3,
};

struct KeyChord {
  std::uint16_t keyCode = kUnknownKeyCode;  // virtual key code
  std::uint32_t modifiers = 0;              // Modifier bits

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

inline constexpr KeyChord kPasteChord{kVK_ANSI_V, kModifierControl};
inline constexpr KeyChord kCopyChord{kVK_ANSI_C, kModifierControl};

class KeySynthesizer {
 public:
  virtual ~KeySynthesizer() = default;
  // Posts the chord; false when it could not be posted (no device, no display, unknown key).
  virtual bool post(const KeyChord& chord) = 0;
  // Whether one of the mouse's keys that the event tap takes is held down now. While one is,
  // a posted chord would not reach the focused application (under X11 the tap's key grab is
  // active then and the server hands every key to the tap), so a paste waits until this turns
  // false. Backends whose posted keys reach the desktop whatever is held say false.
  virtual bool takenKeyHeld() { return false; }
};

// Through a uinput keyboard made once, at construction, and kept (the desktop needs a moment to
// adopt a new device, so one per chord would lose the first keys).
class UinputKeySynthesizer final : public KeySynthesizer {
 public:
  explicit UinputKeySynthesizer(std::shared_ptr<EvdevIo> io);
  bool isAvailable() const { return device_ != nullptr; }
  bool post(const KeyChord& chord) override;

  // The events one chord makes (key events, each followed by a report).
  static std::vector<input_event> eventsFor(const KeyChord& chord);

 private:
  std::shared_ptr<EvdevIo> io_;
  std::mutex mutex_;
  std::unique_ptr<VirtualDevice> device_;
};

// Through the XTest extension of an X display.
class XTestKeySynthesizer final : public KeySynthesizer {
 public:
  explicit XTestKeySynthesizer(const std::string& displayName = {});
  ~XTestKeySynthesizer() override;
  bool isAvailable() const { return display_ != nullptr; }
  bool post(const KeyChord& chord) override;
  // Asks the server's key state (F18, F19 or F20 down), not the tap's: a key the tap's grab did
  // not report the release of counts as released once the server has it released.
  bool takenKeyHeld() override;

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
  std::atomic<bool> lost_{false};
};

// Records what would have been posted; with a record file, also appends one line per chord to it:
// "post KEYCODE" and the chord's modifiers ("post 9 control"), so another process can see the keys.
// A chord whose line cannot be written is not posted.
class RecordingKeySynthesizer final : public KeySynthesizer {
 public:
  explicit RecordingKeySynthesizer(std::string recordPath = {}) : recordPath_(std::move(recordPath)) {}
  bool post(const KeyChord& chord) override;
  std::vector<KeyChord> posted() const;
  void setFailing(bool failing);

  // The record line of a chord, without the line break.
  static std::string recordLine(const KeyChord& chord);

 private:
  mutable std::mutex mutex_;
  std::vector<KeyChord> posted_;
  bool failing_ = false;
  const std::string recordPath_;
};

std::unique_ptr<KeySynthesizer> makeKeySynthesizer(BackendKind kind, const EventTapOptions& options = {});

}  // namespace input
