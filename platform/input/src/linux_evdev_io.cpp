// Event devices and uinput through their ioctls.
#include "input/evdev_tap.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace input {
namespace {

// `request` gives the ioctl for a buffer of the given length.
template <std::size_t N, class Request>
bool readBits(int fd, Request request, std::bitset<N>& bits) {
  std::uint8_t raw[(N + 7) / 8] = {};
  if (::ioctl(fd, request(sizeof raw), raw) < 0) return false;
  for (std::size_t i = 0; i < N; ++i) bits[i] = (raw[i / 8] >> (i % 8)) & 1;
  return true;
}

std::string readString(int fd, unsigned long request) {
  char text[256] = {};
  if (::ioctl(fd, request, text) < 0) return {};
  text[sizeof text - 1] = '\0';
  return text;
}

class LinuxEvdevDevice final : public EvdevDevice {
 public:
  explicit LinuxEvdevDevice(int fd) : fd_(fd) {
    caps_.name = readString(fd, EVIOCGNAME(255));
    caps_.phys = readString(fd, EVIOCGPHYS(255));
    ::ioctl(fd, EVIOCGID, &caps_.id);
    auto bitsOf = [](unsigned type) { return [type](std::size_t len) { return EVIOCGBIT(type, len); }; };
    readBits(fd, bitsOf(0), caps_.ev);
    if (caps_.ev[EV_KEY]) readBits(fd, bitsOf(EV_KEY), caps_.key);
    if (caps_.ev[EV_REL]) readBits(fd, bitsOf(EV_REL), caps_.rel);
    if (caps_.ev[EV_ABS]) readBits(fd, bitsOf(EV_ABS), caps_.abs);
    if (caps_.ev[EV_MSC]) readBits(fd, bitsOf(EV_MSC), caps_.msc);
    if (caps_.ev[EV_LED]) readBits(fd, bitsOf(EV_LED), caps_.led);
    readBits(
        fd, [](std::size_t len) { return EVIOCGPROP(len); }, caps_.prop);
    for (int code = 0; code < ABS_CNT; ++code) {
      input_absinfo info{};
      if (caps_.abs[code] && ::ioctl(fd, EVIOCGABS(code), &info) == 0) {
        caps_.absInfo.emplace_back(code, info);
      }
    }
  }
  ~LinuxEvdevDevice() override { ::close(fd_); }

  int fd() const override { return fd_; }
  const DeviceCaps& caps() const override { return caps_; }
  int grab() override { return ::ioctl(fd_, EVIOCGRAB, 1) == 0 ? 0 : errno; }
  void ungrab() override { ::ioctl(fd_, EVIOCGRAB, 0); }

  int read(std::vector<input_event>& out) override {
    input_event buffer[64];
    bool any = false;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return any ? 0 : EAGAIN;
        return errno;
      }
      if (n == 0) return ENODEV;
      out.insert(out.end(), buffer, buffer + n / sizeof(input_event));
      any = true;
    }
  }

  std::bitset<KEY_CNT> keysDown() override {
    std::bitset<KEY_CNT> down;
    readBits(
        fd_, [](std::size_t len) { return EVIOCGKEY(len); }, down);
    return down;
  }

  void write(const input_event& event) override {
    input_event e = event;
    [[maybe_unused]] auto n = ::write(fd_, &e, sizeof e);
  }

 private:
  int fd_;
  DeviceCaps caps_;
};

class LinuxVirtualDevice final : public VirtualDevice {
 public:
  explicit LinuxVirtualDevice(int fd) : fd_(fd) {}
  ~LinuxVirtualDevice() override {
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }

  int write(std::span<const input_event> events) override {
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size_bytes();
    while (left > 0) {
      ssize_t n = ::write(fd_, bytes, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  int feedbackFd() const override { return fd_; }

  int readFeedback(std::vector<input_event>& out) override {
    input_event e;
    while (::read(fd_, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) out.push_back(e);
    return 0;
  }

 private:
  int fd_;
};

template <std::size_t N>
bool setBits(int fd, unsigned long request, const std::bitset<N>& bits) {
  for (std::size_t i = 0; i < N; ++i) {
    if (bits[i] && ::ioctl(fd, request, static_cast<int>(i)) < 0) return false;
  }
  return true;
}

// A hexadecimal id file of sysfs ("046d\n").
std::optional<std::uint16_t> readHexId(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class LinuxEvdevIo final : public EvdevIo {
 public:
  LinuxEvdevIo(std::string uinputPath, std::string sysfsRoot)
      : uinputPath_(std::move(uinputPath)), sysfsRoot_(std::move(sysfsRoot)) {}

  std::optional<DeviceIds> peekIds(const std::string& path) override {
    const auto ids = std::filesystem::path(sysfsRoot_) / "class" / "input" / std::filesystem::path(path).filename() /
                     "device" / "id";
    auto vendor = readHexId(ids / "vendor");
    auto product = readHexId(ids / "product");
    if (!vendor || !product) return std::nullopt;
    return DeviceIds{*vendor, *product};
  }

  std::unique_ptr<EvdevDevice> open(const std::string& path, int& error) override {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // no LED feedback then
    }
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    // Only event devices answer EVIOCGVERSION.
    int version = 0;
    if (::ioctl(fd, EVIOCGVERSION, &version) < 0) {
      error = ENOTTY;
      ::close(fd);
      return nullptr;
    }
    error = 0;
    return std::make_unique<LinuxEvdevDevice>(fd);
  }

  std::unique_ptr<VirtualDevice> createVirtual(const DeviceCaps& caps, int& error) override {
    int fd = ::open(uinputPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    auto fail = [&] {
      error = errno ? errno : EIO;
      ::close(fd);
      return nullptr;
    };
    if (!setBits(fd, UI_SET_EVBIT, caps.ev) || !setBits(fd, UI_SET_KEYBIT, caps.key) ||
        !setBits(fd, UI_SET_RELBIT, caps.rel) || !setBits(fd, UI_SET_ABSBIT, caps.abs) ||
        !setBits(fd, UI_SET_MSCBIT, caps.msc) || !setBits(fd, UI_SET_LEDBIT, caps.led) ||
        !setBits(fd, UI_SET_PROPBIT, caps.prop)) {
      return fail();
    }
    if (!caps.phys.empty() && ::ioctl(fd, UI_SET_PHYS, caps.phys.c_str()) < 0) return fail();
    uinput_setup setup{};
    setup.id = caps.id;
    std::strncpy(setup.name, caps.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0) return fail();
    for (const auto& [code, info] : caps.absInfo) {
      uinput_abs_setup abs{};
      abs.code = static_cast<std::uint16_t>(code);
      abs.absinfo = info;
      if (::ioctl(fd, UI_ABS_SETUP, &abs) < 0) return fail();
    }
    if (::ioctl(fd, UI_DEV_CREATE) < 0) return fail();
    error = 0;
    return std::make_unique<LinuxVirtualDevice>(fd);
  }

  int probeVirtual() override {
    int fd = ::open(uinputPath_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

 private:
  std::string uinputPath_;
  std::string sysfsRoot_;
};

}  // namespace

std::unique_ptr<EvdevIo> makeLinuxEvdevIo(const std::string& uinputPath, const std::string& sysfsRoot) {
  return std::make_unique<LinuxEvdevIo>(uinputPath, sysfsRoot);
}

}  // namespace input
