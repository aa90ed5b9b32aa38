// The text of one voice session on the maker's speech service: the session's events in, the text
// shown while it runs and the text handed on at its end out.
//
//   resultsave   the final segments joined, without the end mark shown after them
//   displaysave  the text as last shown; at the end, the text handed on
//
// A partial result shows the final segments so far followed by the reply's text; a final segment
// (isFinal 1) joins them for good and is shown with an end mark ("." unless it ends with one of
// the eight). The final replies finish the text with the best of them (highest confidence, the
// later of equals): an end mark, and a trailing blank unless the dictation language is written
// without blanks ("2", "19", "18") or the text holds a blank. A session that ends without a final
// reply hands on the text as shown. A connection made again recognises the recording from its
// start: the segments so far are dropped, and what is shown stays until its first reply.
//
// Runs on the main thread, like the controller that owns it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HLSpeechEvent.h"

class HLSpeechSessionText {
 public:
  using Text = std::optional<std::string>;

  // A new session: no text.
  void clear();
  // A reply while the session runs; the text to show.
  const Text& partial(const speech_event::Segment& reply);
  // The final replies end the session: the finished text in the dictation language
  // `dictationValue`, none when there is no text. The session's text is cleared.
  Text finish(const std::vector<speech_event::Segment>& replies, const std::string& dictationValue);
  // The session ended without a final reply: the text as shown, none when there is none. The
  // session's text is cleared.
  Text finishAsShown();
  // A connection made again: its segments replace the ones so far.
  void restart() { resultsave_.reset(); }

  const Text& resultsave() const { return resultsave_; }
  const Text& displaysave() const { return displaysave_; }

  // "Not a single word": no text, an empty one, or one with a blank (U+0020) anywhere.
  static bool isEmpty(const Text& text);
  // Languages written without blanks between words: no trailing blank after their text.
  static bool withoutTrailingBlank(const std::string& dictationValue);
  static bool endsWithEndMark(const std::string& text);
  // The final text of a session in the dictation language `dictationValue`.
  static std::string finishedText(std::string text, const std::string& dictationValue);

 private:
  // The reply's text joined to the session's; none when the reply carried no transcript.
  Text joined(const speech_event::Segment& reply);
  // The text handed on at the end (an empty text is none); the session's text is cleared.
  Text handedOn();

  Text resultsave_, displaysave_;
};
