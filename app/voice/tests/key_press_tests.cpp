// The key press, row by row as its table in HLKeyPress.h shows it.
#include <gtest/gtest.h>

#include "HLKeyPress.h"

namespace {

using key_press::KeyEvent;
using key_press::PressState;
using key_press::State;
using key_press::Step;
using key_press::Text;

// Short names for the three press states, so each row reads as press(held, true, ...).
constexpr auto idle = PressState::idle;
constexpr auto starting = PressState::starting;
constexpr auto held = PressState::held;

// A State in field order: savekey, presskey, then the last key event's type and key code, both
// none by default.
State press(PressState savekey, bool presskey, Text lastType = {}, Text lastKeyCode = {}) {
  return State{savekey, presskey, std::move(lastType), std::move(lastKeyCode)};
}

// A step as one short text: "closePopups", "start:1", "log:key down".
std::string describe(const Step& step) {
  // Each Step kind maps to one fixed word; startSession adds its mode and log adds its text, so
  // each row's expected steps are plain strings.
  switch (step.kind) {
    case Step::Kind::closePopups: return "closePopups";
    case Step::Kind::closeRecordingWindowLater: return "closeRecordingLater";
    case Step::Kind::resetPresskeyLater: return "resetPresskeyLater";
    case Step::Kind::clearTexts: return "clearTexts";
    // The mode is written as its enumerator's integer, which the rows expect as "start:0",
    // "start:1" and "start:2".
    case Step::Kind::startSession: return "start:" + std::to_string(static_cast<int>(step.mode));
    case Step::Kind::stopRecording: return "stopRecording";
    case Step::Kind::log: return "log:" + step.text;
  }
  // Reached only for a kind value outside the listed enumerators.
  return "?";
}

// States are compared as this text: savekey as a number, presskey as 1 or 0, then type/keycode
// with "-" for none. For example, press(idle, false) gives idle's number followed by "0 -/-". A
// mismatch prints both texts.
std::string describe(const State& s) {
  return std::to_string(static_cast<int>(s.savekey)) + (s.presskey ? "1" : "0") + " " + s.lastType.value_or("-") + "/" +
         s.lastKeyCode.value_or("-");
}

using Steps = std::vector<std::string>;
// The steps of a key down that only closes pop-ups and logs, shared by the rows where the press
// changes nothing else.
const Steps kDown = {"closePopups", "log:key down"};

}  // namespace

TEST(KeyPressTest, EachRowOfTheTable) {
  // One case: the state before, the event fed to next, the states expected during and after the
  // steps, and the steps in order.
  struct Row {
    const char* name;
    State before;
    KeyEvent event;
    State during, after;
    Steps steps;
  };
  // Rows are grouped by the state before: held, idle with presskey clear, idle with presskey set,
  // then the repeat filter. In that filter, an event equal to the recorded type and key code
  // yields no steps and no change. The two are compared as exact text, so "080" is not "80". An
  // event of another type ("12") is only recorded.
  const Row rows[] = {
      // held
      {"held, key down: the pop-ups close",
       press(held, true, "10", "80"),
       {"10", "79"},
       press(held, true, "10", "80"),
       press(held, true, "10", "80"),
       kDown},
      {"held, key up of the held key: the recording stops with the last key event forgotten",
       press(held, true, "10", "80"),
       {"11", "80"},
       press(held, true),
       press(idle, true, "11", "80"),
       {"closeRecordingLater", "log:keyup1111-@2", "stopRecording", "log:keyup222-@0"}},
      {"held, key up of another key of the table stops it too",
       press(held, true, "10", "80"),
       {"11", "79"},
       press(held, true),
       press(idle, true, "11", "79"),
       {"closeRecordingLater", "log:keyup1111-@2", "stopRecording", "log:keyup222-@0"}},
      {"held, key up of a key outside the table: idle, nothing stops",
       press(held, true, "10", "12"),
       {"11", "12"},
       press(held, true, "10", "12"),
       press(idle, true, "11", "12"),
       {"closeRecordingLater", "log:keyup1111-@2", "log:keyup222-@0"}},
      {"held, key up without a key code",
       press(held, true, "10", "80"),
       {"11", std::nullopt},
       press(held, true, "10", "80"),
       press(idle, true, "11", std::nullopt),
       {"closeRecordingLater", "log:keyup1111-@2", "log:keyup222-@0"}},
      // idle, presskey clear
      {"idle, F19 down: a dictation starts in \"1\"",
       press(idle, false),
       {"10", "80"},
       press(starting, true),
       press(held, true, "10", "80"),
       {"closePopups", "log:key down", "clearTexts", "start:0"}},
      {"idle, F18 down: a voice translation",
       press(idle, false, "11", "80"),
       {"10", "79"},
       press(starting, true, "11", "80"),
       press(held, true, "10", "79"),
       {"closePopups", "log:key down", "clearTexts", "start:1"}},
      {"idle, F20 down: the voice assistant",
       press(idle, false),
       {"10", "90"},
       press(starting, true),
       press(held, true, "10", "90"),
       {"closePopups", "log:key down", "clearTexts", "start:2"}},
      {"idle, the main keyboard's 1, 2 and 3 are F19, F18 and F20",
       press(idle, false),
       {"10", "19"},
       press(starting, true),
       press(held, true, "10", "19"),
       {"closePopups", "log:key down", "clearTexts", "start:1"}},
      {"idle, a key outside the table is held without a session",
       press(idle, false),
       {"10", "12"},
       press(starting, true),
       press(held, true, "10", "12"),
       {"closePopups", "log:key down", "clearTexts"}},
      {"idle, key up",
       press(idle, false, "10", "12"),
       {"11", "80"},
       press(idle, false, "10", "12"),
       press(idle, false, "10", "12"),
       {"closeRecordingLater", "log:keyup1111-@0"}},
      // idle, presskey set
      {"the press after a session: the pop-ups close, presskey clears later",
       press(idle, true, "11", "80"),
       {"10", "79"},
       press(idle, true, "11", "80"),
       press(idle, true, "11", "80"),
       {"closePopups", "log:key down", "resetPresskeyLater"}},
      {"the press after a session, key up",
       press(idle, true, "11", "80"),
       {"11", "79"},
       press(idle, true, "11", "80"),
       press(idle, true, "11", "80"),
       {"closeRecordingLater", "log:keyup1111-@0"}},
      // the repeat filter and other types
      {"a repeat ends it, held",
       press(held, true, "10", "80"),
       {"10", "80"},
       press(held, true, "10", "80"),
       press(held, true, "10", "80"),
       {}},
      {"a repeat ends it, idle",
       press(idle, false, "11", "80"),
       {"11", "80"},
       press(idle, false, "11", "80"),
       press(idle, false, "11", "80"),
       {}},
      {"a key code of another spelling is no repeat",
       press(held, true, "10", "80"),
       {"10", "080"},
       press(held, true, "10", "80"),
       press(held, true, "10", "80"),
       kDown},
      {"a missing last type matches nothing",
       press(held, true, std::nullopt, "80"),
       {"10", "80"},
       press(held, true, std::nullopt, "80"),
       press(held, true, std::nullopt, "80"),
       kDown},
      {"another type is only recorded",
       press(held, true, "10", "80"),
       {"12", "80"},
       press(held, true, "10", "80"),
       press(held, true, "12", "80"),
       {}},
  };
  // SCOPED_TRACE labels each failure with the row's name. during, after and the step list are
  // checked separately, so one row can report several mismatches.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto t = key_press::next(row.before, row.event);
    EXPECT_EQ(describe(t.during), describe(row.during));
    EXPECT_EQ(describe(t.after), describe(row.after));
    Steps steps;
    for (const auto& step : t.steps) steps.push_back(describe(step));
    EXPECT_EQ(steps, row.steps);
  }
}

// initialized clears presskey of an idle press and keeps its last key event; it leaves a held
// press as it is.
TEST(KeyPressTest, InitializingReadiesAnIdlePressAndLeavesAHeldOne) {
  const struct {
    State before, after;
  } rows[] = {
      {press(idle, true, "11", "80"), press(idle, false, "11", "80")},
      {press(idle, false), press(idle, false)},
      {press(held, true, "10", "80"), press(held, true, "10", "80")},
  };
  // Each pair is compared as the describe texts of the state initialized returns.
  for (const auto& row : rows) EXPECT_EQ(describe(key_press::initialized(row.before)), describe(row.after));
}
