// evdev backend of the event tap: takes the mouse's key device, reports its key events through the
// filter and re-emits everything the filter lets pass through a uinput clone of the device, so the
// rest of the desktop keeps the device's other keys, buttons and motion.
//
// Which device is the mouse: one whose vendor:product is on the configured list is grabbed at
// once. Without a list, every device that declares F18, F19 or F20 is read without a grab (its
// events reach the desktop as usual), and only one that actually sends one of these keys is
// grabbed, once its keys are up, for the rest of the run. A keyboard that merely declares the keys
// (most USB keyboards declare F13-F24) is never grabbed or cloned.
#pragma once

#include "input/event_tap.h"

#include <linux/input.h>
#include <poll.h>

#include <atomic>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace input {

// ---- decoding (pure) ----------------------------------------------------------------------------

// State the decoder carries from one read to the next for one device.
struct DecoderState {
  // Whether the events follow the device's key state:
  //
  //   inStep --SYN_DROPPED--> dropping --SYN_REPORT--> resyncDue --resyncKeys()--> inStep
  //
  // `dropping` discards the rest of the lost stretch, up to and including the next SYN_REPORT;
  // in `resyncDue` events are decoded again but the key state must be read from the device. A
  // SYN_DROPPED in `resyncDue` drops again; resyncKeys() brings any state back to `inStep`.
  enum class Sync { inStep, dropping, resyncDue };

  std::vector<input_event> frame;  // events since the last SYN_REPORT
  Sync sync = Sync::inStep;
  std::bitset<KEY_CNT> keyDown;  // key state as last seen in the device's events
};

// Turns a device's raw events into key events for `onKey` and returns the events to re-emit.
// Events are handled a frame (up to SYN_REPORT) at a time: a frame not yet complete stays in
// `state`. Key events of keyboard keys go through `onKey` (value 1 key down, 2 auto-repeat key
// down, 0 key up; codes in virtual key codes); a swallowed key is left out, and a frame left with
// nothing but scan codes and the report is dropped whole. Buttons, motion and every other event
// pass unchanged. After SYN_DROPPED the rest of the frame is discarded; the device's key state
// must then be brought back with resyncKeys().
std::vector<input_event> decodeEvdevEvents(std::span<const input_event> events, DecoderState& state,
                                           const KeyCallback& onKey);

// After events were dropped: reports every key whose state differs between `state` and the
// device's actual state `down` as a key down or key up, and returns the frame to re-emit.
std::vector<input_event> resyncKeys(const std::bitset<KEY_CNT>& down, DecoderState& state, const KeyCallback& onKey);

// ---- the edge of the machine: event devices and uinput -----------------------------------------

// Capabilities of an event device, enough to make a clone of it.
struct DeviceCaps {
  std::string name;
  std::string phys;
  input_id id{};
  std::bitset<EV_CNT> ev;
  std::bitset<KEY_CNT> key;
  std::bitset<REL_CNT> rel;
  std::bitset<ABS_CNT> abs;
  std::bitset<MSC_CNT> msc;
  std::bitset<LED_CNT> led;
  std::bitset<INPUT_PROP_CNT> prop;
  std::vector<std::pair<int, input_absinfo>> absInfo;

  bool reportsMouseKeys() const { return key[KEY_F18] || key[KEY_F19] || key[KEY_F20]; }
};

// Physical-location tag of the devices this process makes; devices carrying it are never grabbed.
inline constexpr const char* kOwnDevicePhysPrefix = "norvo-";

class EvdevDevice {
 public:
  virtual ~EvdevDevice() = default;
  virtual int fd() const = 0;  // readable when events are waiting
  virtual const DeviceCaps& caps() const = 0;
  virtual int grab() = 0;  // 0 or an errno value
  virtual void ungrab() = 0;
  // Appends what is waiting; returns 0, EAGAIN when nothing was waiting, or an errno value
  // (ENODEV: the device is gone).
  virtual int read(std::vector<input_event>& out) = 0;
  virtual std::bitset<KEY_CNT> keysDown() = 0;
  virtual void write(const input_event& event) = 0;  // LED state back to the device
};

class VirtualDevice {
 public:
  virtual ~VirtualDevice() = default;
  virtual int write(std::span<const input_event> events) = 0;  // 0 or an errno value
  // Readable when the desktop sets state on the device (LEDs); -1 when there is nothing to read.
  virtual int feedbackFd() const = 0;
  virtual int readFeedback(std::vector<input_event>& out) = 0;
};

class EvdevIo {
 public:
  virtual ~EvdevIo() = default;
  virtual std::unique_ptr<EvdevDevice> open(const std::string& path, int& error) = 0;
  // A virtual device with the given capabilities (name and phys as given).
  virtual std::unique_ptr<VirtualDevice> createVirtual(const DeviceCaps& caps, int& error) = 0;
  // 0 when virtual devices can be made, else an errno value.
  virtual int probeVirtual() = 0;
  // The tap thread's wait for its descriptors, as poll(2): the count of ready descriptors, or -1
  // with errno set.
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
  // The ids of the event device at `path` without opening it; none when they cannot be told.
  virtual std::optional<DeviceIds> peekIds(const std::string& path) = 0;
};

// The real thing: ioctls on event devices and on the uinput device at `uinputPath`; a device's ids
// are read from `sysfsRoot`/class/input/<node>/device/id.
std::unique_ptr<EvdevIo> makeLinuxEvdevIo(const std::string& uinputPath = "/dev/uinput",
                                          const std::string& sysfsRoot = "/sys");

// ---- the tap ------------------------------------------------------------------------------------

struct GrabbedDevice {
  std::string path;  // e.g. /dev/input/event5
  std::string name;
  input_id id{};
};

class EvdevEventTap final : public EventTap {
 public:
  // `io` may be shared with a synthesizer; `inputDirectory` is watched for devices coming and
  // going; `mouseIds` lists the mouse's vendor:product pairs (empty: the device whose F18-F20 keys
  // are used). The callback runs on the tap's thread.
  EvdevEventTap(std::shared_ptr<EvdevIo> io, std::string inputDirectory = "/dev/input",
                std::vector<DeviceIds> mouseIds = {});
  ~EvdevEventTap() override;

  bool start(KeyCallback callback) override;
  void stop() override;
  bool isRunning() const override;
  bool isTrusted() const override;

  // The devices grabbed now.
  std::vector<GrabbedDevice> grabbedDevices() const;

  // The device that reported the last F18, F19 or F20 event: the mouse whose keys are used. None
  // before the first such key, after the device went away and after stop(). The mouse's serial
  // number is read through its sysfs node.
  std::optional<GrabbedDevice> lastKeyDevice() const;

  // Called on the tap's thread whenever the grabbed devices or the trust change (a device was
  // plugged in, lost or grabbed late). Set it before start().
  void setDevicesChangedHandler(std::function<void()> handler);

 private:
  struct Device;
  void scanDirectory();
  void consider(const std::string& path);
  void forget(const std::string& path);
  bool listed(const DeviceIds& ids) const;
  bool isMouse(const DeviceCaps& caps) const;
  void tryGrab(Device& device);
  std::vector<input_event> decode(Device& device, std::span<const input_event> events);
  void serviceDevice(Device& device);
  void run();
  bool releaseAfterPollFailure(int error);  // true when stop() was asked meanwhile
  bool updateTrust();                       // true when the grabbed devices or the trust changed

  std::shared_ptr<EvdevIo> io_;
  std::string directory_;
  std::vector<DeviceIds> mouseIds_;
  KeyCallback callback_;
  std::thread thread_;
  int wakeFd_ = -1;
  int inotifyFd_ = -1;
  bool running_ = false;  // guarded by startMutex_
  mutable std::mutex startMutex_;

  // Touched by the tap thread only (and by start() before the thread runs).
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::pair<std::string, int>> failures_;  // devices that could not be opened
  // Devices that sent a mouse key this run (by ids and name): taken at once when they come back.
  std::vector<std::pair<input_id, std::string>> mice_;
  int virtualError_ = 0;
  int pollError_ = 0;  // the wait failed: nothing is held until the devices are taken again

  mutable std::mutex publishedMutex_;
  std::vector<GrabbedDevice> published_;
  std::optional<GrabbedDevice> lastKeyDevice_;
  std::atomic<bool> trusted_{false};
  std::function<void()> devicesChanged_;
};

}  // namespace input
