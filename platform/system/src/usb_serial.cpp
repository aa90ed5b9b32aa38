/*
 * Finds the serial number of the USB device behind a mouse by reading a sysfs tree, and parses
 * vendor:product ids from text. An input device name is resolved through class/input to its
 * canonical device folder and walked upward to the nearest folder that has idVendor and idProduct.
 * When ids are configured, the bus/usb/devices listing is scanned as a last resort. Each path is
 * made canonical and must stay under the canonical root, and attributes are read with a size cap,
 * trimmed and checked before use.
 */
#include "system/usb_serial.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "foundation/ascii.h"
#include "foundation/file_manager.h"

namespace sys {
namespace fs = std::filesystem;
namespace {

// A sysfs attribute is one page at most (its size reads as the page size).
constexpr std::size_t kMaxAttributeSize = 64 * 1024;

// Spaces, tabs, CR and LF are trimmed from the value, so the kernel's "VM-0042" followed by a
// newline comes back as "VM-0042"; a failed read gives nothing.
std::optional<std::string> readAttribute(const fs::path& path) {
  auto text = ns::readRegularFile(path.string(), kMaxAttributeSize, ns::Links::follow);
  if (!text) return std::nullopt;
  return std::string(ns::ascii::trimmed(*text, " \t\r\n"));
}

std::optional<std::uint16_t> parseHex16(std::string_view text) {
  // At most four hex digits fit 16 bits, so "12345" and "0x46d" are refused by length. The end
  // check refuses trailing characters: "2:3" stops at the colon.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<UsbId> usbIdOf(const fs::path& device) {
  auto vendor = readAttribute(device / "idVendor");
  auto product = readAttribute(device / "idProduct");
  if (!vendor || !product) return std::nullopt;
  auto v = parseHex16(*vendor);
  auto p = parseHex16(*product);
  if (!v || !p) return std::nullopt;
  return UsbId{*v, *p};
}

// The serial number of a USB device directory, when it has a usable one.
std::optional<std::string> serialOf(const fs::path& device) {
  auto serial = readAttribute(device / "serial");
  if (!serial || serial->empty()) return std::nullopt;
  // Any control byte (below 0x20, or DEL) disqualifies the serial. Trimming has already removed a
  // trailing newline, so only control bytes inside the text count here.
  bool printable = std::none_of(serial->begin(), serial->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  if (!printable) return std::nullopt;
  return serial;
}

bool listed(const std::vector<UsbId>& ids, const UsbId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool isUnder(const fs::path& path, const fs::path& root) {
  // Compares whole path elements, so /sys/devices is under /sys but /sysfs is not. A path equal to
  // root also counts as under it.
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The USB device an input device belongs to: the nearest ancestor of the input device's sysfs
// node that carries USB ids. Nothing for devices that are not on USB (Bluetooth, virtual, PS/2).
std::optional<fs::path> usbDeviceOfInput(const fs::path& root, const std::string& inputDevice) {
  // Only the last element is used. "/dev/input/event5" and "event5" name the same node, and
  // "../../../etc/passwd" becomes "passwd", which class/input lacks.
  std::string name = fs::path(inputDevice).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  // Resolves the class/input symlink to the real device folder. The result must stay under root,
  // so a link pointing outside the tree is ignored.
  fs::path node = fs::canonical(root / "class" / "input" / name, ec);
  if (ec || !isUnder(node, root)) return std::nullopt;
  // Starts at the node's parent and stops before root. For event5 the walk passes input5,
  // 0003:1234:5678.0002 and the interface folder 1-2:1.1, then returns 1-2.
  for (fs::path p = node.parent_path(); isUnder(p, root) && p != root; p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<UsbId> parseUsbId(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto vendor = parseHex16(text.substr(0, colon));
  auto product = parseHex16(text.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

std::optional<std::vector<UsbId>> parseUsbIdList(std::string_view text) {
  std::vector<UsbId> ids;
  std::string item;
  bool parsed = true;
  auto flush = [&] {
    if (item.empty()) return;
    if (auto id = parseUsbId(item)) ids.push_back(*id);
    else parsed = false;
    item.clear();
  };
  for (char c : text) {
    // Commas, semicolons, spaces, tabs and newlines separate items, and empty items are skipped.
    // "1234:5678, 046D:c52b;" gives two ids and " " an empty list, but one bad item makes the
    // whole list nothing.
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  if (!parsed) return std::nullopt;
  return ids;
}

std::optional<std::string> readMouseSerialNumber(const MouseSerialSource& source) {
  std::error_code ec;
  // A missing or unresolvable root gives nothing. The canonical form lets isUnder compare it with
  // the resolved device paths.
  fs::path root = fs::canonical(source.sysfsRoot, ec);
  if (ec) return std::nullopt;
  if (source.mouseIds.empty()) {
    // Only the device whose mouse keys were used is known to be the mouse.
    if (source.keyDevice.empty()) return std::nullopt;
    // With no ids configured, the nearest USB device of the key device is taken whatever its ids.
    // If it has no usable serial, no hub further up is tried.
    auto device = usbDeviceOfInput(root, source.keyDevice);
    return device ? serialOf(*device) : std::nullopt;
  }
  // With ids configured, the key device is tried before the grabbed devices; a device in both is
  // looked at twice.
  std::vector<std::string> inputs;
  if (!source.keyDevice.empty()) inputs.push_back(source.keyDevice);
  inputs.insert(inputs.end(), source.inputDevices.begin(), source.inputDevices.end());
  for (const auto& input : inputs) {
    auto device = usbDeviceOfInput(root, input);
    if (!device) continue;
    auto id = usbIdOf(*device);
    if (!id || !listed(source.mouseIds, *id)) continue;  // a keyboard with F18-F20, not the mouse
    if (auto serial = serialOf(*device)) return serial;
  }
  std::vector<fs::path> devices;
  for (const auto& entry : fs::directory_iterator(root / "bus" / "usb" / "devices", ec)) {
    devices.push_back(entry.path());
  }
  // Sorting makes the scan order independent of directory order: 1-2, 1-3, 1-4, then usb1.
  std::sort(devices.begin(), devices.end());
  for (const auto& link : devices) {
    // Each entry is a symlink into devices. A successful canonical call also clears ec, so an
    // earlier error does not carry into this check.
    fs::path device = fs::canonical(link, ec);
    if (ec || !isUnder(device, root)) continue;
    auto id = usbIdOf(device);
    if (!id || !listed(source.mouseIds, *id)) continue;
    if (auto serial = serialOf(device)) return serial;
  }
  return std::nullopt;
}

}  // namespace sys
