// What became of one paste key: from where its watch stands and what it has just learned to where
// it stands next and what the watch does. Nothing here acts: the watch (x11_clipboard.cpp for the
// X server, pasteboard.cpp for the compositor's data control) runs the actions, in order, and owns
// the timers, the ping and the mark; it hands in the application's requests for the clipboard as
// it sees them, already told apart from other programs' requests where it can.
//
//                      begin: no window has the focus -> concluding(not fetched)
//                      begin: a window of this process -> concluding(fetched)
//                      begin: an application, or any reader -> awaiting (bound starts)
//
//        fetched, awaited 1 (or bound over)           fetched again, or asked
//   awaiting ------------------------------------> reading <----+
//     |  | \ fetched, awaited 2      fetched           |  |-----+
//     |  |  +--------------------> secondAwaited ------+  | quiet over, limit over, window gone
//     |  |                            | bound over,       v
//     |  | bound over (pingable)      | window gone    concluding(fetched) --mark back--> fetched
//     |  +---------------> asking     v                                                   |
//     |        answered, nothing asked since --> concluding(not fetched) --mark back--> givenUp
//     | bound over (not pingable / any reader), window gone, clipboard lost ---^              |
//     +------------------------------------------------------------------------------------+ |
//                                                                                             | |
//   fetched:  a further fetch of its application once its later keys are done with theirs: a second
//             read, served its own text -> over (the application is known to read in two from
//             now on); its window gone, the late limit -> over
//   givenUp:  a fetch -> over, reported read late; its next key, its window gone, the clipboard
//             lost, the late limit -> over, reported unread
//   reading, after a fetch ahead of the key (below): asked again -> secondAwaited (it reads in two,
//             learned for its later keys); quiet over -> asking, and asked again before the mark of
//             its answer is back -> secondAwaited; answered without asking -> concluding(fetched)
//   secondAwaited, bound over: not fetched, and its application is no longer taken to read in two
//             (a program taken for one by mistake is told wrongly once, not at every key).
//   concluding: waits for the mark that went out on the connection serving the clipboard; a
//             request of the application that passes meanwhile makes it void (back to the stage
//             it came from, which then takes the request); a stale mark is counted off.
//
// Awaited fetches: 2 for an application known to read the clipboard twice for one paste key (seen
// doing so before), else 1. A fetch is a request answered with the whole text; a request of a text
// sent in parts counts as one only once its last part was asked for. Any other request (the list
// of types, a refused type, a part) is "asked".
//
// A fetch ahead of the key is one made at no event's time: the reader did not tie it to the key
// it handles. A program whose one process takes the key and hands it to a page running elsewhere
// reads so at the key, then goes on asking for the list of types, and its page reads again once it
// gets to the key; only that read inserts, and a page that never gets to it pastes nothing. A
// reader that fetches ahead and then asks again is therefore taken to read in two at once, not only
// from its second key on. (A fetch ahead that is the reader's last request is a whole paste.)
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace appkit::paste_outcome {

// How long a paste key's application is given.
struct Times {
  // To fetch the text (and, where its reads come in two, to make the second read). Once it is over
  // without the text fetched, the application is asked whether it is busy (the ping): one that
  // answers without having asked again has handled the key without the text; one that is busy
  // answers only once it has handled it, and is waited for however long that takes. A window
  // that takes no part in the ping, or reads that cannot be told apart, get this long.
  std::chrono::milliseconds bound{10000};
  // Once it has fetched the text, its reads are over after this long without a further request.
  std::chrono::milliseconds readsQuiet{300};
  // However often it asks again, its reads are taken as over this long after its fetch.
  std::chrono::milliseconds readsLimit{3000};
  // After a text was given up, how long a late read of the key's application is still taken as
  // this key's. (A second read of a text fetched is taken as the key's within `bound`.)
  std::chrono::milliseconds lateReads{60000};
};

enum class Target {
  none,         // no window has the keyboard focus: the key reached nobody
  ownWindow,    // a window of this process: it pastes its own clipboard without asking
  application,  // another program, whose requests are told apart from other programs'
  anyReader,    // reads that cannot be told apart: the first counts
};

enum class Stage { awaiting, secondAwaited, reading, asking, concluding, fetched, givenUp, over };

struct State {
  Stage stage = Stage::awaiting;
  Stage resume = Stage::awaiting;  // concluding: the stage a request takes it back to
  bool verdict = false;            // concluding: fetched or not
  bool pingable = false;           // its window takes part in the desktop's ping
  bool boundOver = false;
  bool askedSincePing = false;  // asking: a request passed after the ping went out
  bool takenOver = false;       // a clipboard manager took the text over, the same
  bool limitRunning = false;
  bool watchesLate = true;  // after the outcome, late reads are still its (not for none, ownWindow)
  int awaited = 1;          // fetches awaited
  int fetches = 0;
  bool fetchedAhead = false;  // its first fetch was ahead of the key
  int marks = 0;              // marks out, not back yet

  bool operator==(const State&) const = default;
};

struct Event {
  enum class Kind {
    asked,         // a request of the application that fetched nothing whole
    fetched,       // a request of the application answered with the whole text
    fetchedAhead,  // the same, made at no event's time (ahead of the key)
    boundOver,     // timers, each started by its action
    quietOver,
    limitOver,
    lateOver,
    pingAnswered,   // it answered the ping: it has handled the events before it
    windowGone,     // its window (or the one answering the ping) is gone
    takenOver,      // a clipboard manager took the text over with the same content
    clipboardLost,  // another program took the clipboard with another content
    markBack,       // a mark came back on the connection serving the clipboard
    nextKey,        // another paste key went to the same application (a text given up is not read then)
  };
  Kind kind;
};

enum class Outcome { fetched, notFetched, readLate, unread };

struct Action {
  enum class Kind {
    startBound,
    startQuiet,  // (again: the one running before is dropped)
    startLimit,
    startLate,
    ping,              // ask whether it is busy
    mark,              // send a mark on the connection serving the clipboard
    report,            // tell `outcome`
    learnReadsInTwo,   // its application reads twice for one key: await two fetches from now on
    forgetReadsInTwo,  // its second read did not come: one fetch is awaited again from now on
    stop,              // timers cancelled, its windows no longer watched
  };
  Kind kind;
  Outcome outcome = Outcome::fetched;

  bool operator==(const Action&) const = default;
};

struct Transition {
  State state;
  std::vector<Action> actions;
};

// The key has just gone out to `target`; `awaited` fetches are awaited (2 for an application known
// to read in two).
Transition begin(Target target, bool pingable, int awaited);

// One row of the table above.
Transition next(const State& state, Event event);

// Whether the watch has nothing more to tell (its paste can be dropped).
inline bool isOver(const State& state) { return state.stage == Stage::over; }
// Whether a fetch of its application now is served the key's own text (a late read: the clipboard
// may hold a later text by then).
inline bool servesOwnText(const State& state) { return state.stage == Stage::fetched || state.stage == Stage::givenUp; }

}  // namespace appkit::paste_outcome
