// Key scripts: parsing, playing on the process clock, and the scripted backend's files.
#include "input/key_script.h"
#include "input/key_synthesizer.h"
#include "input/scripted_tap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "testsupport/temp_folder.h"

using namespace std::chrono_literals;

namespace input {
namespace {

namespace fs = std::filesystem;

// Every non-blank line is SECONDS, "down" or "up", then KEYCODE, and the whitespace between them
// may mix spaces and tabs. A trailing "\r" is ignored, and "#" starts a comment line. The seconds
// accept a fraction or an exponent ("1e1" is 10 s). Codes 80 and 79 are expected to parse to the
// same events as keyDown/keyUp of kVK_F19 and kVK_F18.
TEST(KeyScript, ParsesTimedEventsSkippingCommentsAndBlankLines) {
  std::string error;
  auto keys = parseKeyScript("# dictation\n0.5 down 80\r\n\n  \t3 up\t80  \n3.0 down 79\n1e1 up 79", &error);
  ASSERT_TRUE(keys) << error;
  EXPECT_EQ(*keys, (std::vector<ScriptedKey>{{500ms, ScriptedEventTap::keyDown(kVK_F19)},
                                             {3s, ScriptedEventTap::keyUp(kVK_F19)},
                                             {3s, ScriptedEventTap::keyDown(kVK_F18)},
                                             {10s, ScriptedEventTap::keyUp(kVK_F18)}}));
  EXPECT_EQ((*keys)[0].event.nativeCode, KEY_F19);
  // An empty script is an empty list of keys, not a failure.
  EXPECT_EQ(parseKeyScript(""), std::vector<ScriptedKey>{});
}

TEST(KeyScript, ALineThatDoesNotParseRejectsTheWholeScript) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"0.5 down 80\n1 press 80", "line 2: expected \"down\" or \"up\""},
                        Case{"down 80", "line 1: expected \"SECONDS down|up KEYCODE\""},
                        Case{"0.5 down 80 now", "line 1: expected \"SECONDS down|up KEYCODE\""},
                        Case{"-1 down 80", "line 1: the time is not a number of seconds from 0 to 1000000"},
                        Case{"nan down 80", "line 1: the time is not a number of seconds from 0 to 1000000"},
                        Case{"0,5 down 80", "line 1: the time is not a number of seconds from 0 to 1000000"},
                        Case{"2000000 down 80", "line 1: the time is not a number of seconds from 0 to 1000000"},
                        Case{"\n\n1 up F19", "line 3: the key code is not a number below 65535"},
                        Case{"1 up 65535", "line 1: the key code is not a number below 65535"},
                        Case{"1 up -80", "line 1: the key code is not a number below 65535"}}) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parseKeyScript(c.text, &error), std::nullopt);
    EXPECT_EQ(error, c.error);
  }
}

// Events and the process-clock time at which the filter saw them (main thread only; the main
// queue is drained after each step of the clock, so that time is the step's end).
struct Seen {
  // Taken when the Seen is built, so building it just before start() makes the recorded times
  // relative to that start.
  dispatch::TimePoint start = dispatch::now();
  std::vector<std::pair<dispatch::Duration, KeyEvent>> events;
  KeyCallback filter() {
    return [this](const KeyEvent& e) {
      // Under the manual clock the time is read when the main queue is drained, not when the event
      // was due.
      events.emplace_back(dispatch::now() - start, e);
      return FilterResult::swallow;
    };
  }
};

TEST(ScriptedEventTapScript, PlaysEachEventAtItsTimeAfterStartAndStopDropsTheRest) {
  dispatch::ScopedManualClock clock;
  ScriptedEventTap tap;
  tap.setScript({{500ms, ScriptedEventTap::keyDown(kVK_F19)},
                 {3s, ScriptedEventTap::keyUp(kVK_F19)},
                 {3s, ScriptedEventTap::keyDown(kVK_F18)},
                 {1s, ScriptedEventTap::keyDown(kVK_F20)},
                 {6s, ScriptedEventTap::keyUp(kVK_F18)}},
                &dispatch::mainQueue());
  clock.advance(10s);  // time before start() does not count
  // Built after the 10 s advance, so its start matches the tap's start.
  Seen seen;
  ASSERT_TRUE(tap.start(seen.filter()));

  clock.advance(499ms);
  dispatch::drainMainQueue();
  EXPECT_TRUE(seen.events.empty());
  clock.advance(1ms);
  dispatch::drainMainQueue();
  ASSERT_EQ(seen.events.size(), 1u);
  // The 0.5 s event is not due at 499 ms. It fires at exactly 500 ms.
  EXPECT_EQ(seen.events[0], std::make_pair(dispatch::Duration(500ms), ScriptedEventTap::keyDown(kVK_F19)));

  clock.advance(2500ms);
  dispatch::drainMainQueue();
  ASSERT_EQ(seen.events.size(), 4u);
  // The script is played in time order, not in list order. The F20 event due at 1 s came out
  // during the 2500 ms step, so it is stamped 3 s. It comes before the two 3 s events, which keep
  // the order they had in the script.
  EXPECT_EQ(seen.events[1], std::make_pair(dispatch::Duration(3s), ScriptedEventTap::keyDown(kVK_F20)));
  EXPECT_EQ(seen.events[2], std::make_pair(dispatch::Duration(3s), ScriptedEventTap::keyUp(kVK_F19)));
  EXPECT_EQ(seen.events[3], std::make_pair(dispatch::Duration(3s), ScriptedEventTap::keyDown(kVK_F18)));

  tap.stop();
  clock.advance(10s);
  dispatch::drainMainQueue();
  // The 6 s key up is never played once stop() has run, even though its time has passed.
  EXPECT_EQ(seen.events.size(), 4u);

  // A new start plays the script again from its own start.
  Seen again;
  ASSERT_TRUE(tap.start(again.filter()));
  clock.advance(499ms);
  dispatch::drainMainQueue();
  EXPECT_TRUE(again.events.empty());
  clock.advance(501ms);
  dispatch::drainMainQueue();
  // At 1000 ms after the new start, the 500 ms and 1 s events have both played.
  EXPECT_EQ(again.events.size(), 2u);
}

// Writes `text` to the file `name` in `folder`; returns its path.
std::string writeFile(const testsupport::TempFolder& folder, const std::string& name, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(folder.file(name)) << text;
  return folder.file(name);
}

// The scripted backend plays on a queue of its own, not the main queue. Events therefore arrive on
// another thread, so they are guarded by a mutex and awaited through a condition variable rather
// than drained.
TEST(ScriptedBackend, PlaysTheKeyScriptFileFromItsOwnQueue) {
  dispatch::ScopedManualClock clock;
  testsupport::TempFolder folder;
  EventTapOptions options;
  options.keyScript = writeFile(folder, "keys", "0.5 down 90\n2 up 90\n");
  auto tap = makeEventTap(BackendKind::scripted, options);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<KeyEvent> events;
  ASSERT_TRUE(tap->start([&](const KeyEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
    changed.notify_all();
    return FilterResult::swallow;
  }));
  // One 2 s step passes both the 0.5 s and the 2 s events.
  clock.advance(2s);
  std::unique_lock lock(mutex);
  // The wait is up to 10 s of real time, because the playing thread may still be delivering after
  // the manual clock has moved.
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return events.size() == 2; }));
  EXPECT_EQ(events, (std::vector<KeyEvent>{ScriptedEventTap::keyDown(kVK_F20), ScriptedEventTap::keyUp(kVK_F20)}));
}

TEST(ScriptedBackend, AKeyScriptThatDoesNotParseIsLoggedAndPlaysNothing) {
  dispatch::ScopedManualClock clock;
  testsupport::TempFolder folder;
  std::vector<std::string> log;
  const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) { log.push_back(entry.text); });
  // The cases are a file that does not parse, a missing path, a folder and a character device.
  // Each must log exactly one line and still let start() succeed.
  const std::pair<fs::path, std::string> cases[] = {
      {writeFile(folder, "bad", "0.5 down 80\n1 hold 80\n"), "line 2: expected \"down\" or \"up\""},
      {folder.file("missing"), "cannot be read (No such file or directory)"},
      {folder.path(), "cannot be read (it is a folder)"},
      {"/dev/zero", "cannot be read (it is a device, a pipe or a socket)"}};
  for (const auto& [script, reason] : cases) {
    SCOPED_TRACE(script);
    log.clear();
    EventTapOptions options;
    options.keyScript = script.string();
    auto tap = makeEventTap(BackendKind::scripted, options);
    int calls = 0;
    ASSERT_TRUE(tap->start([&](const KeyEvent&) {
      ++calls;
      return FilterResult::swallow;
    }));
    clock.advance(5s);
    tap->stop();  // lets anything already handed over finish
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(log.size(), 1u);
    // The log line names the script path, then the reason, then "; no key is played".
    EXPECT_EQ(log[0], "key script " + script.string() + ": " + reason + "; no key is played");
  }
}

TEST(ScriptedBackend, TheKeySynthesizerAppendsEachChordToItsRecordFile) {
  testsupport::TempFolder folder;
  EventTapOptions options;
  options.keyRecord = folder.file("keys.txt");
  auto synthesizer = makeKeySynthesizer(BackendKind::scripted, options);
  ASSERT_TRUE(synthesizer->post(kPasteChord));
  ASSERT_TRUE(synthesizer->post({kVK_ANSI_C, kModifierControl | kModifierShift}));
  std::ifstream in(options.keyRecord);
  std::stringstream text;
  text << in.rdbuf();
  // One line per chord, appended in order: "post", the key code, then the modifier names.
  EXPECT_EQ(text.str(), "post 9 control\npost 8 control shift\n");

  // When the record file cannot be created, post() reports failure instead of dropping the chord
  // silently.
  options.keyRecord = folder.file("no-such-folder/keys.txt");
  EXPECT_FALSE(makeKeySynthesizer(BackendKind::scripted, options)->post(kPasteChord));
}

}  // namespace
}  // namespace input
