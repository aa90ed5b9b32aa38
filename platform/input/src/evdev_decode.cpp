#include "input/evdev_tap.h"

namespace input {
namespace {

bool isReport(const input_event& e) { return e.type == EV_SYN && e.code == SYN_REPORT; }

// A frame is worth re-emitting when something besides scan codes and the report is left in it.
bool carriesState(const input_event& e) { return e.type != EV_SYN && e.type != EV_MSC; }

// Runs one complete frame (ending with its SYN_REPORT) through the filter and appends what
// passes to `out`.
void flushFrame(DecoderState& state, const KeyCallback& onKey, std::vector<input_event>& out) {
  std::vector<input_event> kept;
  kept.reserve(state.frame.size());
  bool meaningful = false;
  for (const input_event& e : state.frame) {
    if (e.type == EV_KEY && e.code < KEY_CNT) {
      if (e.value == 0 || e.value == 1) state.keyDown[e.code] = e.value == 1;
      if (isKeyboardKey(e.code) && e.value >= 0 && e.value <= 2) {
        KeyEvent key;
        key.type = e.value == 0 ? KeyEventType::keyUp : KeyEventType::keyDown;
        key.isRepeat = e.value == 2;
        key.keyCode = virtualKeyFromLinux(e.code);
        key.nativeCode = e.code;
        if (onKey && onKey(key) == FilterResult::swallow) continue;
      }
    }
    meaningful = meaningful || carriesState(e);
    kept.push_back(e);
  }
  state.frame.clear();
  if (meaningful) out.insert(out.end(), kept.begin(), kept.end());
}

}  // namespace

std::vector<input_event> decodeEvdevEvents(std::span<const input_event> events, DecoderState& state,
                                           const KeyCallback& onKey) {
  std::vector<input_event> out;
  for (const input_event& e : events) {
    if (state.sync == DecoderState::Sync::dropping) {
      // Everything up to and including the next report belongs to the lost stretch.
      if (isReport(e)) state.sync = DecoderState::Sync::resyncDue;
      continue;
    }
    if (e.type == EV_SYN && e.code == SYN_DROPPED) {
      state.frame.clear();
      state.sync = DecoderState::Sync::dropping;
      continue;
    }
    state.frame.push_back(e);
    if (isReport(e)) flushFrame(state, onKey, out);
  }
  return out;
}

std::vector<input_event> resyncKeys(const std::bitset<KEY_CNT>& down, DecoderState& state, const KeyCallback& onKey) {
  state.sync = DecoderState::Sync::inStep;
  state.frame.clear();
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    if (down[code] == state.keyDown[code]) continue;
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<std::uint16_t>(code);
    e.value = down[code] ? 1 : 0;
    state.frame.push_back(e);
  }
  std::vector<input_event> out;
  if (state.frame.empty()) return out;
  input_event report{};
  report.type = EV_SYN;
  report.code = SYN_REPORT;
  state.frame.push_back(report);
  flushFrame(state, onKey, out);
  return out;
}

}  // namespace input
