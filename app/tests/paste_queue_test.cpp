// The paste queue on the manual clock: each text's clipboard write and paste key go as one step,
// in order; the paste key waits while a mouse key is held, and the next text waits for the
// previous paste to have been fetched, however long that takes, or to be known never to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "PasteQueue.h"
#include "dispatch/clock.h"
#include "dispatch/main_queue.h"

namespace {

using namespace std::chrono_literals;

// The desktop the queue pastes into, and who is told what became of the texts.
struct Desk : appkit::PasteDesktop, PasteQueue::Listener {
  dispatch::ScopedManualClock clock;
  bool held = false;
  std::string clipboard;
  // "write X", "paste X" (the clipboard as the key goes out), "fetched", "not pasted X (mode)",
  // "focus moved X", "own window X", "no key X", "held back X + Y"
  std::vector<std::string> events;
  std::vector<std::function<void(const appkit::PasteReport&)>> fetches;  // pastes not reported yet
  std::vector<std::function<void(const appkit::PasteReport&)>> givenUp;  // pastes given up, read late or not
  bool userCopied = false;             // the user copied a text of their own: the clipboard no longer holds the queue's
  std::vector<std::string> refused;    // texts the clipboard does not keep
  int pressesWhileConfirming = 0;      // the user presses a key while a text is confirmed
  std::optional<std::uint64_t> focus;  // the window with the keyboard focus, where seen
  int ownWindowTurns = 0;              // the next turns a window of the application's own has it
  int keysThatFail = 0;                // the next paste keys that cannot be posted
  std::vector<std::string> toldRefused;  // texts the user was told the clipboard did not take

  std::shared_ptr<PasteQueue> queue() { return PasteQueue::create(*this, *this); }

  void write(const std::string& text) override {
    events.push_back("write " + text);
    clipboard = text;
  }
  bool keyHeld() override { return held; }
  void confirm(const std::string& text, std::function<void(bool)> done) override {
    events.push_back("confirm " + text);
    if (pressesWhileConfirming > 0) {
      --pressesWhileConfirming;
      held = true;
    }
    done(clipboard == text && std::find(refused.begin(), refused.end(), text) == refused.end());
  }
  std::optional<std::uint64_t> focusedWindow() override { return focus; }
  bool ownWindowTakesThePaste() override { return ownWindowTurns > 0 && ownWindowTurns-- > 0; }
  bool postPasteKey() override {
    EXPECT_FALSE(held) << "the paste key went out while a mouse key was held";
    if (keysThatFail > 0) {
      --keysThatFail;
      return false;
    }
    events.push_back("paste " + clipboard);
    return true;
  }
  void watchPaste(std::function<void(const appkit::PasteReport&)> report) override {
    fetches.push_back(std::move(report));
  }
  bool holdsWritten() override { return !userCopied; }
  bool outlivesProcess() override { return false; }

  void clipboardRefused(const PasteQueue::Text& t) override { toldRefused.push_back(t.text); }
  void notPasted(const PasteQueue::Text& t, PasteQueue::Withheld why) override {
    using Withheld = PasteQueue::Withheld;
    switch (why) {
      case Withheld::focusMoved: events.push_back("focus moved " + t.text); break;
      case Withheld::ownWindow: events.push_back("own window " + t.text); break;
      case Withheld::keyNotPosted: events.push_back("no key " + t.text); break;
      case Withheld::waitsForRead: events.push_back("waits " + t.text); break;
      case Withheld::notFetched:
        events.push_back("not pasted " + t.text +
                         (t.mode == voice::VoiceMode::translation ? " (translation)" : " (dictation)"));
        break;
    }
  }
  void heldBack(const std::vector<PasteQueue::HeldBack>& texts, bool onClipboard) override {
    std::string names;
    for (const auto& h : texts) names += (names.empty() ? "" : " + ") + h.text.text;
    events.push_back((texts.empty() ? "nothing held back" : "held back " + names) +
                     (onClipboard ? "" : " (shown whole)"));
  }
  // The application the paste key went to fetched the text, or never will.
  void fetch(bool fetched = true) {
    ASSERT_FALSE(fetches.empty());
    auto done = std::move(fetches.front());
    fetches.erase(fetches.begin());
    if (fetched) events.push_back("fetched");
    if (!fetched) givenUp.push_back(done);
    done({fetched ? appkit::PasteOutcome::fetched : appkit::PasteOutcome::notFetched, {}});
  }
  // The application a text was given up for reads it late (it gets `got`), or will not.
  void late(appkit::PasteOutcome outcome, const std::string& got = {}) {
    ASSERT_FALSE(givenUp.empty());
    auto report = std::move(givenUp.front());
    givenUp.erase(givenUp.begin());
    report({outcome, got});
  }
  void pass(dispatch::Duration time) {
    clock.advance(time);
    dispatch::drainMainQueue();
  }
};

TEST(PasteQueueTest, TextsLandingWhileAKeyIsHeldArePastedInOrderAfterItsRelease) {
  Desk desk;
  auto queue = desk.queue();
  desk.held = true;
  queue->insert({"one."});
  queue->insert({"two."});
  // The first text is on the clipboard at once; its paste key waits, however long the key is held.
  desk.pass(30s);
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one."}));
  EXPECT_EQ(queue->pending(), 2u);
  desk.held = false;
  desk.pass(PasteQueue::kKeyCheckInterval);
  // The second text is written only once the first paste was fetched.
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "paste one."}));
  desk.fetch();
  desk.fetch();
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "paste one.", "fetched", "write two.",
                                                   "confirm two.", "paste two.", "fetched"}));
  EXPECT_EQ(queue->pending(), 0u);

  // Nothing held: written and pasted at once.
  queue->insert({"three."});
  EXPECT_EQ(desk.events.back(), "paste three.");
}

TEST(PasteQueueTest, ATextTheClipboardDoesNotKeepIsSkippedAndTheNextFollows) {
  Desk desk;
  auto queue = desk.queue();
  desk.refused = {"one."};
  desk.held = true;
  queue->insert({"one."});
  queue->insert({"two."});
  desk.held = false;
  desk.pass(PasteQueue::kKeyCheckInterval);
  // No paste key for the first, so nothing to wait for: the second follows.
  EXPECT_EQ(desk.events,
            (std::vector<std::string>{"write one.", "confirm one.", "write two.", "confirm two.", "paste two."}));
  EXPECT_EQ(desk.toldRefused, (std::vector<std::string>{"one."}));
}

// The clipboard's read-back takes a moment; a press that comes meanwhile holds the paste key back
// until its release, and the text is confirmed again then.
TEST(PasteQueueTest, APressWhileTheTextIsConfirmedHoldsThePasteKeyBack) {
  Desk desk;
  auto queue = desk.queue();
  desk.pressesWhileConfirming = 1;
  queue->insert({"one."});
  desk.pass(5s);
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one."}));
  desk.held = false;
  desk.pass(PasteQueue::kKeyCheckInterval);
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "confirm one.", "paste one."}));
}

// The application the first paste key went to is slow to fetch its text: the second text waits,
// however long. A paste never fetched is told with its own press's function, and the next, for
// another window, follows.
TEST(PasteQueueTest, TheNextTextWaitsForTheFetchHoweverLongAndAPasteNeverFetchedIsTold) {
  Desk desk;
  auto queue = desk.queue();
  queue->insert({"one.", voice::VoiceMode::translation, 1});
  queue->insert({"two.", voice::VoiceMode::dictation, 2});
  queue->insert({"three.", voice::VoiceMode::dictation, 3});
  desk.pass(10min);
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "paste one."}));
  desk.fetch(false);
  EXPECT_EQ(desk.events,
            (std::vector<std::string>{"write one.", "confirm one.", "paste one.", "not pasted one. (translation)",
                                      "write two.", "confirm two.", "paste two."}));
  desk.fetch();
  desk.fetch(false);
  // Both texts never fetched are put back on the clipboard once the queue is done.
  EXPECT_EQ(std::vector<std::string>(desk.events.end() - 3, desk.events.end()),
            (std::vector<std::string>{"not pasted three. (dictation)", "write one.\nthree.",
                                      "held back one. + three."}));
  EXPECT_EQ(queue->pending(), 0u);
}

// Each text belongs to the window that had the focus when it was dictated: when the user has moved
// to another window by its turn, no paste key goes out and the user is told; the next text, which
// belongs to the window the user moved to, is pasted there. Where the focus cannot be seen, the
// key goes out.
TEST(PasteQueueTest, ATextWhoseWindowNoLongerHasTheFocusGetsNoPasteKey) {
  Desk desk;
  auto queue = desk.queue();
  desk.held = true;
  desk.focus = 1;
  queue->insert({"one.", voice::VoiceMode::dictation, 1});
  desk.focus = 2;
  queue->insert({"two.", voice::VoiceMode::dictation, 2});
  desk.held = false;
  desk.pass(PasteQueue::kKeyCheckInterval);
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "focus moved one.", "write two.",
                                                   "confirm two.", "paste two."}));
  desk.fetch();
  desk.events.clear();
  desk.focus.reset();
  queue->insert({"three.", voice::VoiceMode::dictation, 1});
  queue->insert({"four.", voice::VoiceMode::dictation, std::nullopt});
  desk.fetch();
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write three.", "confirm three.", "paste three.", "fetched",
                                                   "write four.", "confirm four.", "paste four."}));
}

// A paste key that cannot be posted (no key synthesizer, a refused XTest or uinput) leaves the
// text on the clipboard only: the user is told, as for a text the application never fetched, and
// the next text follows.
TEST(PasteQueueTest, ATextWhosePasteKeyCannotBePostedIsToldAndTheNextFollows) {
  Desk desk;
  auto queue = desk.queue();
  desk.keysThatFail = 1;
  queue->insert({"one.", voice::VoiceMode::dictation});
  queue->insert({"two.", voice::VoiceMode::dictation});
  desk.pass(PasteQueue::kKeyCheckInterval);
  // The first text was done with before the second came: the user is told at once.
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "no key one.", "held back one.",
                                                   "write two.", "confirm two.", "paste two."}));
}

// Texts waiting for the release of the mouse's keys, dictated into window 1; by the first one's
// turn the user has moved to window 2. A text whose window no longer has the focus is held back:
// the texts after it still take the clipboard for their own pastes, and once the queue is done the
// clipboard holds every held-back text, one a line, in their order. Nothing is pasted twice, and
// a single held-back text that was written last is not written again.
TEST(PasteQueueTest, HeldBackTextsAreAllOnTheClipboardOnceTheQueueIsDone) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> windows;  // of "one.", "two.", ...
    std::vector<std::string> pasted;
    std::string clipboard;
    std::vector<std::string> tail;  // the last events
  };
  const Case cases[] = {
      {"two texts", {1, 1}, {}, "one.\ntwo.", {"focus moved two.", "write one.\ntwo.", "held back one. + two."}},
      {"three texts",
       {1, 1, 1},
       {},
       "one.\ntwo.\nthree.",
       {"focus moved three.", "write one.\ntwo.\nthree.", "held back one. + two. + three."}},
      {"a pasted one between",
       {1, 2, 1},
       {"paste two."},
       "one.\nthree.",
       {"focus moved three.", "write one.\nthree.", "held back one. + three."}},
      {"pasted ones after",
       {1, 2, 2},
       {"paste two.", "paste three."},
       "one.",
       {"paste three.", "fetched", "write one.", "held back one."}},
      {"the last one alone",
       {2, 2, 1},
       {"paste one.", "paste two."},
       "three.",
       {"focus moved three.", "held back three."}},
  };
  const char* const said[] = {"one.", "two.", "three."};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    auto queue = desk.queue();
    desk.held = true;
    desk.focus = 1;
    for (std::size_t n = 0; n < c.windows.size(); ++n)
      queue->insert({said[n], voice::VoiceMode::dictation, c.windows[n]});
    desk.focus = 2;
    desk.held = false;
    desk.pass(PasteQueue::kKeyCheckInterval);
    while (!desk.fetches.empty()) desk.fetch();
    std::vector<std::string> pasted;
    std::copy_if(desk.events.begin(), desk.events.end(), std::back_inserter(pasted),
                 [](const std::string& e) { return e.rfind("paste ", 0) == 0; });
    EXPECT_EQ(pasted, c.pasted);
    EXPECT_EQ(desk.clipboard, c.clipboard);
    ASSERT_GE(desk.events.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(desk.events.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                       desk.events.end()),
              c.tail);
    EXPECT_EQ(queue->pending(), 0u);

    // What was handed back is not handed back again: the next text is simply pasted.
    desk.events.clear();
    queue->insert({"four.", voice::VoiceMode::dictation, 2});
    desk.fetch();
    EXPECT_EQ(desk.events, (std::vector<std::string>{"write four.", "confirm four.", "paste four.", "fetched"}));
  }
}

// A window of the application's own holding the focus, or a paste key that cannot be posted, hold
// a text back the same way; a text the clipboard never took is not held back: it was never there.
TEST(PasteQueueTest, EveryTextLeftOnTheClipboardUnpastedIsHeldBack) {
  Desk desk;
  auto queue = desk.queue();
  desk.ownWindowTurns = 1;
  desk.refused = {"two."};
  desk.keysThatFail = 1;
  desk.held = true;
  queue->insert({"one."});
  queue->insert({"two."});
  queue->insert({"three."});
  desk.held = false;
  desk.pass(PasteQueue::kKeyCheckInterval);
  EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "own window one.", "write two.",
                                                   "confirm two.", "write three.", "confirm three.", "no key three.",
                                                   "write one.\nthree.", "held back one. + three."}));
  EXPECT_EQ(desk.clipboard, "one.\nthree.");
}

// Once a text is given up, its window may still read it: no further paste key goes there until
// it has, the texts for it are held back with it, unwritten, so the late read gets the text given
// up; a text read late is no longer named. Texts for another window go on.
TEST(PasteQueueTest, AfterATextGivenUpItsWindowGetsNoKeyUntilItHasRead) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> windowOfTwo;  // "one." and "three." go to window 1
    appkit::PasteOutcome late;
    std::string got;
    std::vector<std::string> after;  // the events after the late report
  };
  const Case cases[] = {
      {"read late, the text given up alone (X11 serves each key its own text)",
       1,
       appkit::PasteOutcome::readLate,
       "one.",
       {"held back two. + three."}},
      {"read late, every text handed back (the compositor serves what the clipboard holds)",
       std::nullopt,
       appkit::PasteOutcome::readLate,
       "one.\ntwo.\nthree.",
       {"nothing held back"}},
      {"never read: the texts stay named", 1, appkit::PasteOutcome::unread, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    auto queue = desk.queue();
    desk.held = true;
    queue->insert({"one.", voice::VoiceMode::dictation, 1});
    queue->insert({"two.", voice::VoiceMode::dictation, c.windowOfTwo});
    queue->insert({"three.", voice::VoiceMode::dictation, 1});
    desk.held = false;
    desk.pass(PasteQueue::kKeyCheckInterval);
    desk.fetch(false);
    // No key, no write, for the texts after it: the clipboard kept "one." until the queue was done.
    EXPECT_EQ(desk.events, (std::vector<std::string>{"write one.", "confirm one.", "paste one.",
                                                     "not pasted one. (dictation)", "waits two.", "waits three.",
                                                     "write one.\ntwo.\nthree.", "held back one. + two. + three."}));
    EXPECT_EQ(desk.clipboard, "one.\ntwo.\nthree.");
    desk.events.clear();
    desk.late(c.late, c.got);
    EXPECT_EQ(desk.events, c.after);
    // Once it has read (or will not), the next text is pasted into it.
    desk.events.clear();
    queue->insert({"four.", voice::VoiceMode::dictation, 1});
    EXPECT_EQ(desk.events, (std::vector<std::string>{"write four.", "confirm four.", "paste four."}));
  }

  // A text for another window goes on meanwhile; one for the window that has not read waits.
  Desk desk;
  auto queue = desk.queue();
  queue->insert({"one.", voice::VoiceMode::dictation, 1});
  queue->insert({"two.", voice::VoiceMode::dictation, 2});
  queue->insert({"three.", voice::VoiceMode::dictation, 1});
  desk.focus = 2;
  desk.fetch(false);
  desk.focus.reset();
  desk.fetch();
  EXPECT_EQ(std::vector<std::string>(desk.events.end() - 5, desk.events.end()),
            (std::vector<std::string>{"paste two.", "fetched", "waits three.", "write one.\nthree.",
                                      "held back one. + three."}));
}

// The user copies (or cuts) a text of their own while a text waits: the texts held back are not
// written over it; the failure window shows them whole instead.
TEST(PasteQueueTest, HeldBackTextsLeaveTheUsersOwnCopyOnTheClipboard) {
  Desk desk;
  auto queue = desk.queue();
  desk.ownWindowTurns = 1;
  queue->insert({"one."});
  queue->insert({"two."});
  desk.userCopied = true;
  desk.clipboard = "the user's own";
  desk.fetch(false);
  EXPECT_EQ(desk.clipboard, "the user's own");
  EXPECT_EQ(desk.events.back(), "held back one. + two. (shown whole)");
}

// At quit, every text held back and every text waiting goes on the clipboard, one a line.
TEST(PasteQueueTest, AtQuitEveryTextHeldBackOrWaitingGoesOnTheClipboard) {
  Desk desk;
  auto queue = desk.queue();
  desk.ownWindowTurns = 1;
  desk.held = true;
  queue->insert({"one."});
  queue->insert({"two."});
  queue->insert({"three."});
  desk.held = false;
  desk.pass(PasteQueue::kKeyCheckInterval);
  ASSERT_EQ(desk.fetches.size(), 1u);  // "two." is being pasted, "one." held back
  const auto quit = queue->handBackAtQuit();
  std::vector<std::string> said;
  for (const auto& text : quit.texts) said.push_back(text.text);
  EXPECT_EQ(said, (std::vector<std::string>{"one.", "two.", "three."}));
  EXPECT_EQ(desk.clipboard, "one.\ntwo.\nthree.");
  EXPECT_TRUE(quit.onClipboard);

  // The user's own copy stays.
  Desk other;
  auto second = other.queue();
  second->insert({"one."});
  other.userCopied = true;
  other.clipboard = "the user's own";
  const auto kept = second->handBackAtQuit();
  EXPECT_EQ(kept.texts.size(), 1u);
  EXPECT_FALSE(kept.onClipboard);
  EXPECT_EQ(other.clipboard, "the user's own");
}

}  // namespace
