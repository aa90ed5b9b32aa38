#include "HLKeyPress.h"

#include <cstdlib>

namespace key_press {

namespace {

using Kind = Step::Kind;

Step step(Kind kind) { return Step{kind, voice::VoiceMode::dictation, {}}; }
Step logStep(std::string text) { return Step{Kind::log, voice::VoiceMode::dictation, std::move(text)}; }
Step startStep(voice::VoiceMode mode) { return Step{Kind::startSession, mode, {}}; }

std::string text(PressState savekey) { return std::to_string(static_cast<int>(savekey)); }

bool isRepeat(const State& state, const KeyEvent& event) {
  return event.type && state.lastType && *event.type == *state.lastType && event.keycode && state.lastKeyCode &&
         *event.keycode == *state.lastKeyCode;
}

State recorded(State state, const KeyEvent& event) {
  state.lastType = event.type;
  state.lastKeyCode = event.keycode;
  return state;
}

Transition keyDown(const State& state, const KeyEvent& event, std::optional<voice::VoiceMode> mode) {
  Transition t{state, state, {step(Kind::closePopups), logStep("key down")}};
  // Held: the key down changes nothing more.
  if (state.savekey != PressState::idle) return t;
  // Idle, presskey set: the press after a session only closes its pop-ups.
  if (state.presskey) {
    t.steps.push_back(step(Kind::resetPresskeyLater));
    return t;
  }
  // Idle, presskey clear: the press starts a session and is held.
  t.during.presskey = true;
  t.during.savekey = PressState::starting;
  t.steps.push_back(step(Kind::clearTexts));
  if (mode) t.steps.push_back(startStep(*mode));
  t.after = recorded(t.during, event);
  t.after.savekey = PressState::held;
  return t;
}

Transition keyUp(const State& state, const KeyEvent& event, std::optional<voice::VoiceMode> mode) {
  Transition t{state, state, {step(Kind::closeRecordingWindowLater), logStep("keyup1111-@" + text(state.savekey))}};
  // Idle: no key down of this press is awaiting its key up.
  if (state.savekey != PressState::held) return t;
  // Held: the key up ends the recording, and the press.
  if (mode) {
    t.during.lastType.reset();
    t.during.lastKeyCode.reset();
    t.steps.push_back(step(Kind::stopRecording));
  }
  t.after = recorded(t.during, event);
  t.after.savekey = PressState::idle;
  t.steps.push_back(logStep("keyup222-@" + text(t.after.savekey)));
  return t;
}

}  // namespace

Transition next(const State& state, const KeyEvent& event) {
  if (isRepeat(state, event)) return {state, state, {}};
  // From the notification's texts to what they name: the press, and the mode of the key.
  const auto press = voice::keyPressOf(event.type);
  const auto mode =
      event.keycode ? voice::modeForKeyCode(std::strtoll(event.keycode->c_str(), nullptr, 10)) : std::nullopt;
  if (press == voice::KeyPress::down) return keyDown(state, event, mode);
  if (press == voice::KeyPress::up) return keyUp(state, event, mode);
  return {state, recorded(state, event), {}};
}

State initialized(State state) {
  if (state.savekey == PressState::idle) state.presskey = false;
  return state;
}

}  // namespace key_press
