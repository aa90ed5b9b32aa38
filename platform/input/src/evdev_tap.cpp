#include "input/evdev_tap.h"

#include <poll.h>
#include <linux/uinput.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace input {

struct EvdevEventTap::Device {
  std::string path;
  std::unique_ptr<EvdevDevice> device;
  std::unique_ptr<VirtualDevice> clone;
  bool grabbed = false;
  // The mouse: grabbed as soon as its keys are up. Any other device is only read, its events
  // reaching the desktop directly, until it sends one of the mouse keys.
  bool mouse = false;
  DecoderState state;
};

namespace {

constexpr const char* kClonePhys = "norvo-clone";
constexpr int kPollRetryDelayMs = 1000;  // after a failed wait, before the devices are taken again

bool isEventNode(const std::string& name) { return name.rfind("event", 0) == 0; }

bool isMouseKey(std::uint16_t keyCode) { return keyCode == kVK_F18 || keyCode == kVK_F19 || keyCode == kVK_F20; }

bool sameDevice(const input_id& a, const input_id& b) {
  return a.bustype == b.bustype && a.vendor == b.vendor && a.product == b.product && a.version == b.version;
}

void drain(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

}  // namespace

EvdevEventTap::EvdevEventTap(std::shared_ptr<EvdevIo> io, std::string inputDirectory, std::vector<DeviceIds> mouseIds)
    : io_(std::move(io)), directory_(std::move(inputDirectory)), mouseIds_(std::move(mouseIds)) {}

EvdevEventTap::~EvdevEventTap() { stop(); }

void EvdevEventTap::setDevicesChangedHandler(std::function<void()> handler) {
  std::lock_guard lock(startMutex_);
  if (!running_) devicesChanged_ = std::move(handler);
}

bool EvdevEventTap::start(KeyCallback callback) {
  std::lock_guard lock(startMutex_);
  if (running_) return trusted_.load();  // installed once; a second start changes nothing
  callback_ = std::move(callback);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd_ >= 0 && ::inotify_add_watch(inotifyFd_, directory_.c_str(),
                                             IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    ::close(inotifyFd_);
    inotifyFd_ = -1;
  }
  virtualError_ = io_->probeVirtual();
  scanDirectory();
  updateTrust();
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return trusted_.load();
}

void EvdevEventTap::stop() {
  std::lock_guard lock(startMutex_);
  if (!running_) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  for (auto& d : devices_) {
    if (d->grabbed) d->device->ungrab();
  }
  devices_.clear();
  failures_.clear();
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  ::close(wakeFd_);
  inotifyFd_ = wakeFd_ = -1;
  callback_ = nullptr;
  running_ = false;
  trusted_ = false;
  std::lock_guard published(publishedMutex_);
  published_.clear();
  lastKeyDevice_.reset();
}

bool EvdevEventTap::isRunning() const {
  std::lock_guard lock(startMutex_);
  return running_;
}

bool EvdevEventTap::isTrusted() const { return trusted_.load(); }

std::vector<GrabbedDevice> EvdevEventTap::grabbedDevices() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

std::optional<GrabbedDevice> EvdevEventTap::lastKeyDevice() const {
  std::lock_guard lock(publishedMutex_);
  return lastKeyDevice_;
}

void EvdevEventTap::scanDirectory() {
  std::error_code ec;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    if (isEventNode(entry.path().filename().string())) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) consider(path);
}

void EvdevEventTap::consider(const std::string& path) {
  if (!isEventNode(std::filesystem::path(path).filename().string())) return;
  for (auto& d : devices_) {
    if (d->path == path) {
      if (d->mouse && !d->grabbed) tryGrab(*d);
      return;
    }
  }
  auto setFailure = [&](int error) {
    std::erase_if(failures_, [&](const auto& f) { return f.first == path; });
    if (error != 0) failures_.emplace_back(path, error);
  };
  if (!mouseIds_.empty()) {
    // With the mouse's ids known, another device is not even opened (nor is it a failure when it
    // may not be: access may have been given to the mouse alone).
    if (auto ids = io_->peekIds(path); ids && !listed(*ids)) {
      setFailure(0);
      return;
    }
  }
  int error = 0;
  auto device = io_->open(path, error);
  if (!device) {
    // A node that vanished again is no failure; one we may not open is.
    setFailure(error == ENOENT || error == ENODEV || error == ENXIO ? 0 : error);
    return;
  }
  setFailure(0);
  const DeviceCaps& caps = device->caps();
  if (caps.phys.rfind(kOwnDevicePhysPrefix, 0) == 0 || !caps.reportsMouseKeys()) return;
  if (!mouseIds_.empty() && !listed(DeviceIds{caps.id.vendor, caps.id.product})) return;
  if (virtualError_ != 0) return;  // without a clone, grabbing would take the device's other keys away
  auto d = std::make_unique<Device>();
  d->path = path;
  d->device = std::move(device);
  d->mouse = isMouse(d->device->caps());
  if (d->mouse) tryGrab(*d);
  devices_.push_back(std::move(d));
}

bool EvdevEventTap::listed(const DeviceIds& ids) const {
  return std::find(mouseIds_.begin(), mouseIds_.end(), ids) != mouseIds_.end();
}

bool EvdevEventTap::isMouse(const DeviceCaps& caps) const {
  if (!mouseIds_.empty()) return listed(DeviceIds{caps.id.vendor, caps.id.product});
  return std::any_of(mice_.begin(), mice_.end(),
                     [&](const auto& mouse) { return sameDevice(mouse.first, caps.id) && mouse.second == caps.name; });
}

void EvdevEventTap::tryGrab(Device& d) {
  // Grabbing while a key is held would leave that key pressed for everybody else (its release
  // would come to us only): wait until the device is idle.
  if (d.device->keysDown().any()) return;
  auto setFailure = [&](int error) {
    std::erase_if(failures_, [&](const auto& f) { return f.first == d.path; });
    if (error != 0) failures_.emplace_back(d.path, error);
  };
  DeviceCaps cloneCaps = d.device->caps();
  cloneCaps.name = ("Norvo clone of " + cloneCaps.name).substr(0, UINPUT_MAX_NAME_SIZE - 1);
  cloneCaps.phys = kClonePhys;
  cloneCaps.ev.reset(EV_REP);  // the device's own repeats are passed on; no second repeat
  int error = 0;
  auto clone = io_->createVirtual(cloneCaps, error);
  if (!clone) {
    setFailure(error ? error : EIO);
    return;
  }
  // Events read so far went to the desktop as well: they must not be sent a second time, but a
  // mouse key among them still reaches the filter.
  std::vector<input_event> stale;
  while (d.device->read(stale) == 0) {
    decode(d, stale);
    stale.clear();
  }
  error = d.device->grab();
  if (error != 0) {
    setFailure(error);
    return;
  }
  setFailure(0);
  if (d.device->keysDown().any()) {
    // A key went down before the grab took hold: the desktop has it, so its release must reach
    // the desktop as well. The device is taken when it is idle again.
    d.device->ungrab();
    return;
  }
  d.clone = std::move(clone);
  d.grabbed = true;
  d.state = DecoderState{};
}

void EvdevEventTap::forget(const std::string& path) {
  std::erase_if(failures_, [&](const auto& f) { return f.first == path; });
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->path == path; });
  if (it == devices_.end()) return;
  Device& d = **it;
  {
    // Its event node may soon belong to another device.
    std::lock_guard lock(publishedMutex_);
    if (lastKeyDevice_ && lastKeyDevice_->path == path) lastKeyDevice_.reset();
  }
  if (d.grabbed) d.device->ungrab();
  // Keys held when the device went away will never be released by it: release them here, so a
  // session that a held mouse key started comes to its end.
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    const auto linuxCode = static_cast<std::uint16_t>(code);
    if (!d.state.keyDown[code] || !isKeyboardKey(linuxCode)) continue;
    const KeyEvent up{KeyEventType::keyUp, virtualKeyFromLinux(linuxCode), false, linuxCode};
    if (callback_ && (d.grabbed || isMouseKey(up.keyCode))) callback_(up);
  }
  devices_.erase(it);
}

void EvdevEventTap::serviceDevice(Device& d) {
  std::vector<input_event> events;
  int error = d.device->read(events);
  if (error != 0 && error != EAGAIN) {
    forget(d.path);  // unplugged; the node's return brings it back through the directory watch
    return;
  }
  auto out = decode(d, events);
  if (!d.grabbed) {
    // Not ours (yet): the desktop has these events already. The mouse is taken once it is idle.
    if (d.mouse) tryGrab(d);
    return;
  }
  if (!out.empty()) d.clone->write(out);
}

// Runs a device's events through the filter and returns what is to be re-emitted. A grabbed
// device's keys all go through the filter. Of a device that is only read, the desktop has every
// event already: the mouse keys alone reach the filter (so that the first press still starts its
// function) and make the device the mouse.
std::vector<input_event> EvdevEventTap::decode(Device& d, std::span<const input_event> events) {
  KeyCallback onKey = [this, &d](const KeyEvent& e) {
    if (isMouseKey(e.keyCode)) {
      const DeviceCaps& caps = d.device->caps();
      if (!d.mouse) {
        d.mouse = true;
        mice_.emplace_back(caps.id, caps.name);
      }
      std::lock_guard lock(publishedMutex_);
      if (!lastKeyDevice_ || lastKeyDevice_->path != d.path) lastKeyDevice_ = GrabbedDevice{d.path, caps.name, caps.id};
    } else if (!d.grabbed) {
      return FilterResult::pass;
    }
    const FilterResult result = callback_(e);
    return d.grabbed ? result : FilterResult::pass;
  };
  auto out = decodeEvdevEvents(events, d.state, onKey);
  if (d.state.sync == DecoderState::Sync::resyncDue) {
    auto resynced = resyncKeys(d.device->keysDown(), d.state, onKey);
    out.insert(out.end(), resynced.begin(), resynced.end());
  }
  return out;
}

bool EvdevEventTap::updateTrust() {
  // A device that could not be opened may be the mouse, unless the mouse is open: a device that has
  // sent one of its keys, or a listed one (the user may have given access to the mouse alone). A
  // keyboard that merely declares F18-F20 excuses nothing: the mouse may be the node refused. A
  // device open but not taken always counts.
  const bool mouseOpen = std::any_of(devices_.begin(), devices_.end(), [](const auto& d) { return d->mouse; });
  auto excused = [&](const auto& failure) {
    return mouseOpen &&
           std::none_of(devices_.begin(), devices_.end(), [&](const auto& d) { return d->path == failure.first; });
  };
  bool trusted = inotifyFd_ >= 0 && virtualError_ == 0 && pollError_ == 0 &&
                 std::all_of(failures_.begin(), failures_.end(), excused);
  std::vector<GrabbedDevice> grabbed;
  for (const auto& d : devices_) {
    if (!d->grabbed) continue;
    const DeviceCaps& caps = d->device->caps();
    grabbed.push_back(GrabbedDevice{d->path, caps.name, caps.id});
  }
  bool changed = trusted != trusted_.load();
  {
    std::lock_guard lock(publishedMutex_);
    auto key = [](const GrabbedDevice& g) { return g.path; };
    changed = changed || grabbed.size() != published_.size() ||
              !std::equal(grabbed.begin(), grabbed.end(), published_.begin(),
                          [&](const auto& a, const auto& b) { return key(a) == key(b); });
    published_ = std::move(grabbed);
  }
  trusted_ = trusted;
  return changed;
}

// The wait for the devices failed: nothing may stay grabbed while nobody reads the devices (their
// keys would be dead for the whole desktop). Every device is let go as on its loss (held keys are
// released), the tap reports untrusted, and after a pause the devices are taken again from the
// directory, as when they come back.
bool EvdevEventTap::releaseAfterPollFailure(int error) {
  std::vector<std::string> paths;
  for (const auto& d : devices_) paths.push_back(d->path);
  for (const auto& path : paths) forget(path);
  pollError_ = error;
  if (updateTrust() && devicesChanged_) devicesChanged_();
  pollfd wake{wakeFd_, POLLIN, 0};
  int ready = io_->poll(&wake, 1, kPollRetryDelayMs);
  if (ready < 0 && errno != EINTR) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollRetryDelayMs));
    ready = ::poll(&wake, 1, 0);
  }
  if (ready > 0 && wake.revents) {
    drain(wakeFd_);
    return true;
  }
  pollError_ = 0;
  scanDirectory();
  return false;
}

void EvdevEventTap::run() {
  std::vector<pollfd> fds;
  std::vector<std::pair<Device*, bool>> owners;  // device per poll entry; true for its clone
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  for (;;) {
    fds.clear();
    owners.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({inotifyFd_, POLLIN, 0});
    for (auto& d : devices_) {
      fds.push_back({d->device->fd(), POLLIN, 0});
      owners.emplace_back(d.get(), false);
      if (d->clone && d->clone->feedbackFd() >= 0) {
        fds.push_back({d->clone->feedbackFd(), POLLIN, 0});
        owners.emplace_back(d.get(), true);
      }
    }
    if (io_->poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      if (releaseAfterPollFailure(errno)) return;
      if (updateTrust() && devicesChanged_) devicesChanged_();
      continue;
    }
    if (fds[0].revents) {
      drain(wakeFd_);
      return;
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n;
      while ((n = ::read(inotifyFd_, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          p += sizeof(inotify_event) + ev->len;
          if (ev->len == 0) continue;
          std::string path = directory_ + "/" + ev->name;
          if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
            forget(path);
          } else {
            consider(path);
          }
        }
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Device* d = owners[i - 2].first;
      bool alive = std::any_of(devices_.begin(), devices_.end(), [&](const auto& p) { return p.get() == d; });
      if (!alive) continue;
      if (owners[i - 2].second) {
        std::vector<input_event> feedback;
        d->clone->readFeedback(feedback);
        for (const auto& e : feedback) {
          if (e.type == EV_LED) d->device->write(e);
        }
      } else {
        serviceDevice(*d);
      }
    }
    if (updateTrust() && devicesChanged_) devicesChanged_();
  }
}

}  // namespace input
