// The main job end to end: the application as a process of its own, offscreen, its mouse keys
// from a key script, its microphone a WAV file, and the maker's speech and translation services
// played by the stand-ins. What the user would get is observed from outside the process:
//
//   - the text inserted: the paste key reaches the scripted backend's key record file, and the
//     text the paste inserts (the general pasteboard as the key goes out) is in the log at debug
//     level ($NORVO_DEBUG);
//   - the page opened: the program $NORVO_URL_OPENER names records every URL it is given;
//   - the audio: the speech stand-in records the audio it was sent.
//
// Then the same dictation under Xvfb with the X11 key capture and XTest: the text lands in the
// text field of another program.
//
// The application runs on its own (real) clock, so the tests wait for what it does; the key
// script times its presses on that clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

// Last: it brings Xlib's macros.
#include "app_desktop_harness.h"

namespace {

using namespace apptest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voicetest::StandIn;

TEST_F(AppEndToEnd, DictationInsertsTheRecognisedTextWithItsEndMark) {
  startServices("Meet me at noon");
  auto app = startOffscreen(press(80));
  ASSERT_TRUE(waitUntil([&] { return !voicetest::readFile(keyRecord_).empty(); })) << log();
  app.reset();
  // One paste, of the text with its end mark added; a text with blanks in it gets no blank after it.
  EXPECT_EQ(voicetest::readFile(keyRecord_), "post 9 control\n");
  EXPECT_EQ(pastes(), std::vector<std::string>{"Meet me at noon."});
  // The whole recording reached the speech service, byte for byte.
  const auto audio = speechAudio();
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].size(), pcm_.size());
  EXPECT_TRUE(audio[0] == pcm_) << "the audio the speech service got is not the recording";
  EXPECT_EQ(opened(), "");
}

TEST_F(AppEndToEnd, VoiceTranslationInsertsTheTranslatedText) {
  // The first start's languages: Vietnamese (64) spoken, English (3) inserted.
  startServices("Xin chào", R"({"Xin chào.": "Hello"})");
  auto app = startOffscreen(press(79));
  ASSERT_TRUE(waitUntil([&] { return !voicetest::readFile(keyRecord_).empty(); })) << log();
  app.reset();
  // One paste, of the translation; one without blanks gets one after it.
  EXPECT_EQ(voicetest::readFile(keyRecord_), "post 9 control\n");
  EXPECT_EQ(pastes(), std::vector<std::string>{"Hello "});
  const auto requests = voicetest::readJsonLines(translationRecord_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ns::cast<ns::String>(requests[0]->objectForKey("verdict"))->utf8(), "ok");
  auto body =
      ns::cast<ns::Dictionary>(ns::cast<ns::Dictionary>(requests[0]->objectForKey("body"))->objectForKey("body"));
  ASSERT_TRUE(body);
  EXPECT_EQ(ns::cast<ns::String>(body->objectForKey("content"))->utf8(), "Xin chào.");
  EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("sourceTid"))->longLongValue(), 64);
  EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("targetTid"))->longLongValue(), 3);
}

TEST_F(AppEndToEnd, TheAssistantSearchesTheWebOrOpensAStoredAction) {
  struct Case {
    const char* said;
    const char* action;  // a stored action's name and address, or none
    const char* address;
    const char* opened;
  };
  const Case cases[] = {
      {"weather in Hanoi", nullptr, nullptr, "https://www.google.com/search?q=weather%20in%20Hanoi.\n"},
      {"Team calendar", "Team Calendar", "www.calendar.example.com/team", "http://www.calendar.example.com/team\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    if (c.action) {
      // Stored as the action page stores one, in the store of the application's user.
      Process seed({NORVO_SEED_ACTION, c.action, "url", c.address}, environment(), home_.path() / "seed.log");
      ASSERT_EQ(seed.wait(), 0) << voicetest::readFile(home_.path() / "seed.log");
    }
    fs::remove(opened_);
    fs::remove(keyRecord_);
    startServices(c.said);
    {
      auto app = startOffscreen(press(90));
      ASSERT_TRUE(waitUntil([&] { return !opened().empty(); })) << log();
      EXPECT_EQ(opened(), c.opened);
    }
    EXPECT_TRUE(pastes().empty());
    EXPECT_FALSE(fs::exists(keyRecord_));
  }
}

TEST_F(AppEndToEnd, AProgramItStartsGetsTheUsersEnvironmentNotThePlatformChosenForTheApplication) {
  // No display: the application runs offscreen, a platform it chose for itself (first case) or
  // was given in its settings (second case, beside the user's own $QT_QPA_PLATFORM). The program
  // it starts for the search (the user's browser) writes down the $QT_QPA_PLATFORM it got.
  struct Case {
    const char* userPlatform;  // $QT_QPA_PLATFORM of the user's session, or none
    std::vector<std::string> arguments;
    const char* seen;
  };
  const Case cases[] = {
      {nullptr, {}, "(unset)\n"},
      {"minimal", {"-NorvoQtPlatform", "offscreen"}, "minimal\n"},
  };
  // This test's own environment, put back when it ends.
  struct SavedEnvironment {
    std::map<std::string, std::optional<std::string>> values;
    ~SavedEnvironment() {
      for (const auto& [name, value] : values)
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }
  } saved;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    saved.values[name] = value ? std::optional<std::string>(value) : std::nullopt;
    ::unsetenv(name);
  }
  const fs::path seen = home_.path() / "platform-seen.txt";
  writeFile(opener_,
            "#!/bin/sh\nprintf '%s\\n' \"${QT_QPA_PLATFORM-(unset)}\" > '" + seen.string() +
                "'\nprintf '%s\\n' \"$*\" >> '" + opened_.string() + "'\n",
            fs::perms::owner_all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userPlatform ? c.userPlatform : "(none)");
    fs::remove(opened_);
    fs::remove(seen);
    fs::remove(log_);
    startServices("weather in Hanoi");
    writeFile(keys_, press(90));
    auto env = environment();
    env["NORVO_INPUT_BACKEND"] = "scripted";
    env["NORVO_KEY_SCRIPT"] = keys_.string();
    if (c.userPlatform) env["QT_QPA_PLATFORM"] = c.userPlatform;
    {
      auto app = start(env, c.arguments);
      ASSERT_TRUE(waitUntil([&] { return !opened().empty(); })) << log();
    }
    EXPECT_TRUE(logHas("Qt platform: offscreen")) << log();
    EXPECT_EQ(voicetest::readFile(seen), c.seen);
  }
}

// ---- Under X11 -----------------------------------------------------------------------------------
// (the desktops are in app_desktop_harness.h)

TEST_F(AppEndToEndUnderX11, TheDictatedTextLandsInAnotherProgramsTextField) {
  startServices("Meet me at noon");
  startDesktop();
  // F19 is held until the speech service has had the whole recording in full frames.
  key(197, true);
  const bool heardAll = waitUntil([&] { return heard(1, wholeRecording()); });
  key(197, false);
  EXPECT_TRUE(heardAll) << log();
  EXPECT_TRUE(field_->waitForLine("text: Meet me at noon.")) << field_->text() << "\n" << log();
}

// While one of the mouse's keys is down the key capture's grab is active and the X server gives
// it every key: the paste key waits for the release, and then reaches the field.
TEST_F(AppEndToEndUnderX11, AResultThatLandsWhileTheNextPressIsHeldIsPastedAtItsRelease) {
  startServices("Meet me at noon");
  startDesktop();
  key(197, true);
  ASSERT_TRUE(waitUntil([&] { return heard(1, wholeRecording()); })) << log();
  // The user presses F19 again before the result is in: the application stands still meanwhile,
  // so it gets the release and the next press before the result.
  ::kill(app_->pid(), SIGSTOP);
  key(197, false);
  key(197, true);
  ::kill(app_->pid(), SIGCONT);
  ASSERT_TRUE(waitUntil([&] { return logHas("---post---Meet me at noon."); })) << log();
  expectPastedAtTheReleaseOfF19("Meet me at noon.");
}

// F18 pressed and released while F19 is held ends the dictation; its result lands with F19 down.
TEST_F(AppEndToEndUnderX11, AResultOfF18InsideF19IsPastedAtTheReleaseOfF19) {
  startServices("Meet me at noon");
  startDesktop();
  dictateEndedByF18InsideF19("Meet me at noon.");
  expectPastedAtTheReleaseOfF19("Meet me at noon.");
}

// Ten presses in quick succession (well under a second each on an idle machine), each held just
// long enough to be heard and the next one coming as soon as the result is in: with the key's
// auto-repeat on, the press after a session is swallowed and its repeat starts the next one,
// so a result lands while the next press is down. Every text arrives, in order.
TEST_F(AppEndToEndUnderX11, TenQuickPressesPutAllTenTextsInTheFieldInOrder) {
  std::vector<std::string> said;
  std::string expected;
  for (int i = 1; i <= 10; ++i) {
    said.push_back("Note " + std::to_string(i));
    expected += said.back() + ".";
  }
  // A press released this soon sends an end frame shorter than a full frame, or, depending on how
  // the capture's chunks fell, a full one or none at all, which the service cannot tell from the
  // middle of a recording: there it ends the recording by the quiet time that follows, as a real
  // service does, well within the session's wait for its reply.
  startServices("(more than ten)", "{}", said, "2");
  startDesktop();
  dictateEach(said);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil([&] { return fieldText() == expected; })) << field_->text() << "\n" << log();
  std::vector<std::string> inOrder;
  for (const auto& s : said) inOrder.push_back(s + ".");
  EXPECT_EQ(pastes(), inOrder);
}

// A client that takes the clipboard back as soon as it loses it: the application sees, from the
// X server, that the clipboard no longer holds its text, shows the failure window and pastes nothing.
TEST_F(AppEndToEndUnderX11, AClientThatTakesTheClipboardBackIsSeenAndNothingIsPasted) {
  startServices("Meet me at noon");
  startDesktop();
  input::SelectionOwner greedy(server_.name(), "what the user copied before", "CLIPBOARD",
                               input::SelectionOwner::Retake::yes);
  ASSERT_TRUE(greedy.owns());
  dictateEndedByF18InsideF19("Meet me at noon.");
  // The application's write made it lose the clipboard, and it took it back.
  ASSERT_TRUE(waitUntil([&] { return greedy.retaken() >= 1; })) << log();
  key(197, false);
  EXPECT_TRUE(waitUntil([&] { return logHas("the clipboard did not take the text: the failure window shows"); }))
      << log();
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(fieldText(), "");
}

// An application that is busy when the paste key comes must get the text of that key whenever it
// asks, never the next one; a program reading the clipboard meanwhile is not the application
// fetching it.
TEST_F(AppEndToEndUnderX11, TextsQueuedForABusyApplicationLandOnceEachInOrder) { twoTextsReachABusyField(false); }

TEST_F(AppEndToEndUnderX11, AProgramPollingTheClipboardDoesNotCountAsTheBusyApplicationsFetch) {
  twoTextsReachABusyField(true);
}

// GTK 3 fields (most Linux applications): GtkTextView first asks for its own rich-text type, which
// the clipboard does not have, and both ask for text/plain;charset=utf-8 before UTF8_STRING. Each
// text lands once, in order, whether the two were queued at once or came one after the other.
TEST_F(AppEndToEndUnderX11, GtkFieldsGetEveryTextOnceInOrder) {
  for (const char* widget : {"entry", "textview"}) {
    for (bool queued : {true, false}) {
      SCOPED_TRACE(std::string(widget) + (queued ? ", two texts queued" : ", one press after the other"));
      const auto [argv, missing] = gtkField({"--widget", widget});
      if (!missing.empty()) GTEST_SKIP() << missing;
      twoTextsReachTheField(argv, queued);
      if (HasFatalFailure()) return;
      endCase();
    }
  }
}

// Fields that read the clipboard as browsers do: twice for one Ctrl+V, inserting what the second
// read returned; or asking for text/plain;charset=utf-8 first; or, as LibreOffice does, over a
// second X connection of its process, while its window is on the first. The text stays on the
// clipboard until the field's reads are over, and counts as fetched.
TEST_F(AppEndToEndUnderX11, AFieldThatReadsTheClipboardTwiceOrAsksForTheMimeTypeFirstGetsEachTextOnce) {
  for (const char* reads : {"twice", "mime-first", "second-connection"}) {
    SCOPED_TRACE(reads);
    const auto [argv, missing] = gtkField({"--reads", reads});
    if (!missing.empty()) GTEST_SKIP() << missing;
    twoTextsReachTheField(argv, true);
    if (HasFatalFailure()) return;
    endCase();
  }
}

// A GtkTextView busy for four seconds at each Ctrl+V: it asks for its own rich-text type first
// (refused) and answers the desktop's ping before it asks for the text. Each text lands once, in
// order, and no failure window says one was not pasted, whether the two were queued at once or
// the second came while the first one's paste waited for the field.
TEST_F(AppEndToEndUnderX11, ABusyGtkTextViewGetsEachTextOnceInOrderAndNoFailureWindow) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "two texts queued" : "one press after the other");
    const auto [argv, missing] = gtkField({"--widget", "textview", "--busy", "4"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    twoTextsReachTheField(argv, queued);
    if (HasFatalFailure()) return;
    endCase();
  }
}

// A clipboard manager that takes each new text over, the same, and hands it out itself: the field
// (a GtkTextView, which answers the desktop's ping once it has handled the paste key) reads from
// it, each text lands once, in order, and no failure window says it was not pasted.
TEST_F(AppEndToEndUnderX11, TextsAClipboardManagerTakesOverLandOnceEachWithoutAFailureWindow) {
  const auto [argv, missing] = gtkField({"--widget", "textview"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  twoTextsReachTheField(argv, true, "takeover");
  if (HasFatalFailure()) return;
  EXPECT_NE(clipboardClient_->output->text().find("took: Alpha one.\n"), std::string::npos)
      << clipboardClient_->output->text();
  EXPECT_NE(clipboardClient_->output->text().find("took: Bravo two\n"), std::string::npos)
      << clipboardClient_->output->text();
}

// A text belongs to the window it was dictated into: the user moves to another program's window
// before its paste key's turn (F19 still held). No paste key goes out, the failure window says
// the text is on the clipboard, and neither field gets anything.
TEST_F(AppEndToEndUnderX11, ATextIsNotPastedIntoAWindowTheUserMovedToBeforeItsTurn) {
  startServices("Meet me at noon");
  textsHeldBackWhenTheUserMoves([&] { dictateEndedByF18InsideF19("Meet me at noon."); }, {"Meet me at noon."});
}

// Two texts wait for F19's release, and the user moves to another window: both are held back, and
// the clipboard ends with both, one a line, in their order.
TEST_F(AppEndToEndUnderX11, EveryTextHeldBackIsLeftOnTheClipboardInOrder) {
  startServices("(more than two)", R"({"Bravo two.": "Bravo two"})", {"Alpha one", "Bravo two"}, "2");
  textsHeldBackWhenTheUserMoves([&] { dictateTwoQueued("Alpha one.", "Bravo two"); }, {"Alpha one.", "Bravo two"});
}

// The session ends (SIGTERM) while a text waits for its paste key: the application quits the
// normal way and says so; the text is left to the clipboard manager, where one runs.
TEST_F(AppEndToEndUnderX11, ATextWaitingAtSigtermIsLeftToTheClipboardManager) { textWaitingAtSigterm(true); }

TEST_F(AppEndToEndUnderX11, ATextWaitingAtSigtermIsToldOfWithoutAClipboardManager) { textWaitingAtSigterm(false); }

// ---- Under a Wayland compositor ------------------------------------------------------------------

TEST_F(AppUnderSway, TheDictatedTextLandsInAWaylandAndAnX11TextFieldAndNoPopUpTakesTheFocus) {
  struct Case {
    const char* target;    // the text field's platform
    const char* platform;  // its Qt platform
  };
  const Case cases[] = {{"a native Wayland client", "wayland"}, {"an X11 client on XWayland", "xcb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    if (const std::string why = startSway(); !why.empty()) GTEST_SKIP() << why;
    // The session asks for Wayland; the application runs on XWayland all the same.
    startApplication();
    if (HasFatalFailure()) return;
    startField(c.platform);
    if (HasFatalFailure()) return;
    // Until the text arrives the compositor's focus is the field's.
    const bool arrived = pasteReachesTheField([&] {
      return voicetest::readFile(keyRecord_).find("post 9 control\n") != std::string::npos;
    });
    EXPECT_TRUE(arrived) << field_->text() << "\n" << log() << "\n" << sway_->log();
    EXPECT_EQ(voicetest::readFile(keyRecord_), "post 9 control\n");
    // No window of the application took the focus: it went to the main window at the start, then
    // to the field, and back to the main window only when the test clicked.
    const Focus focus = focusChanges();
    EXPECT_EQ(focus.toOthers, 0u) << joined(focus.names);
    EXPECT_LE(focus.toMainAfterField, static_cast<std::size_t>(clicks_)) << joined(focus.names);
    stopSession();
  }
}

// Qt's Wayland platform chosen for the application on its command line: the compositor focuses its
// pop-ups, so the paste key would reach the application's own result window. It never goes out;
// the failure window says the text is on the clipboard, and the user pastes it where they want.
TEST_F(AppUnderSway, WithQtsWaylandPlatformChosenTheTextStaysOnTheClipboardAndNoPasteKeyGoesOut) {
  if (const std::string why = startSway(); !why.empty()) GTEST_SKIP() << why;
  startApplication({"-platform", "wayland"});
  if (HasFatalFailure()) return;
  startField("wayland");
  if (HasFatalFailure()) return;
  const std::string notPasted =
      "a window of the application's own has the keyboard focus: the text stays on the "
      "clipboard, the failure window shows, nothing was pasted";
  waitUntil([&] { return logHas(notPasted) || fs::exists(keyRecord_); }, 90s);
  ASSERT_TRUE(logHas(notPasted)) << log() << "\n" << sway_->log();
  EXPECT_FALSE(fs::exists(keyRecord_)) << voicetest::readFile(keyRecord_);
  EXPECT_TRUE(pastes().empty());
  const Focus focus = focusChanges();
  EXPECT_GE(focus.toOthers, 1u) << "no pop-up took the focus: " << joined(focus.names);
  // The user clicks into the field and pastes: the clipboard has the text.
  clickIntoTheField();
  EXPECT_TRUE(pasteReachesTheField([] { return true; })) << field_->text() << "\n" << log();
  EXPECT_FALSE(fs::exists(keyRecord_));
}

// Two texts into an application that handles the paste key only after four seconds: the second
// text is in long before then, and takes the clipboard (through the compositor's data control)
// only once the first one was read and its reads are over.
TEST_F(AppUnderSway, TextsQueuedForASlowApplicationLandOnceEachInOrder) {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the first reply comes seconds after its key's release: the second press
  // then starts before it and ends its session, so the case cannot queue two texts within the ten
  // seconds a paste may wait for its read on Wayland. The queue itself runs under it in the X11
  // tests.
  GTEST_SKIP() << "the press timing of this case does not hold under ThreadSanitizer";
#endif
  if (const std::string why = startSway(); !why.empty()) GTEST_SKIP() << why;
  // The second press's first key down is swallowed, as after every session; its repeat starts it.
  startApplication({}, "15.0 down 80\n17.0 up 80\n" + pressAfterASession(18.0, 20.0), {"Alpha one", "Bravo two"});
  if (HasFatalFailure()) return;
  startField("xcb", {"--busy-before-paste", "4"});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eachPasteKeyReachesTheField("Alpha one.Bravo two.")) << field_->text() << "\n" << log();
  EXPECT_EQ(pastes(), (std::vector<std::string>{"Alpha one.", "Bravo two."}));
  EXPECT_FALSE(logHas("did not fetch the text")) << log();
}

TEST_F(AppEndToEnd, UnderWestonARefusedClipboardWriteShowsTheFailureWindowInsteadOfPasting) {
  // Weston offers no data control, and refuses a native Wayland client's clipboard write made
  // without an input event of its own: the user chose Qt's Wayland platform for the application
  // here, in its settings (the session's QT_QPA_PLATFORM alone would leave it on XWayland).
  HeadlessCompositor weston(HeadlessCompositor::Kind::weston);
  if (const std::string why = weston.start(); !why.empty()) GTEST_SKIP() << why;
  startServices("Meet me at noon");
  writeFile(keys_, press(80));
  auto env = environment();
  for (const auto& [name, value] : weston.environment()) env[name] = value;
  env["QT_QPA_PLATFORM"] = "wayland";
  env["NORVO_INPUT_BACKEND"] = "scripted";
  env["NORVO_KEY_SCRIPT"] = keys_.string();
  env["NORVO_KEY_RECORD"] = keyRecord_.string();
  auto app = start(env, {"-NorvoQtPlatform", "wayland"});
  ASSERT_TRUE(waitUntil([&] { return logHas("the clipboard did not take the text: the failure window shows"); }))
      << log() << "\n"
      << weston.log();
  app.reset();
  // No paste key went out, so nothing stale was inserted.
  EXPECT_FALSE(fs::exists(keyRecord_)) << voicetest::readFile(keyRecord_);
  EXPECT_TRUE(pastes().empty());
}

// The application's main window under a window manager (openbox on Xvfb), as the user handles it:
// minimized from its title bar, then asked for by launching the program again; asked to be
// maximized, which its fixed layout does not allow.
class AppUnderOpenbox : public AppEndToEndUnderX11 {
 protected:
  AppUnderOpenbox() { screen_ = "1280x800x24"; }  // room for the main window and the desktop around it
  void SetUp() override {
    AppEndToEndUnderX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (input::findProgram("openbox").empty()) GTEST_SKIP() << "openbox is not installed";
    windowManager_ = std::make_unique<Process>(std::vector<std::string>{input::findProgram("openbox"), "--sm-disable"},
                                               std::map<std::string, std::string>{
                                                   {"DISPLAY", server_.name()},
                                                   {"HOME", home_.path().string()},
                                                   {"XDG_CONFIG_HOME", (home_.path() / "config").string()}},
                                               home_.path() / "openbox.log");
    const Atom manager = atom("WM_S0");
    ASSERT_TRUE(waitUntil([&] { return XGetSelectionOwner(hand_, manager) != 0; }))
        << voicetest::readFile(home_.path() / "openbox.log");
  }
  void TearDown() override {
    AppEndToEndUnderX11::TearDown();
    windowManager_.reset();
  }

  std::map<std::string, std::string> desktopEnvironment() {
    auto env = environment();
    env["DISPLAY"] = server_.name();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["NORVO_INPUT_BACKEND"] = "scripted";
    env["WAYLAND_DISPLAY"] = "";
    env["XDG_SESSION_TYPE"] = "x11";
    return env;
  }

  // The user's hand on the mouse: a left-button drag from (x, y) to (toX, y).
  void drag(int x, int y, int toX) {
    XTestFakeMotionEvent(hand_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(hand_, 1, True, CurrentTime);
    XTestFakeMotionEvent(hand_, -1, (x + toX) / 2, y, CurrentTime);
    XTestFakeMotionEvent(hand_, -1, toX, y, CurrentTime);
    XTestFakeButtonEvent(hand_, 1, False, CurrentTime);
    XSync(hand_, False);
  }

  Atom atom(const char* name) { return XInternAtom(hand_, name, False); }
  // Whether a list of atoms (a property's values) holds the atom `name`.
  bool holds(const std::vector<long>& atoms, const char* name) {
    return std::find(atoms.begin(), atoms.end(), static_cast<long>(atom(name))) != atoms.end();
  }

  // The 32-bit values of a window's property (empty when it has none).
  std::vector<long> property(Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(hand_, window, atom(name), 0, 64, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    if (data) XFree(data);
    return values;
  }

  // The window manager's client of the application's main window: of its process, 760 by 520.
  Window mainWindow(pid_t pid) {
    for (long client : property(DefaultRootWindow(hand_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto window = static_cast<Window>(client);
      const auto owner = property(window, "_NET_WM_PID", XA_CARDINAL);
      XWindowAttributes attributes{};
      if (owner.size() == 1 && owner[0] == pid && XGetWindowAttributes(hand_, window, &attributes) &&
          attributes.width == 760 && attributes.height == 520) {
        return window;
      }
    }
    return 0;
  }

  // The window's ICCCM state: 1 normal, 3 iconic (minimized); 0 when it has none.
  long state(Window window) {
    const auto values = property(window, "WM_STATE", atom("WM_STATE"));
    return values.empty() ? 0 : values[0];
  }

  // What a pager or a title-bar button asks of the window manager for a window.
  void askWindowManager(Window window, const char* message, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(hand_, DefaultRootWindow(hand_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(hand_, False);
  }

  std::unique_ptr<Process> windowManager_;
};

TEST_F(AppUnderOpenbox, AMinimizedMainWindowComesBackAtTheNextLaunchAndNeverGrowsPastItsLayout) {
  startServices("unused");
  app_ = start(desktopEnvironment());
  Window window = 0;
  ASSERT_TRUE(waitUntil([&] { return (window = mainWindow(app_->pid())) != 0 && state(window) == 1; })) << log();
  ASSERT_TRUE(waitUntil([&] { return logHas("firt use"); })) << log();  // it listens for later launches

  // The window manager offers no maximize, and a request for it changes nothing. The minimize
  // asked right after it is handled after it: once the window is minimized, the request is done.
  const auto allowed = property(window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM);
  EXPECT_TRUE(holds(allowed, "_NET_WM_ACTION_MINIMIZE"));
  EXPECT_FALSE(holds(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
  EXPECT_FALSE(holds(allowed, "_NET_WM_ACTION_MAXIMIZE_VERT"));
  askWindowManager(window, "_NET_WM_STATE",
                   {1, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                    static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 1, 0});
  // Minimized as the title bar's button does it.
  ASSERT_TRUE(XIconifyWindow(hand_, window, DefaultScreen(hand_)));
  XSync(hand_, False);
  ASSERT_TRUE(waitUntil([&] { return state(window) == 3; }));
  const auto states = property(window, "_NET_WM_STATE", XA_ATOM);
  EXPECT_FALSE(holds(states, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_FALSE(holds(states, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(hand_, window, &attributes));
  EXPECT_EQ(attributes.width, 760);
  EXPECT_EQ(attributes.height, 520);

  // The user starts the program again: that copy ends, and the window is back on screen.
  auto second = start(desktopEnvironment());
  EXPECT_EQ(second->wait(), 0) << log();
  EXPECT_TRUE(waitUntil([&] {
    XWindowAttributes now{};
    return state(window) == 1 && XGetWindowAttributes(hand_, window, &now) && now.map_state == IsViewable;
  })) << log();
  EXPECT_TRUE(logHas("reopen asked by a second launch")) << log();
}

// Word translation looks at what the user selects in other programs: a drag in the application's
// own main window offers no trigger, a drag elsewhere on the screen does.
TEST_F(AppUnderOpenbox, ADragInsideTheApplicationOffersNoTranslation) {
  startServices("unused");
  app_ = start(desktopEnvironment(), {"-transformWordSwitchOn", "YES"});
  Window window = 0;
  ASSERT_TRUE(waitUntil([&] { return (window = mainWindow(app_->pid())) != 0 && state(window) == 1; })) << log();
  int x = 0, y = 0;
  Window child = 0;
  ASSERT_TRUE(XTranslateCoordinates(hand_, window, DefaultRootWindow(hand_), 0, 0, &x, &y, &child));
  ASSERT_GT(x, 100);  // the window stands in the middle of the screen, the desktop around it
  ASSERT_GT(y, 100);
  const std::string trigger = "取词？翻译窗口-----";
  // A drag on the desktop, again until the application's mouse watch is under way (the next one
  // only when the last one was missed).
  ASSERT_TRUE(waitUntil([&] {
    drag(20, 20, 80);
    return voicetest::waitWithoutMainQueue([&] { return logCount(trigger) > 0; }, 5s);
  })) << log();
  // Across the main window's page area: the application says it leaves the press out.
  const std::string ownPress = "a press in a window of the application's own; not reported";
  drag(x + 200, y + 300, x + 400);
  ASSERT_TRUE(waitUntil([&] { return logHas(ownPress); })) << log();
  const std::size_t before = logCount(trigger);
  // On the desktop again, after it (away from where a trigger of the first drag may stand): that
  // drag is the one the trigger is for.
  drag(20, 740, 80);
  EXPECT_TRUE(waitUntil([&] { return logCount(trigger) == before + 1; })) << log();
  EXPECT_EQ(logCount(ownPress), 1u);
}

}  // namespace
