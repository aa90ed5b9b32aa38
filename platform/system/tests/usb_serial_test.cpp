/*
 * Checks the mouse serial lookup against a fake sysfs tree built in a temporary folder, and the
 * parsing of USB ids. SysfsFixture lays out devices, class/input and bus/usb/devices with relative
 * symlinks, as the kernel does, so the code under test must resolve them. Each table case builds a
 * MouseSerialSource from a key device, grabbed devices and ids, and compares the serial found with
 * the expected one.
 */
#include "system/usb_serial.h"
#include "test_files.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace sys {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// A sysfs tree as the kernel lays it out: the voice mouse (1234:5678) with its keyboard
// interface's event5, a keyboard (04d9:1503, event6) that reports F18-F20 as well, a USB memory
// stick (0781:5581), the root hub, and a virtual input device.
class SysfsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.file("sys");
    fs::path usb1 = root_ / "devices/pci0000:00/0000:00:14.0/usb1";
    // The root hub has a serial too. No case may return it, because a walk from an input device
    // stops at the nearer USB device.
    usbDevice(usb1, "1d6b", "0002", "0000:00:14.0");
    mouse_ = usb1 / "1-2";
    // The trailing newline checks that attributes are trimmed.
    usbDevice(mouse_, "1234", "5678", "VM-0042\n");
    fs::path event5 = mouse_ / "1-2:1.1/0003:1234:5678.0002/input/input5/event5";
    writeFile(event5 / "dev", "13:69\n");
    // The stick has no input device, so only a listed id could reach it, through the bus scan.
    usbDevice(usb1 / "1-3", "0781", "5581", "STICK-1");
    writeFile(usb1 / "1-3/1-3:1.0/bInterfaceClass", "08\n");
    usbDevice(usb1 / "1-4", "04d9", "1503", "KB-7");
    writeFile(usb1 / "1-4/1-4:1.0/0003:04D9:1503.0003/input/input6/event6/dev", "13:70\n");
    fs::path event9 = root_ / "devices/virtual/input/input9/event9";
    writeFile(event9 / "dev", "13:73\n");

    fs::create_directories(root_ / "class/input");
    // The relative targets climb from class/input back to root, so they resolve only inside this
    // tree.
    fs::create_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:1234:5678.0002/input/input5/event5",
                       root_ / "class/input/event5");
    fs::create_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:04D9:1503.0003/input/input6/event6",
                       root_ / "class/input/event6");
    fs::create_symlink("../../devices/virtual/input/input9/event9", root_ / "class/input/event9");
    fs::create_directories(root_ / "bus/usb/devices");
    // usb1 links to the hub folder itself and the others to its children. Sorted, the scan visits
    // 1-2, 1-3, 1-4, then usb1.
    for (const char* name : {"usb1", "1-2", "1-3", "1-4"}) {
      std::string target = std::string("../../../devices/pci0000:00/0000:00:14.0/usb1") +
                           (std::string(name) == "usb1" ? "" : std::string("/") + name);
      fs::create_symlink(target, root_ / "bus/usb/devices" / name);
    }
  }

  void usbDevice(const fs::path& dir, const char* vendor, const char* product, const char* serial) {
    writeFile(dir / "idVendor", std::string(vendor) + "\n");
    writeFile(dir / "idProduct", std::string(product) + "\n");
    // A null serial writes no serial file.
    if (serial) writeFile(dir / "serial", serial);
  }

  MouseSerialSource source(std::string keyDevice, std::vector<std::string> grabbed = {}, std::vector<UsbId> ids = {}) {
    return MouseSerialSource{.sysfsRoot = root_.string(),
                             .keyDevice = std::move(keyDevice),
                             .inputDevices = std::move(grabbed),
                             .mouseIds = std::move(ids)};
  }

  testsupport::TempFolder tmp_;
  fs::path root_;
  fs::path mouse_;
};

TEST_F(SysfsFixture, ReadsOnlyTheMouse) {
  const UsbId mouse{0x1234, 0x5678};
  const UsbId keyboard{0x04d9, 0x1503};
  struct Case {
    const char* what;
    std::string keyDevice;
    std::vector<std::string> grabbed;
    std::vector<UsbId> ids;
    std::optional<std::string> serial;
  };
  // Without ids only the key device counts, so grabbed devices and the stick are never read. With
  // ids, the key device goes first, then the grabbed ones, then the sorted bus scan. For example,
  // event9 with the mouse listed has no USB device, so the scan reaches 1-2 and gives VM-0042.
  const Case cases[] = {
      {"nothing configured: no device at all, never the stick", "", {}, {}, std::nullopt},
      {"no mouse key used yet: no grabbed device is read", "", {"event6", "event5"}, {}, std::nullopt},
      {"the mouse keys came from the mouse", "/dev/input/event5", {"event6", "event5"}, {}, "VM-0042"},
      {"a key device given by name", "event5", {}, {}, "VM-0042"},
      {"the mouse keys came from the keyboard", "event6", {"event6", "event5"}, {}, "KB-7"},
      {"a virtual device has no USB device", "event9", {"event5"}, {}, std::nullopt},
      {"a device that does not exist", "event7", {}, {}, std::nullopt},
      {"a name that climbs out of sysfs", "../../../etc/passwd", {}, {}, std::nullopt},
      {"the configured vendor:product", "", {}, {mouse}, "VM-0042"},
      {"an id nobody has", "", {}, {{0xdead, 0xbeef}}, std::nullopt},
      {"the configured ids win over the key device", "event6", {"event6"}, {mouse}, "VM-0042"},
      {"a key device that is not on the list", "event5", {}, {{0xdead, 0xbeef}}, std::nullopt},
      {"the key device first among listed ones", "event6", {"event5"}, {mouse, keyboard}, "KB-7"},
      {"then the grabbed devices on the list", "event9", {"event6"}, {mouse, keyboard}, "KB-7"},
      {"virtual key device, then the list", "event9", {}, {mouse}, "VM-0042"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readMouseSerialNumber(source(c.keyDevice, c.grabbed, c.ids)), c.serial);
  }
}

TEST_F(SysfsFixture, AMouseWithoutUsableSerialGivesNothingNotItsHubs) {
  // With the serial gone the lookup gives nothing. The walk has already stopped at 1-2, so the
  // root hub's serial is never tried.
  fs::remove(mouse_ / "serial");
  EXPECT_EQ(readMouseSerialNumber(source("event5")), std::nullopt);  // the root hub has one
  // A lone newline trims to empty and counts as no serial.
  writeFile(mouse_ / "serial", "\n");
  EXPECT_EQ(readMouseSerialNumber(source("event5")), std::nullopt);
  writeFile(mouse_ / "serial",
            "VM\x01"
            "42");
  EXPECT_EQ(readMouseSerialNumber(source("event5")), std::nullopt);
  // A serial that is no regular file (a FIFO nothing writes to) is not waited for.
  fs::remove(mouse_ / "serial");
  ASSERT_EQ(::mkfifo((mouse_ / "serial").c_str(), 0600), 0);
  EXPECT_EQ(readMouseSerialNumber(source("event5")), std::nullopt);
  MouseSerialSource noSysfs = source("event5");
  // A root that does not exist fails to resolve, so nothing is read.
  noSysfs.sysfsRoot = tmp_.file("none");
  EXPECT_EQ(readMouseSerialNumber(noSysfs), std::nullopt);
}

TEST(UsbId, Parsing) {
  EXPECT_EQ(parseUsbId("046d:C52B"), (UsbId{0x046d, 0xc52b}));
  EXPECT_EQ(parseUsbId("46d:c52b"), (UsbId{0x046d, 0xc52b}));
  // These are refused for being empty, having no colon, an empty vendor or product, five
  // characters (the 0x prefix and 12345), non-hex digits, or a second colon left in the product.
  for (const char* bad : {"", "046d", "046d:", ":c52b", "0x46d:c52b", "12345:1", "zz:10", "1:2:3"}) {
    EXPECT_EQ(parseUsbId(bad), std::nullopt) << bad;
  }
  // The trailing semicolon leaves an empty item, which is skipped.
  EXPECT_EQ(parseUsbIdList("1234:5678, 046D:c52b;"), (std::vector<UsbId>{{0x1234, 0x5678}, {0x046d, 0xc52b}}));
  // Separators only give an empty list, not nothing.
  EXPECT_EQ(parseUsbIdList(" "), std::vector<UsbId>{});
  EXPECT_EQ(parseUsbIdList("1234:5678, bad;046d:c52b"), std::nullopt);
  EXPECT_EQ(parseUsbIdList("garbage"), std::nullopt);
}

}  // namespace
}  // namespace sys
