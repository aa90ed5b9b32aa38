/*
 * Tests the in-process ScriptedEventTap, the uinput and recording key synthesizers, and the
 * automatic choice of input backend. The scripted tap is driven directly with push() and play(),
 * which hand back the filter's verdicts. UinputKeySynthesizer writes through a FakeEvdevIo, whose
 * cloned device keeps its capabilities and every event written. The backend-choice tests steer
 * resolveBackend through the process environment (WAYLAND_DISPLAY, XDG_SESSION_TYPE, DISPLAY) and
 * through paths of event nodes and uinput. Because that environment is shared by the whole
 * process, each of those tests clears or restores it when it ends.
 */
#include "fake_evdev.h"
#include "input/key_synthesizer.h"
#include "input/scripted_tap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace input {
namespace {

TEST(ScriptedEventTap, InstallsOnceAndHandsBackTheFilterVerdicts) {
  ScriptedEventTap tap;
  // Before start(), push() returns no verdict at all, which is distinct from a pass.
  EXPECT_EQ(tap.push(ScriptedEventTap::keyDown(kVK_F19)), std::nullopt);  // not started

  std::vector<KeyEvent> seen;
  auto filter = [&](const KeyEvent& e) {
    seen.push_back(e);
    return e.keyCode == kVK_F19 ? FilterResult::swallow : FilterResult::pass;
  };
  EXPECT_TRUE(tap.start(filter));
  EXPECT_TRUE(tap.start(filter));  // an activation after the first: nothing more is installed
  EXPECT_EQ(tap.installCount(), 1);

  // play() pushes each event in order and returns one verdict per event. The F19 repeat and key up
  // are swallowed like the first press, and only F17 passes.
  auto verdicts = tap.play({ScriptedEventTap::keyDown(kVK_F19), ScriptedEventTap::keyDown(kVK_F19, true),
                            ScriptedEventTap::keyUp(kVK_F19), ScriptedEventTap::keyDown(kVK_F17)});
  EXPECT_EQ(verdicts, (std::vector<FilterResult>{FilterResult::swallow, FilterResult::swallow, FilterResult::swallow,
                                                 FilterResult::pass}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[1].isRepeat);
  EXPECT_EQ(seen[2].type, KeyEventType::keyUp);
  EXPECT_EQ(seen[0].nativeCode, KEY_F19);

  tap.stop();
  // After stop(), push() again returns no verdict and the filter is not called.
  EXPECT_EQ(tap.push(ScriptedEventTap::keyDown(kVK_F19)), std::nullopt);
  EXPECT_EQ(seen.size(), 4u);
}

TEST(ScriptedEventTap, UntrustedTapSeesNothing) {
  // An untrusted tap refuses to start. Its push() answers pass without calling the filter, so
  // unlike a tap that was never started it still gives a verdict.
  ScriptedEventTap tap(false);
  int calls = 0;
  EXPECT_FALSE(tap.start([&](const KeyEvent&) {
    ++calls;
    return FilterResult::swallow;
  }));
  EXPECT_EQ(tap.push(ScriptedEventTap::keyDown(kVK_F18)), FilterResult::pass);
  EXPECT_EQ(calls, 0);
}

TEST(UinputKeySynthesizer, PostsModifiersAroundOnePressReleasePair) {
  auto io = std::make_shared<testing::FakeEvdevIo>();
  UinputKeySynthesizer synth(io);
  ASSERT_TRUE(synth.isAvailable());
  // Creating the synthesizer clones exactly one virtual device.
  ASSERT_EQ(io->clones.size(), 1u);
  const auto& caps = io->clones[0]->caps;
  EXPECT_EQ(caps.phys.rfind(kOwnDevicePhysPrefix, 0), 0u);  // never grabbed by our own tap
  EXPECT_TRUE(caps.key[KEY_V] && caps.key[KEY_C] && caps.key[KEY_LEFTCTRL]);

  ASSERT_TRUE(synth.post(kPasteChord));
  ASSERT_TRUE(synth.post({kVK_ANSI_C, kModifierControl | kModifierShift}));
  std::vector<std::pair<int, int>> keys;  // code, value of every key event, each followed by a report
  const auto& written = io->clones[0]->written;
  // Each key event is written together with its own sync report, so the written events are read in
  // pairs: key, then report.
  for (std::size_t i = 0; i < written.size(); i += 2) {
    ASSERT_EQ(written[i].type, EV_KEY);
    ASSERT_EQ(written[i + 1].type, EV_SYN);
    keys.emplace_back(written[i].code, written[i].value);
  }
  // Modifiers go down in the order control then shift, before the key. After the key's press and
  // release, they come up in reverse order.
  EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{KEY_LEFTCTRL, 1},
                                                    {KEY_V, 1},
                                                    {KEY_V, 0},
                                                    {KEY_LEFTCTRL, 0},
                                                    {KEY_LEFTCTRL, 1},
                                                    {KEY_LEFTSHIFT, 1},
                                                    {KEY_C, 1},
                                                    {KEY_C, 0},
                                                    {KEY_LEFTSHIFT, 0},
                                                    {KEY_LEFTCTRL, 0}}));
  // A chord whose key has no mapping is refused.
  EXPECT_FALSE(synth.post({kUnknownKeyCode, kModifierControl}));
}

TEST(UinputKeySynthesizer, WithoutUinputNothingIsPosted) {
  auto io = std::make_shared<testing::FakeEvdevIo>();
  // Creating the virtual device fails with EACCES. The synthesizer is then unavailable, and every
  // post fails.
  io->virtualError = EACCES;
  UinputKeySynthesizer synth(io);
  EXPECT_FALSE(synth.isAvailable());
  EXPECT_FALSE(synth.post(kPasteChord));
}

TEST(RecordingKeySynthesizer, RecordsOrFails) {
  RecordingKeySynthesizer synth;
  EXPECT_TRUE(synth.post(kCopyChord));
  synth.setFailing(true);
  // A failing post is not recorded, so posted() holds only the copy chord.
  EXPECT_FALSE(synth.post(kPasteChord));
  EXPECT_EQ(synth.posted(), std::vector<KeyChord>{kCopyChord});
}

}  // namespace
}  // namespace input

TEST(BackendChoice, AutomaticNeverTakesX11InAWaylandSession) {
  // No readable event devices here: automatic falls back to a display, unless the session is
  // Wayland, whose X11 display is XWayland.
  input::EventTapOptions options;
  // This directory does not exist, so no event node can be read.
  options.inputDirectory = ::testing::TempDir() + "/no-input-devices";
  options.display = ":99";
  struct Case {
    const char* waylandDisplay;
    const char* sessionType;
    input::BackendKind expected;
  };
  for (const Case& c :
       {Case{nullptr, "x11", input::BackendKind::x11}, Case{"wayland-0", nullptr, input::BackendKind::evdev},
        Case{nullptr, "wayland", input::BackendKind::evdev}}) {
    // resolveBackend reads these variables from the process environment, so each case sets or
    // clears both of them.
    if (c.waylandDisplay) setenv("WAYLAND_DISPLAY", c.waylandDisplay, 1);
    else unsetenv("WAYLAND_DISPLAY");
    if (c.sessionType) setenv("XDG_SESSION_TYPE", c.sessionType, 1);
    else unsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(input::resolveBackend(input::BackendKind::automatic, options), c.expected);
    EXPECT_EQ(input::resolveBackend(input::BackendKind::x11, options), input::BackendKind::x11);  // asked for by name
  }
  // Clears the variables so the tests that follow start without a session type.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
}

// In an X11 session automatic takes the devices when any event node opens (not only the first in
// directory order) and uinput is writable; a Wayland session, or one without a display, always
// takes the devices. Nodes that cannot be opened are dangling links (root, too, cannot open them).
TEST(BackendChoice, AutomaticDecidesFromTheSessionAndFromAnyNodeThatOpens) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the XXXXXX in place, so it is given the string's own writable buffer.
  std::string base = ::testing::TempDir() + "/backend-choice-XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const std::string closedDir = base + "/closed", openDir = base + "/open", uinput = base + "/uinput";
  for (const auto& dir : {closedDir, openDir}) {
    fs::create_directories(dir);
    // The link targets do not exist, so every node is a dangling link that fails to open.
    for (const char* name : {"event0", "event1", "event2", "event3", "event4", "event5"})
      fs::create_symlink(base + "/missing-" + name, dir + "/" + name);
  }
  // In the open folder, event3 alone is replaced by a regular file. Only a node past the first in
  // directory order can open.
  fs::remove(openDir + "/event3");
  std::ofstream(openDir + "/event3").put('\n');
  // A plain file stands at the uinput path, so that path is writable.
  std::ofstream(uinput).put('\n');

  // Copied into a string, because later setenv/unsetenv calls may invalidate the pointer getenv
  // returned.
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string display = savedDisplay ? savedDisplay : "";
  struct Case {
    const char* session;  // "x11", "wayland" or "none"
    std::string inputDirectory;
    std::string uinputPath;
    input::BackendKind expected;
  } cases[] = {
      {"x11", openDir, uinput, input::BackendKind::evdev},
      {"x11", closedDir, uinput, input::BackendKind::x11},
      {"x11", openDir, base + "/no-uinput", input::BackendKind::x11},
      {"wayland", closedDir, uinput, input::BackendKind::evdev},
      {"none", closedDir, uinput, input::BackendKind::evdev},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.session) + " " + c.inputDirectory + " " + c.uinputPath);
    const std::string session = c.session;
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
    // The "none" case reports a "tty" session and sets no DISPLAY.
    setenv("XDG_SESSION_TYPE", session == "none" ? "tty" : c.session, 1);
    if (session == "wayland") setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    if (session != "none") setenv("DISPLAY", ":99", 1);
    input::EventTapOptions options;
    options.inputDirectory = c.inputDirectory;
    options.uinputPath = c.uinputPath;
    EXPECT_EQ(input::resolveBackend(input::BackendKind::automatic, options), c.expected);
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  // Restores DISPLAY to what it was before the test.
  if (savedDisplay) setenv("DISPLAY", display.c_str(), 1);
  else unsetenv("DISPLAY");
  fs::remove_all(base);
}
