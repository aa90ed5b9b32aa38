// In-memory event devices and uinput for the evdev backend's tests. Every device has an eventfd,
// so the tap's poll loop works on it as on a real device node.
#pragma once

#include "input/evdev_tap.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace input::testing {

// The event is value-initialised, so its time fields are zero.
inline input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}
// Ends a frame, as the decoder expects.
inline input_event syn() { return ev(EV_SYN, SYN_REPORT, 0); }

// One device as the test sees it. It is shared through shared_ptr between the test and every
// FakeDevice opened on it, and all its fields are guarded by FakeEvdevIo::mutex. efd is signalled
// whenever events are queued or the device goes away, so the tap's poll wakes for it.
struct FakeDeviceState {
  DeviceCaps caps;
  int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::deque<input_event> queue;
  // Set by unplug; from then on read returns ENODEV even while events are still queued.
  bool gone = false;
  bool grabbed = false;
  // Counts successful grabs only. A nonzero grabError makes grab return it and leaves grabbed and
  // grabs unchanged.
  int grabs = 0;
  int grabError = 0;
  int pollError = 0;  // the next wait that includes this device fails with it (once)
  // What keysDown reports. key() keeps it in step with the events it queues; push() leaves it
  // alone.
  std::bitset<KEY_CNT> down;
  // Events the tap writes back to the device, such as LED changes.
  std::vector<input_event> ledWrites;
  ~FakeDeviceState() { ::close(efd); }
};

// A clone made by createVirtual. It stays in FakeEvdevIo::clones after FakeClone is destroyed,
// with destroyed set. A test that adds to feedback must signal efd itself.
struct FakeCloneState {
  DeviceCaps caps;
  int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::vector<input_event> written;
  std::deque<input_event> feedback;
  bool destroyed = false;
  ~FakeCloneState() { ::close(efd); }
};

// Adds one to the eventfd counter, which makes it readable for poll; the write's result is
// ignored.
inline void signal(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}
// The first read takes the whole counter back to zero; because the fd is non-blocking, the next
// read fails and ends the loop.
inline void drainFd(int fd) {
  std::uint64_t v;
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

// A single mutex guards the fake state of every device and clone, and changed is notified on each
// change so that waitUntil re-checks its predicate. The tests' own callbacks lock the same mutex.
class FakeEvdevIo final : public EvdevIo {
 public:
  // ---- set-up and inspection by the test ----
  std::shared_ptr<FakeDeviceState> addDevice(const std::string& path, DeviceCaps caps) {
    std::lock_guard lock(mutex);
    auto state = std::make_shared<FakeDeviceState>();
    state->caps = std::move(caps);
    // Replaces any earlier state at this path; a FakeDevice already open on the old state keeps
    // it.
    devices[path] = state;
    return state;
  }
  void setOpenError(const std::string& path, int error) {
    std::lock_guard lock(mutex);
    // Zero turns the error off again, because open only fails on a nonzero entry.
    openErrors[path] = error;
  }
  void push(const std::shared_ptr<FakeDeviceState>& device, std::vector<input_event> events) {
    std::lock_guard lock(mutex);
    // Leaves down untouched, so a test can make the queued events and the reported key state
    // disagree.
    device->queue.insert(device->queue.end(), events.begin(), events.end());
    signal(device->efd);
  }
  // A key going down (1), repeating (2) or up (0), as the device's key state and its events show it.
  void key(const std::shared_ptr<FakeDeviceState>& device, std::uint16_t code, std::int32_t value) {
    std::lock_guard lock(mutex);
    // A repeat (2) leaves the held state as it is; each call queues one key event and its
    // SYN_REPORT.
    if (value != 2) device->down.set(code, value == 1);
    device->queue.insert(device->queue.end(), {ev(EV_KEY, code, value), syn()});
    signal(device->efd);
  }
  void unplug(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = devices.find(path);
    // An unknown path is ignored.
    if (it == devices.end()) return;
    it->second->gone = true;
    signal(it->second->efd);
    // After erasing, open gives ENOENT and peekIds gives nullopt, while an open FakeDevice still
    // holds the state and sees gone.
    devices.erase(it);
  }
  template <class Pred>
  bool waitUntil(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    // The predicate runs under the mutex; the result is false when the timeout passes first.
    return changed.wait_for(lock, timeout, [&] { return pred(); });
  }
  void notify() { changed.notify_all(); }

  // ---- EvdevIo ----
  std::unique_ptr<EvdevDevice> open(const std::string& path, int& error) override;
  std::unique_ptr<VirtualDevice> createVirtual(const DeviceCaps& caps, int& error) override;
  int probeVirtual() override {
    std::lock_guard lock(mutex);
    return virtualError;
  }
  // Reads the ids from caps without counting an open, so a tap can match ids while opens stays at
  // the number of real opens.
  std::optional<DeviceIds> peekIds(const std::string& path) override {
    std::lock_guard lock(mutex);
    auto it = devices.find(path);
    if (it == devices.end()) return std::nullopt;
    return DeviceIds{it->second->caps.id.vendor, it->second->caps.id.product};
  }
  // A pending pollError fails only a wait that includes that device's eventfd, and it is cleared
  // as it is used, so it fails exactly once. Otherwise the mutex is released before the real poll,
  // so the test can push events while the tap waits.
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    {
      std::lock_guard lock(mutex);
      for (auto& [path, state] : devices) {
        if (!state->pollError) continue;
        for (nfds_t i = 0; i < count; ++i) {
          if (fds[i].fd != state->efd) continue;
          errno = state->pollError;
          state->pollError = 0;
          notify();
          return -1;
        }
      }
    }
    return ::poll(fds, count, timeoutMs);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<FakeDeviceState>> devices;
  std::map<std::string, int> openErrors;
  std::vector<std::shared_ptr<FakeCloneState>> clones;
  int virtualError = 0;
  int opens = 0;
};

class FakeDevice final : public EvdevDevice {
 public:
  FakeDevice(FakeEvdevIo& io, std::shared_ptr<FakeDeviceState> state) : io_(io), state_(std::move(state)) {}
  int fd() const override { return state_->efd; }
  const DeviceCaps& caps() const override { return state_->caps; }
  int grab() override {
    std::lock_guard lock(io_.mutex);
    if (state_->grabError) return state_->grabError;
    state_->grabbed = true;
    ++state_->grabs;
    io_.notify();
    return 0;
  }
  void ungrab() override {
    std::lock_guard lock(io_.mutex);
    state_->grabbed = false;
    io_.notify();
  }
  // Draining first keeps poll from reporting the device ready again for events already taken.
  // Events are appended to out, and errors are returned as codes: ENODEV for a gone device, EAGAIN
  // for an empty queue.
  int read(std::vector<input_event>& out) override {
    std::lock_guard lock(io_.mutex);
    drainFd(state_->efd);
    if (state_->gone) return ENODEV;
    if (state_->queue.empty()) return EAGAIN;
    out.insert(out.end(), state_->queue.begin(), state_->queue.end());
    state_->queue.clear();
    return 0;
  }
  std::bitset<KEY_CNT> keysDown() override {
    std::lock_guard lock(io_.mutex);
    return state_->down;
  }
  void write(const input_event& e) override {
    std::lock_guard lock(io_.mutex);
    state_->ledWrites.push_back(e);
    io_.notify();
  }

 private:
  FakeEvdevIo& io_;
  std::shared_ptr<FakeDeviceState> state_;
};

class FakeClone final : public VirtualDevice {
 public:
  FakeClone(FakeEvdevIo& io, std::shared_ptr<FakeCloneState> state) : io_(io), state_(std::move(state)) {}
  ~FakeClone() override {
    std::lock_guard lock(io_.mutex);
    state_->destroyed = true;
    io_.notify();
  }
  // Records the events and always reports success.
  int write(std::span<const input_event> events) override {
    std::lock_guard lock(io_.mutex);
    state_->written.insert(state_->written.end(), events.begin(), events.end());
    io_.notify();
    return 0;
  }
  int feedbackFd() const override { return state_->efd; }
  // Returns 0 even when nothing was queued.
  int readFeedback(std::vector<input_event>& out) override {
    std::lock_guard lock(io_.mutex);
    drainFd(state_->efd);
    out.insert(out.end(), state_->feedback.begin(), state_->feedback.end());
    state_->feedback.clear();
    return 0;
  }

 private:
  FakeEvdevIo& io_;
  std::shared_ptr<FakeCloneState> state_;
};

inline std::unique_ptr<EvdevDevice> FakeEvdevIo::open(const std::string& path, int& error) {
  std::lock_guard lock(mutex);
  ++opens;
  // An open error is checked before the device is looked up, and every attempt counts in opens,
  // failed ones included.
  if (auto it = openErrors.find(path); it != openErrors.end() && it->second) {
    error = it->second;
    return nullptr;
  }
  auto it = devices.find(path);
  if (it == devices.end()) {
    error = ENOENT;
    return nullptr;
  }
  error = 0;
  return std::make_unique<FakeDevice>(*this, it->second);
}

inline std::unique_ptr<VirtualDevice> FakeEvdevIo::createVirtual(const DeviceCaps& caps, int& error) {
  std::lock_guard lock(mutex);
  // When virtualError is set, nothing is added to clones.
  if (virtualError) {
    error = virtualError;
    return nullptr;
  }
  auto state = std::make_shared<FakeCloneState>();
  state->caps = caps;
  clones.push_back(state);
  notify();
  error = 0;
  return std::make_unique<FakeClone>(*this, state);
}

// Capabilities of typical devices.
inline constexpr DeviceIds kVoiceMouseIds{0x1234, 0x5678};

// Carries kVoiceMouseIds, so a tap given those ids takes this device at once; it also declares
// autorepeat, LEDs and ordinary keys next to F18-F20.
inline DeviceCaps voiceMouseKeys() {
  DeviceCaps caps;
  caps.name = "Voice Mouse Keyboard";
  caps.phys = "usb-0000:00:14.0-2/input1";
  caps.id = {BUS_USB, kVoiceMouseIds.vendor, kVoiceMouseIds.product, 0x0111};
  caps.ev.set(EV_SYN).set(EV_KEY).set(EV_MSC).set(EV_REP).set(EV_LED);
  caps.msc.set(MSC_SCAN);
  caps.led.set(LED_CAPSL);
  for (int code : {KEY_A, KEY_B, KEY_KP1, KEY_KP2, KEY_F17, KEY_F18, KEY_F19, KEY_F20}) caps.key.set(code);
  return caps;
}

// A full keyboard that declares F13-F24 as most USB keyboards do, without ever sending them.
inline DeviceCaps keyboardWithFKeys() {
  DeviceCaps caps;
  caps.name = "USB Keyboard";
  caps.phys = "usb-0000:00:14.0-1/input0";
  caps.id = {BUS_USB, 0x04d9, 0x1503, 0x0110};
  caps.ev.set(EV_SYN).set(EV_KEY).set(EV_MSC).set(EV_REP).set(EV_LED);
  caps.msc.set(MSC_SCAN);
  caps.led.set(LED_CAPSL).set(LED_NUML);
  // Both ranges are only declared; the device sends a key only when a test queues it.
  for (int code = KEY_ESC; code <= KEY_KPDOT; ++code) caps.key.set(code);
  for (int code = KEY_F13; code <= KEY_F24; ++code) caps.key.set(code);
  return caps;
}

// The voice mouse's key interface with F18, F19 and F20 only.
inline DeviceCaps mouseKeysOnly() {
  // Keeps the voice mouse's ids and phys but takes a name of its own; its only keys are F18, F19
  // and F20.
  DeviceCaps caps = voiceMouseKeys();
  caps.name = "Voice Mouse Keys";
  caps.ev.reset(EV_MSC).reset(EV_LED);
  caps.msc.reset();
  caps.led.reset();
  caps.key.reset();
  for (int code : {KEY_F18, KEY_F19, KEY_F20}) caps.key.set(code);
  return caps;
}

// Sets no ids and declares none of F18-F20, only buttons and relative motion.
inline DeviceCaps plainMouse() {
  DeviceCaps caps;
  caps.name = "Plain Mouse";
  caps.phys = "usb-0000:00:14.0-3/input0";
  caps.ev.set(EV_SYN).set(EV_KEY).set(EV_REL);
  caps.key.set(BTN_LEFT).set(BTN_RIGHT);
  caps.rel.set(REL_X).set(REL_Y);
  return caps;
}

}  // namespace input::testing
