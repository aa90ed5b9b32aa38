// The outcome of a paste key, row by row as its table in paste_outcome.h shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paste_outcome.h"

namespace {

using namespace appkit::paste_outcome;
using E = Event::Kind;

// A state in a few words: S(Stage::awaiting).ping().fetches(1).
struct S {
  // The State under construction. Only `stage` is set by the constructor, so every field that no
  // chained call below touches keeps State's own default, and a row's state differs from those
  // defaults only where its chain says so.
  State s;
  explicit S(Stage stage) { s.stage = stage; }
  // Sets `pingable`. The rows show why it matters: in awaiting, boundOver with it leads to asking
  // with a "ping" action, and without it the stage goes straight to concluding with verdict false.
  S& ping() {
    s.pingable = true;
    return *this;
  }
  // Sets `awaited` to 2. In awaiting, a fetched event then leads to secondAwaited with no actions
  // instead of to reading with "quiet" and "limit".
  S& two() {
    s.awaited = 2;
    return *this;
  }
  // Sets the fetch count. Each fetched event in reading or secondAwaited adds one, so fetches(1)
  // becomes fetches(2) on a second read.
  S& fetches(int n) {
    s.fetches = n;
    return *this;
  }
  // Sets `boundOver`. The boundOver event sets it, and later states keep it. With it, an asked
  // event in awaiting restarts quiet instead of changing nothing.
  S& bound() {
    s.boundOver = true;
    return *this;
  }
  // Sets `takenOver`. With it, boundOver in awaiting or asking concludes with verdict true, and
  // pingAnswered in asking leads to reading rather than to concluding.
  S& taken() {
    s.takenOver = true;
    return *this;
  }
  // Sets `fetchedAhead`, which the fetchedAhead event sets. With it, a later asked event in
  // reading, asking or concluding can lead to secondAwaited with "learnTwo".
  S& ahead() {
    s.fetchedAhead = true;
    return *this;
  }
  // Sets `limitRunning`, the flag the rows set together with a "limit" action. It stays set into
  // concluding but is dropped when a fetch ahead turns into secondAwaited.
  S& limit() {
    s.limitRunning = true;
    return *this;
  }
  // Sets `askedSincePing`. In asking, an asked event sets it. A pingAnswered event with it set
  // pings again and clears it; without it the stage concludes with verdict false.
  S& askedAgain() {
    s.askedSincePing = true;
    return *this;
  }
  // Sets the number of marks out. Each markBack counts one off: with 2 the state stays in
  // concluding with no actions, and with 1 it leaves concluding.
  S& marks(int n) {
    s.marks = n;
    return *this;
  }
  // Sets the stage concluding came from and its verdict. At the last markBack a verdict of true
  // leads to the fetched stage and "report:fetched", and false leads to givenUp and
  // "report:notFetched". Both fields are carried into the states after.
  S& concluding(Stage from, bool verdict) {
    s.resume = from;
    s.verdict = verdict;
    return *this;
  }
  // Clears `watchesLate`. The last markBack then ends in over without a "late" action, as for a
  // key that reached no window.
  S& noLate() {
    s.watchesLate = false;
    return *this;
  }
  // Implicit conversion, so a chain such as S(awaiting).ping() can initialise the State fields of
  // the Row tables directly.
  operator State() const { return s; }
};

// Names an action in a word, so a whole action list compares and prints as strings. A report also
// carries its outcome. "?" is returned for any kind or outcome not listed, because control then
// falls out of both switches.
std::string describe(const Action& a) {
  switch (a.kind) {
    case Action::Kind::startBound: return "bound";
    case Action::Kind::startQuiet: return "quiet";
    case Action::Kind::startLimit: return "limit";
    case Action::Kind::startLate: return "late";
    case Action::Kind::ping: return "ping";
    case Action::Kind::mark: return "mark";
    case Action::Kind::learnReadsInTwo: return "learnTwo";
    case Action::Kind::forgetReadsInTwo: return "forgetTwo";
    case Action::Kind::stop: return "stop";
    case Action::Kind::report:
      switch (a.outcome) {
        case Outcome::fetched: return "report:fetched";
        case Outcome::notFetched: return "report:notFetched";
        case Outcome::readLate: return "report:readLate";
        case Outcome::unread: return "report:unread";
      }
  }
  return "?";
}

// Keeps the actions in their order, so EXPECT_EQ checks both which actions a transition asks for
// and the order they come in.
std::vector<std::string> describe(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  for (const Action& a : actions) out.push_back(describe(a));
  return out;
}

using Actions = std::vector<std::string>;

// Short names for the stages, so that table rows read S(awaiting) rather than S(Stage::awaiting).
constexpr auto awaiting = Stage::awaiting;
constexpr auto secondAwaited = Stage::secondAwaited;
constexpr auto reading = Stage::reading;
constexpr auto asking = Stage::asking;
constexpr auto concluding = Stage::concluding;
constexpr auto fetchedStage = Stage::fetched;
constexpr auto givenUp = Stage::givenUp;
constexpr auto over = Stage::over;

}  // namespace

// Checks begin() for each kind of target, with the flags given. Note the anyReader row: pingable
// is passed true, yet the state carries no ping(), so such reads are never pinged.
TEST(PasteOutcomeTest, TheKeyBeginsByWhereItWent) {
  struct Row {
    const char* name;
    Target target;
    bool pingable;
    int awaited;
    State after;
    Actions actions;
  };
  // For example, Target::none gives concluding, coming from awaiting with verdict false, one mark
  // out and no late watch. Its one "mark" action is what later brings the markBack that reports
  // notFetched.
  const Row rows[] = {
      {"no window has the focus: not fetched, once the mark is back",
       Target::none,
       true,
       1,
       S(concluding).concluding(awaiting, false).marks(1).noLate(),
       {"mark"}},
      {"a window of this process pastes its own clipboard",
       Target::ownWindow,
       true,
       1,
       S(concluding).concluding(awaiting, true).marks(1).noLate(),
       {"mark"}},
      {"an application that answers the ping", Target::application, true, 1, S(awaiting).ping(), {"bound"}},
      {"an application known to read in two", Target::application, false, 2, S(awaiting).two(), {"bound"}},
      {"reads that cannot be told apart are never asked whether busy",
       Target::anyReader,
       true,
       1,
       S(awaiting),
       {"bound"}},
  };
  for (const Row& r : rows) {
    // Names the row in any failure below it, since every row runs in one test.
    SCOPED_TRACE(r.name);
    // `begin` takes the target, whether it can be pinged and how many reads are awaited (1 or 2
    // here), and returns the first state with its actions.
    const Transition t = begin(r.target, r.pingable, r.awaited);
    EXPECT_EQ(t.state, r.after);
    EXPECT_EQ(describe(t.actions), r.actions);
  }
}

// Feeds one event to one state per row and checks both the state that follows and the actions, in
// order. A row with an empty action list asserts that the event only changes the state, or changes
// nothing.
TEST(PasteOutcomeTest, EachRowOfTheTable) {
  struct Row {
    const char* name;
    State before;
    E event;
    State after;
    Actions actions;
  };
  // Rows are grouped by their starting stage. The rows under "over" check that a finished state
  // answers a further event with no state change and no actions.
  const Row rows[] = {
      // awaiting
      {"a request for the list of types starts the paste, fetches nothing",
       S(awaiting).ping(),
       E::asked,
       S(awaiting).ping(),
       {}},
      {"the text fetched: its reads go on until quiet",
       S(awaiting).ping(),
       E::fetched,
       S(reading).ping().fetches(1).limit(),
       {"quiet", "limit"}},
      {"a fetch ahead of the key: its reads go on until quiet, the fetch marked as ahead",
       S(awaiting).ping(),
       E::fetchedAhead,
       S(reading).ping().fetches(1).ahead().limit(),
       {"quiet", "limit"}},
      {"an application known to read in two: its second read is awaited",
       S(awaiting).two(),
       E::fetched,
       S(secondAwaited).two().fetches(1),
       {}},
      {"bound over, pingable: asked whether busy",
       S(awaiting).ping(),
       E::boundOver,
       S(asking).ping().bound(),
       {"ping"}},
      {"bound over, not pingable: not fetched",
       S(awaiting),
       E::boundOver,
       S(concluding).bound().concluding(awaiting, false).marks(1),
       {"mark"}},
      {"no connection of the watch's own (any reader) and no read: not fetched",
       S(awaiting),
       E::boundOver,
       S(concluding).bound().concluding(awaiting, false).marks(1),
       {"mark"}},
      {"bound over after a clipboard manager took the text: fetched",
       S(awaiting).taken().limit(),
       E::boundOver,
       S(concluding).taken().limit().bound().concluding(awaiting, true).marks(1),
       {"mark"}},
      {"a window that cannot be asked asks after its time: over once quiet",
       S(awaiting).bound(),
       E::asked,
       S(awaiting).bound(),
       {"quiet"}},
      {"... and it stays quiet",
       S(awaiting).bound(),
       E::quietOver,
       S(concluding).bound().concluding(awaiting, false).marks(1),
       {"mark"}},
      {"its window is gone unfetched",
       S(awaiting).ping(),
       E::windowGone,
       S(concluding).ping().concluding(awaiting, false).marks(1),
       {"mark"}},
      {"another program took the clipboard before the fetch",
       S(awaiting).ping(),
       E::clipboardLost,
       S(concluding).ping().concluding(awaiting, false).marks(1),
       {"mark"}},
      {"a clipboard manager took the text over: asked whether the key was handled",
       S(awaiting).ping(),
       E::takenOver,
       S(asking).ping().taken(),
       {"ping"}},
      {"a clipboard manager took it over, not pingable: fetched at the limit",
       S(awaiting),
       E::takenOver,
       S(awaiting).taken().limit(),
       {"limit"}},
      {"... the limit",
       S(awaiting).taken().limit(),
       E::limitOver,
       S(concluding).taken().limit().concluding(awaiting, true).marks(1),
       {"mark"}},
      // secondAwaited
      {"the second read: reading",
       S(secondAwaited).two().fetches(1),
       E::fetched,
       S(reading).two().fetches(2).limit(),
       {"quiet", "limit"}},
      {"a page that pastes nothing: its awaited read never comes within the bound",
       S(secondAwaited).two().fetches(1),
       E::boundOver,
       S(concluding).two().fetches(1).bound().concluding(secondAwaited, false).marks(1),
       {"mark", "forgetTwo"}},
      {"a read in two fetched ahead at the key: the page's read inserts",
       S(secondAwaited).two().fetches(1).ahead(),
       E::fetched,
       S(reading).two().fetches(2).ahead().limit(),
       {"quiet", "limit"}},
      {"a request that fetches nothing is no second read",
       S(secondAwaited).two().fetches(1),
       E::asked,
       S(secondAwaited).two().fetches(1),
       {}},
      // asking
      {"busy past its time, it fetches: reading",
       S(asking).ping().bound(),
       E::fetched,
       S(reading).ping().bound().fetches(1).limit(),
       {"quiet", "limit"}},
      {"it answers without having asked since: not fetched",
       S(asking).ping().bound(),
       E::pingAnswered,
       S(concluding).ping().bound().concluding(asking, false).marks(1),
       {"mark"}},
      {"it asked for a type since the ping: asked again",
       S(asking).ping().bound().askedAgain(),
       E::pingAnswered,
       S(asking).ping().bound(),
       {"ping"}},
      {"a request after the ping", S(asking).ping().bound(), E::asked, S(asking).ping().bound().askedAgain(), {}},
      {"the key handled with the clipboard manager's text: over once quiet",
       S(asking).ping().taken(),
       E::pingAnswered,
       S(reading).ping().taken(),
       {"quiet"}},
      {"... not answered within the bound: fetched",
       S(asking).ping().taken(),
       E::boundOver,
       S(concluding).ping().taken().bound().concluding(asking, true).marks(1),
       {"mark"}},
      {"fetched ahead, it asks on before answering: it reads in two",
       S(asking).ping().fetches(1).ahead(),
       E::asked,
       S(secondAwaited).ping().two().fetches(1).ahead(),
       {"learnTwo"}},
      {"fetched ahead, it answers having asked nothing more: fetched, once the mark is back",
       S(asking).ping().fetches(1).ahead(),
       E::pingAnswered,
       S(concluding).ping().fetches(1).ahead().concluding(asking, true).marks(1),
       {"mark"}},
      {"fetched ahead, its window gone while asked: its reads are over",
       S(asking).ping().fetches(1).ahead(),
       E::windowGone,
       S(concluding).ping().fetches(1).ahead().concluding(asking, true).marks(1),
       {"mark"}},
      {"its window gone while asked",
       S(asking).ping().bound(),
       E::windowGone,
       S(concluding).ping().bound().concluding(asking, false).marks(1),
       {"mark"}},
      // reading
      {"it reads again: quiet starts over",
       S(reading).fetches(1).limit(),
       E::fetched,
       S(reading).fetches(2).limit(),
       {"quiet"}},
      {"it asks again: quiet starts over",
       S(reading).fetches(1).limit(),
       E::asked,
       S(reading).fetches(1).limit(),
       {"quiet"}},
      {"fetched ahead of the key and asking on: it reads in two, the inserting read is awaited",
       S(reading).ping().fetches(1).ahead().limit(),
       E::asked,
       S(secondAwaited).ping().two().fetches(1).ahead(),
       {"learnTwo"}},
      {"fetched ahead and asking on after its bound: its reads go on",
       S(reading).fetches(1).ahead().bound().limit(),
       E::asked,
       S(reading).fetches(1).ahead().bound().limit(),
       {"quiet"}},
      {"fetched ahead, known to read in two, asking on: its second read is still awaited",
       S(secondAwaited).two().fetches(1).ahead(),
       E::asked,
       S(secondAwaited).two().fetches(1).ahead(),
       {}},
      {"fetched ahead and then quiet: asked whether it asks on",
       S(reading).ping().fetches(1).ahead().limit(),
       E::quietOver,
       S(asking).ping().fetches(1).ahead().limit(),
       {"ping"}},
      {"fetched ahead and then quiet, a window that cannot be asked: a whole paste",
       S(reading).fetches(1).ahead().limit(),
       E::quietOver,
       S(concluding).fetches(1).ahead().limit().concluding(reading, true).marks(1),
       {"mark"}},
      {"quiet: fetched, once the mark is back",
       S(reading).fetches(1).limit(),
       E::quietOver,
       S(concluding).fetches(1).limit().concluding(reading, true).marks(1),
       {"mark"}},
      {"the limit however often it asks",
       S(reading).fetches(1).limit(),
       E::limitOver,
       S(concluding).fetches(1).limit().concluding(reading, true).marks(1),
       {"mark"}},
      {"gone after its fetch: its reads are over",
       S(reading).fetches(1).limit(),
       E::windowGone,
       S(concluding).fetches(1).limit().concluding(reading, true).marks(1),
       {"mark"}},
      // concluding
      {"the mark back: fetched, a late second read still watched for",
       S(concluding).fetches(1).concluding(reading, true).marks(1),
       E::markBack,
       S(fetchedStage).fetches(1).concluding(reading, true),
       {"stop", "report:fetched", "late"}},
      {"the mark back: given up, a late read still watched for",
       S(concluding).ping().bound().concluding(asking, false).marks(1),
       E::markBack,
       S(givenUp).ping().bound().concluding(asking, false),
       {"stop", "report:notFetched", "late"}},
      {"the mark of a key that reached nobody: nothing more to watch",
       S(concluding).concluding(awaiting, false).marks(1).noLate(),
       E::markBack,
       S(over).concluding(awaiting, false).noLate(),
       {"stop", "report:notFetched"}},
      {"a stale mark is counted off",
       S(concluding).fetches(1).concluding(reading, true).marks(2),
       E::markBack,
       S(concluding).fetches(1).concluding(reading, true).marks(1),
       {}},
      {"a fetch before the mark is back makes it void",
       S(concluding).bound().concluding(awaiting, false).marks(1),
       E::fetched,
       S(reading).bound().fetches(1).limit().concluding(awaiting, false).marks(1),
       {"quiet", "limit"}},
      {"a request after it answered the ping: asked again",
       S(concluding).ping().bound().concluding(asking, false).marks(1),
       E::asked,
       S(asking).ping().bound().concluding(asking, false).marks(1),
       {"ping"}},
      {"fetched ahead, its next request comes before the mark: it reads in two after all",
       S(concluding).fetches(1).ahead().limit().concluding(reading, true).marks(1),
       E::asked,
       S(secondAwaited).two().fetches(1).ahead().concluding(reading, true).marks(1),
       {"learnTwo"}},
      {"fetched ahead, its request passes after its answer to the ping: it reads in two",
       S(concluding).ping().fetches(1).ahead().concluding(asking, true).marks(1),
       E::asked,
       S(secondAwaited).ping().two().fetches(1).ahead().concluding(asking, true).marks(1),
       {"learnTwo"}},
      {"a request while reads are concluded: quiet again",
       S(concluding).fetches(1).concluding(reading, true).marks(1),
       E::asked,
       S(reading).fetches(1).concluding(reading, true).marks(1),
       {"quiet"}},
      {"timers while concluding change nothing",
       S(concluding).concluding(reading, true).marks(1),
       E::limitOver,
       S(concluding).concluding(reading, true).marks(1),
       {}},
      // fetched: a late second read
      {"its application reads again before its next key: a second read, its own text",
       S(fetchedStage).fetches(1),
       E::fetched,
       S(over).fetches(1),
       {"stop", "learnTwo"}},
      {"its next key leaves it open: a page reads after the browser's read at the next key",
       S(fetchedStage).fetches(1),
       E::nextKey,
       S(fetchedStage).fetches(1),
       {}},
      {"its window gone ends it", S(fetchedStage).fetches(1), E::windowGone, S(over).fetches(1), {"stop"}},
      {"the late limit ends it", S(fetchedStage).fetches(1), E::lateOver, S(over).fetches(1), {"stop"}},
      // givenUp: a late read is told
      {"a text given up and read late is told as read",
       S(givenUp).bound(),
       E::fetched,
       S(over).bound(),
       {"stop", "report:readLate"}},
      {"a request that fetches nothing is no late read", S(givenUp).bound(), E::asked, S(givenUp).bound(), {}},
      {"its window gone: it will not read",
       S(givenUp).bound(),
       E::windowGone,
       S(over).bound(),
       {"stop", "report:unread"}},
      {"another program's copy: it will not read it",
       S(givenUp).bound(),
       E::clipboardLost,
       S(over).bound(),
       {"stop", "report:unread"}},
      {"another key to it", S(givenUp).bound(), E::nextKey, S(over).bound(), {"stop", "report:unread"}},
      {"the late limit", S(givenUp).bound(), E::lateOver, S(over).bound(), {"stop", "report:unread"}},
      // over
      {"over: nothing more", S(over), E::fetched, S(over), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row's event is built from its kind alone, so `next` is checked here only on what the
    // kind decides.
    const Transition t = next(r.before, Event{r.event});
    EXPECT_EQ(t.state, r.after);
    EXPECT_EQ(describe(t.actions), r.actions);
  }
}

// Whole paths through the table, as a watch would feed it.
TEST(PasteOutcomeTest, PathsReportEachTextOnceAndALateReadAfter) {
  // Plays a whole path: it starts from a begin() transition and feeds each event to the state the
  // previous step left. It keeps only the report actions, in the order they came, so each
  // expectation states exactly how many reports a path gives.
  auto run = [](Transition t, std::vector<E> events) {
    std::vector<std::string> reports;
    // Takes the reports of one step. It is also applied to the begin() transition itself, so a
    // report given at the start would be counted.
    auto collect = [&](const Transition& step) {
      for (const Action& a : step.actions)
        if (a.kind == Action::Kind::report) reports.push_back(describe(a));
    };
    collect(t);
    // Traced for the first path below: begin gives awaiting with ping; both asked events change
    // nothing; boundOver gives asking with a ping; pingAnswered, with nothing asked since the
    // ping, gives concluding(asking, false); markBack then gives givenUp and the single
    // "report:notFetched".
    for (E e : events) {
      // `t` is overwritten each step, so only the newest state feeds the next event. Reports from
      // earlier steps survive only in `reports`.
      t = next(t.state, Event{e});
      collect(t);
    }
    return reports;
  };
  // An INCR reader that stops after its first part: only asked, so given up once it answers the ping.
  EXPECT_EQ(run(begin(Target::application, true, 1), {E::asked, E::asked, E::boundOver, E::pingAnswered, E::markBack}),
            (Actions{"report:notFetched"}));
  // A Wayland field reading 12 s after its key: given up at the bound, then told as read.
  EXPECT_EQ(run(begin(Target::anyReader, false, 1), {E::boundOver, E::markBack, E::fetched}),
            (Actions{"report:notFetched", "report:readLate"}));
  // A page busy at the key, fetched ahead: its own read comes after the time it is quiet.
  EXPECT_EQ(run(begin(Target::application, true, 1), {E::asked, E::fetchedAhead, E::asked, E::quietOver, E::limitOver,
                                                      E::fetched, E::asked, E::quietOver, E::markBack}),
            (Actions{"report:fetched"}));
  // The same on a loaded machine: its request after the fetch comes once it was quiet a while.
  EXPECT_EQ(run(begin(Target::application, true, 1), {E::fetchedAhead, E::quietOver, E::pingAnswered, E::asked,
                                                      E::markBack, E::fetched, E::quietOver, E::markBack}),
            (Actions{"report:fetched"}));
  // A reader that fetches ahead once and asks nothing more has pasted.
  EXPECT_EQ(run(begin(Target::application, true, 1), {E::fetchedAhead, E::quietOver, E::pingAnswered, E::markBack}),
            (Actions{"report:fetched"}));
  // A page blocked at the key pastes nothing: its read never comes within the bound.
  EXPECT_EQ(run(begin(Target::application, true, 1),
                {E::asked, E::fetchedAhead, E::asked, E::quietOver, E::boundOver, E::markBack}),
            (Actions{"report:notFetched"}));
  // A page whose second read comes after the mark went out: the outcome waits for it.
  EXPECT_EQ(run(begin(Target::application, true, 2),
                {E::fetched, E::fetched, E::quietOver, E::fetched, E::markBack, E::quietOver, E::markBack}),
            (Actions{"report:fetched"}));
}
