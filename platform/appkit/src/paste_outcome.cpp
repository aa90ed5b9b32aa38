#include "paste_outcome.h"

namespace appkit::paste_outcome {

namespace {

using A = Action::Kind;
using E = Event::Kind;

Action act(A kind) { return Action{kind, Outcome::fetched}; }
Action report(Outcome outcome) { return Action{A::report, outcome}; }

// Waits for the mark before the outcome holds.
Transition concluding(State s, bool fetched) {
  s.resume = s.stage;
  s.stage = Stage::concluding;
  s.verdict = fetched;
  ++s.marks;
  return {s, {act(A::mark)}};
}

// Its reads are going on: they are over once it has been quiet a while, or at the latest at the
// limit after its fetch.
Transition reading(State s) {
  s.stage = Stage::reading;
  Transition t{s, {act(A::startQuiet)}};
  if (!s.limitRunning) {
    t.state.limitRunning = true;
    t.actions.push_back(act(A::startLimit));
  }
  return t;
}

Transition fetchedOnce(State s, Event::Kind e) {
  if (s.fetches == 0) s.fetchedAhead = e == E::fetchedAhead;
  ++s.fetches;
  if (s.fetches < s.awaited && !s.boundOver) {
    s.stage = Stage::secondAwaited;
    return {s, {}};
  }
  return reading(s);
}

Transition asking(State s) {
  s.stage = Stage::asking;
  s.askedSincePing = false;
  return {s, {act(A::ping)}};
}

// Its one fetch so far was ahead of the key, and nothing says yet that it reads in two.
bool onlyFetchedAhead(const State& s) { return s.fetchedAhead && s.fetches == 1 && s.awaited == 1 && !s.boundOver; }

// It fetched ahead of the key and asks on: the read that inserts is still to come.
Transition readsInTwo(State s) {
  s.stage = Stage::secondAwaited;
  s.awaited = 2;
  s.limitRunning = false;  // its reads after the second fetch get their own limit
  return {s, {act(A::learnReadsInTwo)}};
}

// The outcome holds: it is told, and late reads are watched for where they can be its own.
Transition concluded(State s) {
  const bool fetched = s.verdict;
  Transition t{s, {act(A::stop), report(fetched ? Outcome::fetched : Outcome::notFetched)}};
  if (!s.watchesLate) {
    t.state.stage = Stage::over;
    return t;
  }
  t.state.stage = fetched ? Stage::fetched : Stage::givenUp;
  t.actions.push_back(act(A::startLate));
  return t;
}

Transition over(State s, std::vector<Action> actions) {
  s.stage = Stage::over;
  actions.insert(actions.begin(), act(A::stop));
  return {s, std::move(actions)};
}

Transition awaiting(const State& s, Event::Kind e) {
  switch (e) {
    case E::asked: {
      // A window that cannot be asked, asking only for what it could not have after its time.
      if (s.boundOver && !s.pingable) return {s, {act(A::startQuiet)}};
      return {s, {}};
    }
    case E::fetched:
    case E::fetchedAhead: return fetchedOnce(s, e);
    case E::boundOver: {
      State b = s;
      b.boundOver = true;
      if (b.takenOver) return concluding(b, true);
      if (!b.pingable) return concluding(b, false);
      return asking(b);
    }
    case E::quietOver: return s.boundOver ? concluding(s, false) : Transition{s, {}};
    case E::limitOver: return s.takenOver ? concluding(s, true) : Transition{s, {}};
    case E::windowGone:
    case E::clipboardLost: return concluding(s, false);
    case E::takenOver: {
      State b = s;
      b.takenOver = true;
      if (b.pingable) return asking(b);
      b.limitRunning = true;
      return {b, {act(A::startLimit)}};
    }
    default: return {s, {}};
  }
}

Transition asking(const State& s, Event::Kind e) {
  switch (e) {
    case E::asked: {
      if (onlyFetchedAhead(s)) return readsInTwo(s);
      State b = s;
      b.askedSincePing = true;
      return {b, {}};
    }
    case E::fetched:
    case E::fetchedAhead: return fetchedOnce(s, e);
    case E::pingAnswered: {
      // It asked since the ping went out: is it done now?
      if (s.askedSincePing) return asking(s);
      // Its reads went to the clipboard manager: over after a quiet moment.
      if (s.takenOver) {
        State b = s;
        b.stage = Stage::reading;
        return {b, {act(A::startQuiet)}};
      }
      // Asked after its fetch ahead of the key: it asked nothing more before answering.
      return concluding(s, s.fetches > 0);
    }
    case E::boundOver: {
      State b = s;
      b.boundOver = true;
      // Asked because a clipboard manager took the text over, and not answered in its time.
      return b.takenOver ? concluding(b, true) : Transition{b, {}};
    }
    case E::limitOver: return s.takenOver || s.fetches > 0 ? concluding(s, true) : Transition{s, {}};
    case E::windowGone: return concluding(s, s.takenOver || s.fetches > 0);
    case E::clipboardLost:
      if (s.fetches > 0) return concluding(s, true);
      return s.takenOver ? Transition{s, {}} : concluding(s, false);
    default: return {s, {}};
  }
}

Transition secondAwaited(const State& s, Event::Kind e) {
  switch (e) {
    case E::fetched:
    case E::fetchedAhead: return fetchedOnce(s, e);
    // The read that inserts never came: the text was not pasted.
    case E::boundOver: {
      State b = s;
      b.boundOver = true;
      Transition t = concluding(b, false);
      t.actions.push_back(act(A::forgetReadsInTwo));
      return t;
    }
    case E::windowGone:
    case E::clipboardLost: return concluding(s, false);
    default: return {s, {}};
  }
}

Transition readingRow(const State& s, Event::Kind e) {
  switch (e) {
    case E::asked: return onlyFetchedAhead(s) ? readsInTwo(s) : Transition{s, {act(A::startQuiet)}};
    case E::fetched:
    case E::fetchedAhead: {
      State b = s;
      ++b.fetches;
      return {b, {act(A::startQuiet)}};
    }
    case E::boundOver: {
      State b = s;
      b.boundOver = true;
      return {b, {}};
    }
    // Quiet after a fetch ahead of the key: whether it asks on is known once it has answered the
    // ping (it answers after the requests it made before).
    case E::quietOver: return onlyFetchedAhead(s) && s.pingable ? asking(s) : concluding(s, true);
    case E::limitOver:
    case E::windowGone:
    case E::clipboardLost: return concluding(s, true);
    default: return {s, {}};
  }
}

}  // namespace

Transition begin(Target target, bool pingable, int awaited) {
  State s;
  s.pingable = pingable && target == Target::application;
  s.awaited = awaited < 1 ? 1 : awaited;
  switch (target) {
    case Target::none: s.watchesLate = false; return concluding(s, false);
    case Target::ownWindow: s.watchesLate = false; return concluding(s, true);
    case Target::application:
    case Target::anyReader: break;
  }
  return {s, {act(A::startBound)}};
}

Transition next(const State& state, Event event) {
  const E e = event.kind;
  if (e == E::markBack && state.marks > 0) {
    State s = state;
    --s.marks;
    if (s.stage == Stage::concluding && s.marks == 0) return concluded(s);
    return {s, {}};
  }
  switch (state.stage) {
    case Stage::awaiting: return awaiting(state, e);
    case Stage::secondAwaited: return secondAwaited(state, e);
    case Stage::asking: return asking(state, e);
    case Stage::reading: return readingRow(state, e);
    case Stage::concluding: {
      // A request passed before the mark came back: the outcome is void, and the stage it came
      // from takes the request.
      if (e != E::asked && e != E::fetched && e != E::fetchedAhead) return {state, {}};
      State s = state;
      s.stage = s.resume;
      // It had answered the ping: asked again now, it is asked once more whether it is done.
      if (s.stage == Stage::asking && e == E::asked && !onlyFetchedAhead(s)) return asking(s);
      return next(s, event);
    }
    case Stage::fetched:
      switch (e) {
        case E::fetched:
        case E::fetchedAhead: return over(state, {act(A::learnReadsInTwo)});
        case E::windowGone:
        case E::lateOver: return over(state, {});
        default: return {state, {}};
      }
    case Stage::givenUp:
      switch (e) {
        case E::fetched:
        case E::fetchedAhead: return over(state, {report(Outcome::readLate)});
        case E::nextKey:
        case E::windowGone:
        case E::clipboardLost:
        case E::lateOver: return over(state, {report(Outcome::unread)});
        default: return {state, {}};
      }
    case Stage::over: break;
  }
  return {state, {}};
}

}  // namespace appkit::paste_outcome
