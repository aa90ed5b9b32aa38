// The evdev tap against in-memory devices in a temporary device directory (the directory and its
// inotify watch are real).
#include "fake_evdev.h"
#include "input/evdev_tap.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace input {
namespace {

namespace fs = std::filesystem;
using testing::ev;
using testing::FakeEvdevIo;
using testing::syn;

class EvdevTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testsupport::temporaryPattern("norvo-evdev-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    io_ = std::make_shared<FakeEvdevIo>();
  }
  void TearDown() override {
    tap_.reset();
    fs::remove_all(dir_);
  }

  std::string node(const std::string& name) { return dir_ + "/" + name; }
  void touch(const std::string& path) { std::ofstream(path).put('\n'); }

  std::shared_ptr<testing::FakeDeviceState> plugIn(const std::string& name, DeviceCaps caps) {
    auto state = io_->addDevice(node(name), std::move(caps));
    touch(node(name));
    return state;
  }

  KeyCallback recorder() {
    return [this](const KeyEvent& e) {
      std::lock_guard lock(io_->mutex);
      keys_.push_back(e);
      io_->notify();
      return (e.keyCode == kVK_F18 || e.keyCode == kVK_F19 || e.keyCode == kVK_F20) ? FilterResult::swallow
                                                                                    : FilterResult::pass;
    };
  }

  // By default the voice mouse's ids are the configured ones.
  void makeTap(std::vector<DeviceIds> mouseIds = {testing::kVoiceMouseIds}) {
    tap_ = std::make_unique<EvdevEventTap>(io_, dir_, std::move(mouseIds));
    tap_->setDevicesChangedHandler([this] {
      std::lock_guard lock(io_->mutex);
      ++changes_;
      io_->notify();
    });
  }

  std::string dir_;
  std::shared_ptr<FakeEvdevIo> io_;
  std::unique_ptr<EvdevEventTap> tap_;
  std::vector<KeyEvent> keys_;  // guarded by io_->mutex
  int changes_ = 0;             // guarded by io_->mutex
};

TEST_F(EvdevTapTest, GrabsOnlyTheDeviceWithTheMouseKeysAndPassesTheRestThroughItsClone) {
  auto mouseKeys = plugIn("event3", testing::voiceMouseKeys());
  auto mouse = plugIn("event4", testing::plainMouse());
  DeviceCaps ours = testing::voiceMouseKeys();
  ours.phys = "norvo-clone";  // a clone this process made earlier
  auto clone = plugIn("event9", ours);
  makeTap();

  ASSERT_TRUE(tap_->start(recorder()));
  EXPECT_TRUE(tap_->isTrusted());
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_TRUE(mouseKeys->grabbed);
    EXPECT_FALSE(mouse->grabbed);
    EXPECT_FALSE(clone->grabbed);
    ASSERT_EQ(io_->clones.size(), 1u);
    EXPECT_EQ(io_->clones[0]->caps.phys.rfind(kOwnDevicePhysPrefix, 0), 0u);
    EXPECT_FALSE(io_->clones[0]->caps.ev[EV_REP]);
    EXPECT_TRUE(io_->clones[0]->caps.key[KEY_A]);
  }
  auto grabbed = tap_->grabbedDevices();
  ASSERT_EQ(grabbed.size(), 1u);
  EXPECT_EQ(grabbed[0].path, node("event3"));

  io_->push(mouseKeys, {ev(EV_MSC, MSC_SCAN, 1), ev(EV_KEY, KEY_F19, 1), syn(), ev(EV_KEY, KEY_F19, 2), syn(),
                        ev(EV_KEY, KEY_A, 1), syn(), ev(EV_KEY, KEY_F19, 0), syn(), ev(EV_KEY, KEY_A, 0), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 5 && io_->clones[0]->written.size() >= 4; }));
  std::lock_guard lock(io_->mutex);
  EXPECT_EQ(keys_[0], (KeyEvent{KeyEventType::keyDown, kVK_F19, false, KEY_F19}));
  EXPECT_EQ(keys_[1], (KeyEvent{KeyEventType::keyDown, kVK_F19, true, KEY_F19}));
  EXPECT_EQ(keys_[3], (KeyEvent{KeyEventType::keyUp, kVK_F19, false, KEY_F19}));
  // Only the key A reached the desktop, through the clone.
  const auto& written = io_->clones[0]->written;
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].code, KEY_A);
  EXPECT_EQ(written[0].value, 1);
  EXPECT_EQ(written[2].code, KEY_A);
  EXPECT_EQ(written[2].value, 0);
}

TEST_F(EvdevTapTest, StartingTwiceInstallsOnce) {
  auto mouseKeys = plugIn("event3", testing::voiceMouseKeys());
  makeTap();
  int secondCalls = 0;
  ASSERT_TRUE(tap_->start(recorder()));
  EXPECT_TRUE(tap_->start([&](const KeyEvent&) {
    ++secondCalls;
    return FilterResult::pass;
  }));
  io_->push(mouseKeys, {ev(EV_KEY, KEY_F18, 1), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 1; }));
  std::lock_guard lock(io_->mutex);
  EXPECT_EQ(mouseKeys->grabs, 1);
  EXPECT_EQ(io_->clones.size(), 1u);
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(EvdevTapTest, LostDeviceReleasesHeldKeysAndIsGrabbedAgainWhenItReturns) {
  auto mouseKeys = plugIn("event3", testing::voiceMouseKeys());
  makeTap();
  ASSERT_TRUE(tap_->start(recorder()));
  io_->push(mouseKeys, {ev(EV_KEY, KEY_F19, 1), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 1; }));

  io_->unplug(node("event3"));
  fs::remove(node("event3"));
  // The held key is released, so a session that it started can end.
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 2 && io_->clones[0]->destroyed; }));
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 1; }));
  EXPECT_TRUE(tap_->grabbedDevices().empty());
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_EQ(keys_[1], (KeyEvent{KeyEventType::keyUp, kVK_F19, false, KEY_F19}));
  }

  auto replugged = plugIn("event5", testing::voiceMouseKeys());
  ASSERT_TRUE(io_->waitUntil([&] { return replugged->grabbed && io_->clones.size() == 2; }));
  io_->push(replugged, {ev(EV_KEY, KEY_F20, 1), syn(), ev(EV_KEY, KEY_F20, 0), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 4; }));
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 2; }));
  auto grabbed = tap_->grabbedDevices();
  ASSERT_EQ(grabbed.size(), 1u);
  EXPECT_EQ(grabbed[0].path, node("event5"));
  EXPECT_TRUE(tap_->isTrusted());
}

// The wait for the devices fails (not by a signal): nothing may stay grabbed while nobody reads
// the devices. The grab is released with the keys held, the tap reports untrusted, and it takes
// the device again afterwards.
TEST_F(EvdevTapTest, AFailedWaitReleasesTheGrabReportsUntrustedAndTakesTheDeviceAgain) {
  auto mouseKeys = plugIn("event3", testing::voiceMouseKeys());
  tap_ = std::make_unique<EvdevEventTap>(io_, dir_, std::vector{testing::kVoiceMouseIds});
  struct Seen {
    bool trusted;
    bool grabbed;
  };
  auto seenAtChanges = std::make_shared<std::vector<Seen>>();  // guarded by io_->mutex
  auto& seen = *seenAtChanges;
  tap_->setDevicesChangedHandler([this, seenAtChanges, mouseKeys] {
    std::lock_guard lock(io_->mutex);
    seenAtChanges->push_back({tap_->isTrusted(), mouseKeys->grabbed});
    io_->notify();
  });
  ASSERT_TRUE(tap_->start(recorder()));
  io_->push(mouseKeys, {ev(EV_KEY, KEY_F19, 1), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 1; }));

  {
    // The tap's next wait fails, whether it is waiting now (woken by the device) or not yet.
    std::lock_guard lock(io_->mutex);
    mouseKeys->pollError = ENOMEM;
    testing::signal(mouseKeys->efd);
  }
  ASSERT_TRUE(io_->waitUntil([&] { return !seen.empty() && !seen.back().trusted; }));
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_FALSE(seen.back().grabbed);
    EXPECT_TRUE(io_->clones[0]->destroyed);
    ASSERT_EQ(keys_.size(), 2u);
    EXPECT_EQ(keys_[1], (KeyEvent{KeyEventType::keyUp, kVK_F19, false, KEY_F19}));
  }

  ASSERT_TRUE(io_->waitUntil([&] { return mouseKeys->grabs == 2 && !seen.empty() && seen.back().trusted; }));
  EXPECT_TRUE(tap_->isTrusted());
  ASSERT_EQ(tap_->grabbedDevices().size(), 1u);
  io_->push(mouseKeys, {ev(EV_KEY, KEY_F20, 1), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 3; }));
  tap_.reset();
  std::lock_guard lock(io_->mutex);
  EXPECT_FALSE(mouseKeys->grabbed);
}

// Without the mouse's ids, devices that declare F18-F20 are only read; the one that sends one of
// them becomes the mouse: its first press reaches the filter (and the desktop), and it is grabbed
// once its keys are up, for the rest of the run. A keyboard that only declares them stays untouched.
TEST_F(EvdevTapTest, WithoutIdsTakesOnlyTheDeviceThatSendsTheMouseKeys) {
  auto keyboard = plugIn("event2", testing::keyboardWithFKeys());
  auto mouseKeys = plugIn("event3", testing::mouseKeysOnly());
  makeTap({});
  ASSERT_TRUE(tap_->start(recorder()));
  EXPECT_TRUE(tap_->isTrusted());
  EXPECT_TRUE(tap_->grabbedDevices().empty());
  EXPECT_EQ(tap_->lastKeyDevice(), std::nullopt);

  // Typing, even F13, is the desktop's alone: nothing reaches the filter.
  for (int code : {KEY_A, KEY_F13}) {
    io_->key(keyboard, code, 1);
    io_->key(keyboard, code, 0);
  }
  // The first press of the mouse: reported while held, the device is taken after its release.
  io_->key(mouseKeys, KEY_F19, 1);
  io_->key(mouseKeys, KEY_F19, 2);
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 2; }));
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_FALSE(mouseKeys->grabbed);
    EXPECT_EQ(keys_[0], (KeyEvent{KeyEventType::keyDown, kVK_F19, false, KEY_F19}));
    EXPECT_EQ(keys_[1], (KeyEvent{KeyEventType::keyDown, kVK_F19, true, KEY_F19}));
  }
  EXPECT_EQ(tap_->lastKeyDevice()->path, node("event3"));
  io_->key(mouseKeys, KEY_F19, 0);
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 3 && mouseKeys->grabbed; }));
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 1; }));
  ASSERT_EQ(tap_->grabbedDevices().size(), 1u);
  EXPECT_EQ(tap_->grabbedDevices()[0].path, node("event3"));

  // From the second press on the keys are swallowed: nothing reaches the clone.
  io_->key(mouseKeys, KEY_F20, 1);
  io_->key(mouseKeys, KEY_F20, 0);
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 5; }));
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_EQ(keys_[4], (KeyEvent{KeyEventType::keyUp, kVK_F20, false, KEY_F20}));
    ASSERT_EQ(io_->clones.size(), 1u);
    EXPECT_EQ(io_->clones[0]->caps.name, "Norvo clone of Voice Mouse Keys");
    EXPECT_TRUE(io_->clones[0]->written.empty());
    EXPECT_FALSE(keyboard->grabbed);
    EXPECT_EQ(keyboard->grabs, 0);
  }

  // Unplugged and back (on another node): it is the mouse at once.
  io_->unplug(node("event3"));
  fs::remove(node("event3"));
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 2; }));
  EXPECT_EQ(tap_->lastKeyDevice(), std::nullopt);
  auto replugged = plugIn("event5", testing::mouseKeysOnly());
  ASSERT_TRUE(io_->waitUntil([&] { return replugged->grabbed; }));
  tap_->stop();
  std::lock_guard lock(io_->mutex);
  EXPECT_EQ(keyboard->grabs, 0);
  EXPECT_EQ(keys_.size(), 5u);
}

// Without ids, a node that cannot be opened may be the mouse: it is excused only while a device that
// has sent one of the mouse keys is open. A keyboard that merely declares F13-F24 excuses nothing.
TEST_F(EvdevTapTest, WithoutIdsARefusedNodeIsExcusedOnlyWhileTheMouseIsOpen) {
  auto keyboard = plugIn("event2", testing::keyboardWithFKeys());
  io_->setOpenError(node("event4"), EACCES);
  touch(node("event4"));
  makeTap({});
  EXPECT_FALSE(tap_->start(recorder()));
  EXPECT_FALSE(tap_->isTrusted());

  // Another device with the keys, open but silent, is no mouse yet either.
  auto mouseKeys = plugIn("event3", testing::mouseKeysOnly());
  io_->key(keyboard, KEY_F13, 1);
  io_->key(keyboard, KEY_F13, 0);
  ASSERT_TRUE(io_->waitUntil([&] { return io_->opens >= 3 && keyboard->queue.empty(); }));
  EXPECT_FALSE(tap_->isTrusted());

  // Its first press makes it the mouse: the refused node is not the mouse.
  io_->key(mouseKeys, KEY_F19, 1);
  io_->key(mouseKeys, KEY_F19, 0);
  ASSERT_TRUE(io_->waitUntil([&] { return mouseKeys->grabbed && changes_ >= 1; }));
  EXPECT_TRUE(tap_->isTrusted());

  // Gone again: the refused node may be the mouse now.
  const int before = changes_;
  io_->unplug(node("event3"));
  fs::remove(node("event3"));
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ > before; }));
  EXPECT_FALSE(tap_->isTrusted());
}

// With the mouse's ids the mouse is grabbed at once, and another device is not even opened: with
// access given to the mouse alone (a udev rule), a refused keyboard is no missing access.
TEST_F(EvdevTapTest, WithIdsTakesTheListedDeviceAtOnceAndLeavesTheRest) {
  auto keyboard = plugIn("event2", testing::keyboardWithFKeys());
  io_->setOpenError(node("event2"), EACCES);
  auto mouseKeys = plugIn("event3", testing::mouseKeysOnly());
  DeviceCaps otherMouse = testing::mouseKeysOnly();  // the same keys, another maker
  otherMouse.id.vendor = 0x4321;
  auto other = plugIn("event4", otherMouse);
  makeTap();
  ASSERT_TRUE(tap_->start(recorder()));
  EXPECT_TRUE(tap_->isTrusted());
  ASSERT_EQ(tap_->grabbedDevices().size(), 1u);
  EXPECT_EQ(tap_->grabbedDevices()[0].path, node("event3"));
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_EQ(io_->opens, 1);
    EXPECT_TRUE(mouseKeys->grabbed);
  }

  // The other device's keys are the desktop's; the mouse's are swallowed from the first press.
  io_->key(other, KEY_F18, 1);
  io_->key(other, KEY_F18, 0);
  io_->key(mouseKeys, KEY_F19, 1);
  io_->key(mouseKeys, KEY_F19, 0);
  ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == 2; }));
  std::lock_guard lock(io_->mutex);
  EXPECT_EQ(keys_[0], (KeyEvent{KeyEventType::keyDown, kVK_F19, false, KEY_F19}));
  EXPECT_FALSE(other->grabbed);
  EXPECT_FALSE(keyboard->grabbed);
  EXPECT_EQ(io_->clones.size(), 1u);
  EXPECT_TRUE(io_->clones[0]->written.empty());
}

// Without ids the mouse is whichever device sent the last mouse key.
TEST_F(EvdevTapTest, RemembersTheDeviceWhoseMouseKeysWereUsed) {
  // A keyboard whose F18 really is pressed becomes a mouse as well; only the keys tell them apart.
  auto keyboard = plugIn("event2", testing::keyboardWithFKeys());
  auto mouseKeys = plugIn("event3", testing::voiceMouseKeys());
  makeTap({});
  ASSERT_TRUE(tap_->start(recorder()));

  auto press = [&](const std::shared_ptr<testing::FakeDeviceState>& device, std::uint16_t code) {
    io_->key(device, code, 1);
    io_->key(device, code, 0);
  };
  auto pressAndWait = [&](const std::shared_ptr<testing::FakeDeviceState>& device, std::uint16_t code,
                          std::size_t keysAfter) {
    press(device, code);
    ASSERT_TRUE(io_->waitUntil([&] { return keys_.size() == keysAfter && device->grabbed; }));
  };
  press(keyboard, KEY_A);  // ordinary keys say nothing about the mouse
  pressAndWait(mouseKeys, KEY_F19, 2);
  auto used = tap_->lastKeyDevice();
  ASSERT_TRUE(used);
  EXPECT_EQ(used->path, node("event3"));
  EXPECT_EQ(used->name, "Voice Mouse Keyboard");
  EXPECT_EQ(used->id.vendor, 0x1234);
  pressAndWait(mouseKeys, KEY_A, 4);  // the mouse's own A goes through the filter, once grabbed
  EXPECT_EQ(tap_->lastKeyDevice()->path, node("event3"));
  pressAndWait(keyboard, KEY_F18, 6);
  EXPECT_EQ(tap_->lastKeyDevice()->path, node("event2"));

  // A device that went away is forgotten: its node may come back as another device.
  pressAndWait(mouseKeys, KEY_F20, 8);
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 2; }));  // both grabs are published
  io_->unplug(node("event3"));
  fs::remove(node("event3"));
  ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 3; }));
  ASSERT_EQ(tap_->grabbedDevices().size(), 1u);
  EXPECT_EQ(tap_->lastKeyDevice(), std::nullopt);

  pressAndWait(keyboard, KEY_F18, 10);
  EXPECT_EQ(tap_->lastKeyDevice()->path, node("event2"));
  tap_->stop();
  EXPECT_EQ(tap_->lastKeyDevice(), std::nullopt);
}

TEST_F(EvdevTapTest, WaitsForHeldKeysBeforeGrabbing) {
  auto keyboard = io_->addDevice(node("event3"), testing::voiceMouseKeys());
  keyboard->down.set(KEY_A);  // the user holds a key while the application starts
  touch(node("event3"));
  makeTap();
  ASSERT_TRUE(tap_->start(recorder()));
  {
    std::lock_guard lock(io_->mutex);
    EXPECT_FALSE(keyboard->grabbed);
    keyboard->down.reset();
  }
  // Its release went to the desktop directly; the next read finds the device idle and grabs it.
  io_->push(keyboard, {ev(EV_KEY, KEY_A, 0), syn()});
  ASSERT_TRUE(io_->waitUntil([&] { return keyboard->grabbed; }));
  std::lock_guard lock(io_->mutex);
  EXPECT_TRUE(keys_.empty());
  EXPECT_TRUE(io_->clones[0]->written.empty());
}

TEST_F(EvdevTapTest, LedStateSetOnTheCloneReachesTheDevice) {
  auto keyboard = plugIn("event3", testing::voiceMouseKeys());
  makeTap();
  ASSERT_TRUE(tap_->start(recorder()));
  {
    std::lock_guard lock(io_->mutex);
    io_->clones[0]->feedback.push_back(ev(EV_LED, LED_CAPSL, 1));
    testing::signal(io_->clones[0]->efd);
  }
  ASSERT_TRUE(io_->waitUntil([&] { return keyboard->ledWrites.size() == 1; }));
}

TEST_F(EvdevTapTest, UntrustedWithoutPermissionOrWithoutUinput) {
  {
    io_->setOpenError(node("event1"), EACCES);
    touch(node("event1"));
    makeTap();
    EXPECT_FALSE(tap_->start(recorder()));
    EXPECT_FALSE(tap_->isTrusted());
    EXPECT_TRUE(tap_->isRunning());
    // Permission granted later (udev changes the node's mode): the watch sees it.
    io_->setOpenError(node("event1"), 0);
    auto state = io_->addDevice(node("event1"), testing::voiceMouseKeys());
    fs::permissions(node("event1"), fs::perms::owner_all);
    ASSERT_TRUE(io_->waitUntil([&] { return state->grabbed; }));
    ASSERT_TRUE(io_->waitUntil([&] { return changes_ >= 1; }));
    EXPECT_TRUE(tap_->isTrusted());
    tap_->stop();
    std::lock_guard lock(io_->mutex);
    EXPECT_FALSE(state->grabbed);
  }
  {
    // No uinput: grabbing would take the device's other keys from the desktop, so nothing is grabbed.
    auto keyboard = plugIn("event3", testing::voiceMouseKeys());
    io_->virtualError = EACCES;
    makeTap();
    EXPECT_FALSE(tap_->start(recorder()));
    std::lock_guard lock(io_->mutex);
    EXPECT_FALSE(keyboard->grabbed);
  }
  {
    // Another program holds the grab.
    tap_.reset();
    io_ = std::make_shared<FakeEvdevIo>();
    auto keyboard = io_->addDevice(node("event3"), testing::voiceMouseKeys());
    keyboard->grabError = EBUSY;
    makeTap();
    EXPECT_FALSE(tap_->start(recorder()));
    EXPECT_TRUE(io_->clones.empty() || io_->clones.back()->destroyed);
  }
}

}  // namespace
}  // namespace input

namespace input {
namespace {

// The real device layer where this machine allows it: no event devices or uinput are needed for
// the refusals, which must come back as errors and an untrusted tap, never as a crash or a grab.
TEST(LinuxEvdevIo, RefusesWhatIsNoEventDeviceAndReportsMissingUinput) {
  auto io = makeLinuxEvdevIo("/nonexistent/uinput");
  int error = 0;
  EXPECT_EQ(io->open("/dev/null", error), nullptr);
  EXPECT_EQ(error, ENOTTY);
  EXPECT_EQ(io->open("/nonexistent/event0", error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(io->probeVirtual(), ENOENT);
  EXPECT_EQ(io->createVirtual(testing::voiceMouseKeys(), error), nullptr);
  EXPECT_EQ(error, ENOENT);

  // A device's ids come from sysfs without opening the device.
  testsupport::TempFolder sysfs;
  const fs::path ids = fs::path(sysfs.path()) / "class" / "input" / "event7" / "device" / "id";
  fs::create_directories(ids);
  std::ofstream(ids / "vendor") << "046d\n";
  std::ofstream(ids / "product") << "C52B\n";
  auto withSysfs = makeLinuxEvdevIo("/nonexistent/uinput", sysfs.path());
  EXPECT_EQ(withSysfs->peekIds("/dev/input/event7"), (DeviceIds{0x046d, 0xc52b}));
  EXPECT_EQ(withSysfs->peekIds("/dev/input/event8"), std::nullopt);
  std::ofstream(ids / "product") << "not hex\n";
  EXPECT_EQ(withSysfs->peekIds("/dev/input/event7"), std::nullopt);

  EventTapOptions options;
  options.inputDirectory = "/nonexistent/input";
  options.uinputPath = "/nonexistent/uinput";
  auto tap = makeEventTap(BackendKind::evdev, options);
  EXPECT_FALSE(tap->start([](const KeyEvent&) { return FilterResult::swallow; }));
  EXPECT_TRUE(tap->isRunning());
  tap->stop();
  EXPECT_FALSE(tap->isRunning());
}

}  // namespace
}  // namespace input
