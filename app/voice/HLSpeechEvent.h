// What one call of the speech session's callback says. The session client calls back with a flag
// and an object in one of five shapes; the voice controller decodes them once, into one of these
// events, and works on the event from there on.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/object.h"

namespace speech_event {

// One reply of the service, as the controller reads its content.
struct Segment {
  // None when the reply carried no transcript, or its content could not be read.
  std::optional<std::string> transcript;
  // "isFinal" read as an integer is 1: the segment is final and joins the session's text.
  bool isFinal = false;
  // "confidence" read as a decimal (with its point, whatever the locale); 0 when missing.
  float confidence = 0;

  bool operator==(const Segment&) const = default;
};

// A partial result: one reply while the session runs.
struct Partial {
  Segment reply;
  bool operator==(const Partial&) const = default;
};

// The session's final replies (each reply whose "completed" is 1), in arrival order; normally one.
struct Final {
  std::vector<Segment> replies;
  bool operator==(const Final&) const = default;
};

// The session ended without a final reply: what was shown is the text.
struct Completed {
  bool operator==(const Completed&) const = default;
};

// The session failed; `error` is what the client gave in place of a result.
struct Failed {
  ns::Id error;
  bool operator==(const Failed&) const = default;  // the same object
};

// A connection made again after a close is about to report: it recognises the recording from its
// start, so its replies replace the session's text instead of joining it.
struct Restarted {
  bool operator==(const Restarted&) const = default;
};

using Event = std::variant<Partial, Final, Completed, Failed, Restarted>;

// The event of a callback's (status, object):
//   (true, one HLPLWebSocketSendDataResult)     Partial
//   (true, an array of them)                    Final; elements that are not replies are left out
//   (false, the text "completed")               Completed
//   (true, the text "restarted")                Restarted
//   anything else                               Failed, with the object as its error
Event decode(bool status, const ns::Id& object);

}  // namespace speech_event
