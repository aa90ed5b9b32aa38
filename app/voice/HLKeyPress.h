// The key press of the mouse's voice keys, one key notification at a time: from where the press
// stands and the notification's texts to where it stands next and the steps the voice controller
// takes. Nothing here acts: the controller runs the steps, in order (HLCoreVoiceController).
//
// The press, in the names the mouse's software has always used:
//   savekey    "0" idle; "1" while a key down starts its session; "2" held: the key up of the
//              accepted key down is awaited
//   presskey   "1" from every accepted key down; the next key down finds it set, only closes the
//              pop-ups, and clears it 0.1 s later
//   lastType, lastKeyCode  the "type" and "keycode" texts of the last recorded key notification
//
// First a repeat ends it, in any state: a notification with the "type" and "keycode" of the last
// recorded one (a held button's auto-repeat; a missing text never matches). Otherwise, by
// `savekey` and `presskey`:
//
//   state                  key down ("10")                                key up ("11")
//   ---------------------  ---------------------------------------------  ----------------------------------------
//   held                   close the pop-ups                              close the recording window later; a key
//                                                                         of the table (any, not only the held
//                                                                         one) forgets the last key event and
//                                                                         stops the recording; -> idle; record
//   idle, presskey clear   close the pop-ups; set presskey; clear the     close the recording window later
//                          texts; a key of the table starts a session in
//                          its mode (savekey "1" while it starts);
//                          -> held; record
//   idle, presskey set     close the pop-ups; clear presskey 0.1 s later  close the recording window later
//   (the press after one)
//
//   "close the recording window later": 0.1 s later, if the press is idle by then.
//   "record": the notification becomes the last recorded one, which the repeat filter compares; the
//   rows without it leave the last one as it was. A notification of another "type" (or none) is
//   recorded and does nothing else. A notification without "keycode" names no key of the table.
//
// Keys of the table and their modes: 80 or 18 dictation, 79 or 19 voice translation, 90 or 20 the
// voice assistant (voice::modeForKeyCode).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VoiceKeys.h"

namespace key_press {

using Text = std::optional<std::string>;

// `savekey`: its numbers are the texts the press has always been read as.
enum class PressState { idle = 0, starting = 1, held = 2 };

struct State {
  PressState savekey = PressState::idle;
  bool presskey = false;
  Text lastType, lastKeyCode;

  bool operator==(const State&) const = default;
};

// A key notification's "type" and "keycode" texts, none where it has none.
struct KeyEvent {
  Text type, keycode;
};

struct Step {
  enum class Kind {
    closePopups,                // every pop-up window of the previous session closes
    closeRecordingWindowLater,  // 0.1 s later, the recording window, if the press is idle then
    resetPresskeyLater,         // 0.1 s later, presskey clear
    clearTexts,                 // the session's shown and final texts go
    startSession,               // a session in `mode`
    stopRecording,              // the session's recorder, then the audio pump, stop
    log,                        // `text` to the system log: a fixed text and the press state, never user text
  };
  Kind kind;
  voice::VoiceMode mode = voice::VoiceMode::dictation;
  std::string text;

  bool operator==(const Step&) const = default;
};

struct Transition {
  // The press while the steps run (a session starts in "1"; a key up stops the recording with the
  // last key event forgotten), and once they have run.
  State during, after;
  std::vector<Step> steps;
};

// One row of the table above.
Transition next(const State& state, const KeyEvent& event);

// The press ready for the next key down (initialize, at start-up and at a change of the interface
// language): presskey clear when idle; a held key keeps its state, so its key up still stops its
// session.
State initialized(State state);

}  // namespace key_press
