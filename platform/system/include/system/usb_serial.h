// The mouse's USB serial number, read from sysfs. Only the mouse is ever asked: the USB device
// behind the input device whose mouse keys were used, or a device whose vendor:product is on the
// configured list. Any other USB device (a memory stick, a phone, a keyboard that merely has
// F18-F20) is never read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

// "046d:c52b" (hex, case-insensitive) -> UsbId.
std::optional<UsbId> parseUsbId(std::string_view text);
// A list separated by commas, blanks or semicolons (an empty list for a text of separators only);
// nothing when an entry is not "vendor:product".
std::optional<std::vector<UsbId>> parseUsbIdList(std::string_view text);

struct MouseSerialSource {
  std::string sysfsRoot = "/sys";
  // The event device that reported the last F18, F19 or F20 key: "/dev/input/event5" or
  // "event5". Empty when no mouse key was used yet or the key capture cannot tell (X11).
  std::string keyDevice;
  // Event devices the key tap grabbed. A keyboard may report F18-F20 too, so these are asked
  // only with a list of mouse ids.
  std::vector<std::string> inputDevices;
  // vendor:product pairs of the mouse. With a list, an input device's USB device must be on it.
  std::vector<UsbId> mouseIds;
};

// The serial number of the mouse, or nothing when no mouse is found or it has no serial number.
// Without mouse ids only `keyDevice` is asked. With them, `keyDevice` and then `inputDevices`
// when they are on the list, then any USB device on the list.
std::optional<std::string> readMouseSerialNumber(const MouseSerialSource& source);

}  // namespace sys
