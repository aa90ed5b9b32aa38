// Key events as the event tap reports them, and the translation between the desktop's virtual key
// codes (the numbering the application works in: F18 = 79, F19 = 80, F20 = 90) and the Linux input
// layer's key codes (KEY_F18 = 188, ...).
#pragma once

#include <cstdint>
#include <functional>

namespace input {

// Event types carry the desktop's numbering: 10 key down, 11 key up.
enum class KeyEventType : std::uint32_t { keyDown = 10, keyUp = 11 };

// A key without a virtual code (it is still reported, and the filter passes it).
inline constexpr std::uint16_t kUnknownKeyCode = 0xFFFF;

// Virtual key codes the system uses by name.
inline constexpr std::uint16_t kVK_ANSI_C = 0x08;
inline constexpr std::uint16_t kVK_ANSI_V = 0x09;
inline constexpr std::uint16_t kVK_F17 = 0x40;
inline constexpr std::uint16_t kVK_F18 = 0x4F;  // 79
inline constexpr std::uint16_t kVK_F19 = 0x50;  // 80
inline constexpr std::uint16_t kVK_F20 = 0x5A;  // 90

struct KeyEvent {
  KeyEventType type = KeyEventType::keyDown;
  std::uint16_t keyCode = kUnknownKeyCode;  // virtual key code
  bool isRepeat = false;                    // auto-repeat key down
  std::uint16_t nativeCode = 0;             // the Linux key code the event came from

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// What the tap's filter decides for one key event.
enum class FilterResult { pass, swallow };

// Called once per key event; runs on the tap's own thread (see each backend).
using KeyCallback = std::function<FilterResult(const KeyEvent&)>;

// Linux key code (linux/input-event-codes.h) -> virtual key code; kUnknownKeyCode when none.
std::uint16_t virtualKeyFromLinux(std::uint16_t linuxCode);
// Virtual key code -> Linux key code; 0 when the virtual code has no Linux key.
std::uint16_t linuxKeyFromVirtual(std::uint16_t virtualCode);

// True for the Linux codes of keyboard keys (as opposed to mouse, joystick and other buttons),
// that is the codes that make key events rather than button events.
bool isKeyboardKey(std::uint16_t linuxCode);

}  // namespace input
