/*
 * Exercises the evdev decoding layer without any device: decodeEvdevEvents takes the events of one
 * read together with a DecoderState and a filter callback, and returns the events left for the
 * desktop. Events are handled in frames ended by SYN_REPORT. A frame that has no report yet stays
 * in the state until a later call completes it. Each keyboard key event reaches the filter as a
 * KeyEvent, and a swallowed one is removed from its frame. After SYN_DROPPED the state waits for
 * resyncKeys, which compares the device's held keys with the keys it has seen and reports the
 * difference. The keycode tables are checked at the end.
 */
#include "fake_evdev.h"
#include "input/evdev_tap.h"

#include <gtest/gtest.h>

namespace input {
namespace {

using testing::ev;
using testing::syn;

// A filter like the application's: swallow the three mouse keys, pass everything else.
struct Filter {
  // Records every KeyEvent in call order, passed ones included, so the tests can count what
  // reached the filter.
  std::vector<KeyEvent> seen;
  KeyCallback callback() {
    return [this](const KeyEvent& e) {
      seen.push_back(e);
      // The choice rests on the virtual keyCode and never on linuxCode, so a Linux key whose
      // number matches a virtual F-key code is still passed.
      bool mouseKey = e.keyCode == kVK_F18 || e.keyCode == kVK_F19 || e.keyCode == kVK_F20;
      return mouseKey ? FilterResult::swallow : FilterResult::pass;
    };
  }
};

// Only type, code and value are compared, so the events' time fields play no part.
bool sameEvents(const std::vector<input_event>& a, const std::vector<input_event>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].code != b[i].code || a[i].value != b[i].value) return false;
  }
  return true;
}

TEST(EvdevDecode, MouseKeysAreMappedReportedAndSwallowed) {
  struct Case {
    std::uint16_t linuxCode;
    std::int32_t value;
    KeyEvent expected;
  };
  const Case cases[] = {
      {KEY_F18, 1, {KeyEventType::keyDown, 79, false, KEY_F18}},
      {KEY_F19, 1, {KeyEventType::keyDown, 80, false, KEY_F19}},
      {KEY_F20, 1, {KeyEventType::keyDown, 90, false, KEY_F20}},
      {KEY_F19, 2, {KeyEventType::keyDown, 80, true, KEY_F19}},
      {KEY_F18, 0, {KeyEventType::keyUp, 79, false, KEY_F18}},
      {KEY_F20, 0, {KeyEventType::keyUp, 90, false, KEY_F20}},
  };
  for (const auto& c : cases) {
    // The code times ten plus the value labels each case's failures.
    SCOPED_TRACE(c.linuxCode * 10 + c.value);
    // Fresh state per case, so nothing is held from an earlier case: the F18 release with value 0
    // is still reported as keyUp with no press before it.
    DecoderState state;
    Filter filter;
    // A scan-code event comes before the key in the same frame, as a keyboard sends it.
    std::vector<input_event> in = {ev(EV_MSC, MSC_SCAN, 0x7006d), ev(EV_KEY, c.linuxCode, c.value), syn()};
    auto out = decodeEvdevEvents(in, state, filter.callback());
    // ASSERT rather than EXPECT, so seen[0] is never read from an empty vector.
    ASSERT_EQ(filter.seen.size(), 1u);
    EXPECT_EQ(filter.seen[0], c.expected);
    // Nothing is left of the frame but its scan code: the whole frame goes.
    EXPECT_TRUE(out.empty());
  }
}

TEST(EvdevDecode, OtherKeysButtonsAndMotionPassUnchanged) {
  DecoderState state;
  Filter filter;
  std::vector<input_event> in = {
      // KEY_KP1 is Linux code 79, the number the desktop gives F18: it must not be taken for it.
      ev(EV_MSC, MSC_SCAN, 0x70059),
      ev(EV_KEY, KEY_KP1, 1),
      syn(),
      ev(EV_KEY, KEY_A, 1),
      syn(),
      ev(EV_KEY, KEY_A, 2),
      syn(),
      ev(EV_KEY, KEY_F17, 1),
      syn(),
      ev(EV_KEY, BTN_LEFT, 1),
      ev(EV_REL, REL_X, 5),
      ev(EV_REL, REL_Y, -3),
      syn(),
  };
  auto out = decodeEvdevEvents(in, state, filter.callback());
  // Everything passes, so the output must equal the input event for event, scan code and the
  // button-and-motion frame included.
  EXPECT_TRUE(sameEvents(out, in));
  // Buttons are no key events: only the four keyboard key events reach the filter.
  ASSERT_EQ(filter.seen.size(), 4u);
  EXPECT_EQ(filter.seen[0], (KeyEvent{KeyEventType::keyDown, 0x53, false, KEY_KP1}));
  // KEY_A has the expected virtual code 0x00, which is not one of the three codes the filter
  // swallows.
  EXPECT_EQ(filter.seen[1], (KeyEvent{KeyEventType::keyDown, 0x00, false, KEY_A}));
  // Autorepeat (value 2) is still a keyDown, marked by the repeat flag.
  EXPECT_EQ(filter.seen[2], (KeyEvent{KeyEventType::keyDown, 0x00, true, KEY_A}));
  EXPECT_EQ(filter.seen[3], (KeyEvent{KeyEventType::keyDown, kVK_F17, false, KEY_F17}));
}

TEST(EvdevDecode, SwallowedKeyLeavesTheRestOfItsFrame) {
  DecoderState state;
  Filter filter;
  // Only the key event is dropped; the motion and the report of the same frame still reach the
  // desktop.
  std::vector<input_event> in = {ev(EV_KEY, KEY_F19, 1), ev(EV_REL, REL_X, 2), syn()};
  auto out = decodeEvdevEvents(in, state, filter.callback());
  EXPECT_TRUE(sameEvents(out, {ev(EV_REL, REL_X, 2), syn()}));
}

TEST(EvdevDecode, FrameSplitAcrossReadsWaitsForItsReport) {
  DecoderState state;
  Filter filter;
  // This read has no SYN_REPORT, so the frame stays in state: nothing is returned and the filter
  // is not called until the report arrives.
  std::vector<input_event> first = {ev(EV_KEY, KEY_B, 1)};
  EXPECT_TRUE(decodeEvdevEvents(first, state, filter.callback()).empty());
  EXPECT_TRUE(filter.seen.empty());
  std::vector<input_event> second = {syn()};
  auto out = decodeEvdevEvents(second, state, filter.callback());
  EXPECT_TRUE(sameEvents(out, {ev(EV_KEY, KEY_B, 1), syn()}));
  EXPECT_EQ(filter.seen.size(), 1u);
}

TEST(EvdevDecode, DroppedEventsAreSkippedAndTheKeyStateResynced) {
  DecoderState state;
  Filter filter;
  // The partial frame before SYN_DROPPED and everything after it up to the next report are
  // discarded, so the filter saw only the F19 press.
  std::vector<input_event> in = {
      ev(EV_KEY, KEY_F19, 1),
      syn(),                 // F19 held
      ev(EV_KEY, KEY_A, 1),  // partial frame lost with the drop
      ev(EV_SYN, SYN_DROPPED, 0),
      ev(EV_KEY, KEY_F19, 0),
      syn(),  // rest of the lost stretch
  };
  auto out = decodeEvdevEvents(in, state, filter.callback());
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(filter.seen.size(), 1u);
  EXPECT_EQ(state.sync, DecoderState::Sync::resyncDue);

  // The device now says: F19 released, A held.
  std::bitset<KEY_CNT> down;
  down.set(KEY_A);
  // The device bitset shows A down and F19 up, so A is reported as a keyDown and F19 as a keyUp.
  // Only the passed A is written out, with its own report.
  out = resyncKeys(down, state, filter.callback());
  EXPECT_EQ(state.sync, DecoderState::Sync::inStep);
  ASSERT_EQ(filter.seen.size(), 3u);
  EXPECT_EQ(filter.seen[1], (KeyEvent{KeyEventType::keyDown, 0x00, false, KEY_A}));
  EXPECT_EQ(filter.seen[2], (KeyEvent{KeyEventType::keyUp, kVK_F19, false, KEY_F19}));
  EXPECT_TRUE(sameEvents(out, {ev(EV_KEY, KEY_A, 1), syn()}));
}

TEST(Keycodes, VirtualAndLinuxCodesRoundTrip) {
  EXPECT_EQ(virtualKeyFromLinux(KEY_F18), 79);
  EXPECT_EQ(virtualKeyFromLinux(KEY_F19), 80);
  EXPECT_EQ(virtualKeyFromLinux(KEY_F20), 90);
  EXPECT_EQ(virtualKeyFromLinux(KEY_V), kVK_ANSI_V);
  EXPECT_EQ(virtualKeyFromLinux(KEY_PROG1), kUnknownKeyCode);
  // A zero from linuxKeyFromVirtual means the virtual code has no Linux key and is skipped; every
  // mapped code must map back to the same virtual code.
  for (std::uint16_t vk = 0; vk < 128; ++vk) {
    if (std::uint16_t code = linuxKeyFromVirtual(vk)) {
      EXPECT_EQ(virtualKeyFromLinux(code), vk);
    }
  }
  // Buttons are not keyboard keys, which is why BTN_LEFT in the second test never reached the
  // filter.
  EXPECT_FALSE(isKeyboardKey(BTN_LEFT));
  EXPECT_TRUE(isKeyboardKey(KEY_F20));
}

}  // namespace
}  // namespace input
