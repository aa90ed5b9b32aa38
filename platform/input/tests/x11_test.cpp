// The X11 backend and the XTest synthesizer against a real X server.
#include "x11_fixture.h"

namespace input {
namespace {

TEST_F(X11Test, MouseKeysReachTheTapAndNotTheFocusedClient) {
  Client client(server_.name());
  ASSERT_TRUE(client.ok());
  TapLog log;
  X11EventTap tap(server_.name());
  ASSERT_TRUE(tap.start(log.filter()));
  EXPECT_TRUE(tap.isTrusted());
  EXPECT_TRUE(tap.detectableAutoRepeat());
  EXPECT_TRUE(tap.start(log.filter()));  // installed once

  // Hold F19 long enough for the server's own auto-repeat (made quick here) to fire.
  XkbSetAutoRepeatRate(sender_, XkbUseCoreKbd, 20, 20);
  XKeyboardControl control;
  control.key = 197;
  control.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(sender_, KBKey | KBAutoRepeatMode, &control);
  send(197, true);
  XSync(sender_, False);
  ASSERT_TRUE(log.waitFor(3));
  send(197, false);
  send(195, true);  // F17: not ours
  send(195, false);
  XSync(sender_, False);

  auto keys = client.keysUntil([](const XKeyEvent& k) { return k.type == KeyRelease && k.keycode == 195; });
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].keycode, 195u);
  EXPECT_EQ(keys[0].type, KeyPress);
  ASSERT_TRUE(log.waitUntil([&] { return log.keys.back().type == KeyEventType::keyUp; }));
  std::size_t seen;
  {
    std::lock_guard lock(log.mutex);
    seen = log.keys.size();
    ASSERT_GE(seen, 3u);
    EXPECT_EQ(log.keys.front(), (KeyEvent{KeyEventType::keyDown, kVK_F19, false, 189}));
    for (std::size_t i = 1; i + 1 < seen; ++i) {
      EXPECT_EQ(log.keys[i], (KeyEvent{KeyEventType::keyDown, kVK_F19, true, 189})) << i;
    }
    EXPECT_EQ(log.keys.back(), (KeyEvent{KeyEventType::keyUp, kVK_F19, false, 189}));
  }

  // A key the filter lets pass is handed on to the focused window.
  send(198, true);
  send(198, false);
  XSync(sender_, False);
  keys = client.keysUntil([](const XKeyEvent& k) { return k.type == KeyRelease; });
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].keycode, 198u);
  EXPECT_TRUE(keys[0].send_event);
  ASSERT_TRUE(log.waitFor(seen + 2));
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.keys.size(), seen + 2);
  EXPECT_EQ(log.keys[seen].keyCode, kVK_F20);
}

TEST_F(X11Test, SecondTapCannotGrabAndIsNotTrusted) {
  TapLog first, second;
  X11EventTap tap(server_.name());
  ASSERT_TRUE(tap.start(first.filter()));
  X11EventTap other(server_.name());
  EXPECT_FALSE(other.start(second.filter()));
  EXPECT_FALSE(other.isTrusted());
  EXPECT_TRUE(other.isRunning());
  other.stop();
  EXPECT_TRUE(tap.isTrusted());
}

// Another X client holds F19 (a grab made first): the tap takes F18 and F20, says it is not
// trusted, and names F19 as held elsewhere. A tap that could not grab for its own reasons names
// none.
TEST_F(X11Test, AKeyAnotherClientGrabbedIsNamedAsHeldElsewhere) {
  Display* other = XOpenDisplay(server_.name().c_str());
  ASSERT_TRUE(other);
  XGrabKey(other, kX11MouseKeycodes[1], AnyModifier, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  TapLog log;
  X11EventTap tap(server_.name());
  EXPECT_FALSE(tap.start(log.filter()));
  EXPECT_FALSE(tap.isTrusted());
  EXPECT_EQ(tap.keysHeldElsewhere(), std::vector<std::uint16_t>{kVK_F19});
  tap.stop();
  XUngrabKey(other, kX11MouseKeycodes[1], AnyModifier, DefaultRootWindow(other));
  XSync(other, False);
  XCloseDisplay(other);
  // Released: every key is taken, none is held elsewhere.
  X11EventTap again(server_.name());
  EXPECT_TRUE(again.start(log.filter()));
  EXPECT_TRUE(again.keysHeldElsewhere().empty());
}

TEST_F(X11Test, NoDisplayMeansNoTap) {
  X11EventTap tap(":99999");
  TapLog log;
  EXPECT_FALSE(tap.start(log.filter()));
  EXPECT_FALSE(tap.isRunning());
}

TEST_F(X11Test, XTestSynthesizerPostsCtrlVToTheFocusedClient) {
  Client client(server_.name());
  ASSERT_TRUE(client.ok());
  XTestKeySynthesizer synth(server_.name());
  ASSERT_TRUE(synth.isAvailable());
  ASSERT_TRUE(synth.post(kPasteChord));
  KeyCode control = XKeysymToKeycode(client.display(), XK_Control_L);
  auto keys = client.keysUntil([&](const XKeyEvent& k) { return k.type == KeyRelease && k.keycode == control; });
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].keycode, control);
  EXPECT_EQ(keys[1].type, KeyPress);
  EXPECT_EQ(keys[1].keycode, static_cast<unsigned>(KEY_V + kX11KeycodeOffset));
  EXPECT_TRUE(keys[1].state & ControlMask);
  EXPECT_EQ(keys[2].type, KeyRelease);
  EXPECT_EQ(keys[2].keycode, keys[1].keycode);
}

// While a taken key is held the tap's grab is active and a posted chord would reach the tap,
// not the focused client: the synthesizer tells so from the server's key state, the F18 pressed
// and released inside a held F19 included.
TEST_F(X11Test, SynthesizerTellsWhileATakenKeyIsHeld) {
  TapLog log;
  X11EventTap tap(server_.name());
  ASSERT_TRUE(tap.start(log.filter()));
  XTestKeySynthesizer synth(server_.name());
  ASSERT_TRUE(synth.isAvailable());
  EXPECT_FALSE(synth.takenKeyHeld());
  struct Step {
    unsigned keycode;
    bool down;
    bool held;  // a taken key is held after the step
  };
  const Step steps[] = {{197, true, true},  {196, true, true},   {196, false, true}, {197, false, false},
                        {195, true, false}, {195, false, false}, {198, true, true},  {198, false, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.keycode) + (step.down ? " down" : " up"));
    send(step.keycode, step.down);
    XSync(sender_, False);
    EXPECT_EQ(synth.takenKeyHeld(), step.held);
  }
  // The tap saw every press and release of its keys.
  ASSERT_TRUE(log.waitFor(6));
}

}  // namespace
}  // namespace input
