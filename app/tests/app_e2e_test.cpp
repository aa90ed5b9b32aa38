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

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "app_end_to_end.h"
#include "standin.h"
// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include "x11_fixture.h"
#include "x11_selection_owner.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_folder.h"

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

// Reads what a program prints, a line at a time.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, O_NONBLOCK); }
  ~Output() { ::close(fd_); }
  bool waitForLine(const std::string& line, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_.find(line + "\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      read(100ms);
    }
    return true;
  }
  // Takes what the program printed, waiting at most `wait` for something to come.
  void read(std::chrono::milliseconds wait) {
    pollfd pfd{fd_, POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(wait.count()));
    readWaiting();
  }
  // What it printed so far.
  const std::string& text() {
    readWaiting();
    return text_;
  }

 private:
  void readWaiting() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
  }

  int fd_;
  std::string text_;
};

// The application under Xvfb with its X11 key capture and XTest, the user's hand on the mouse's
// keys, and the program the user dictates into, in another process, holding the focus.
class AppEndToEndUnderX11 : public AppEndToEnd {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    if (input::findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (!server_.start(screen_)) GTEST_SKIP() << "Xvfb cannot start here";
    hand_ = XOpenDisplay(server_.name().c_str());
    ASSERT_NE(hand_, nullptr);
  }
  void TearDown() override {
    if (fieldPid_ > 0) {
      ::kill(fieldPid_, SIGTERM);
      ::waitpid(fieldPid_, nullptr, 0);
    }
    field_.reset();
    app_.reset();
    clipboardClient_.reset();
    if (hand_) XCloseDisplay(hand_);
  }

  // Another program using the clipboard (e2e_clipboard_client): "poll" or "manager"; it is ready
  // once this returns.
  void startClipboardClient(const std::string& kind) {
    clipboardClient_ = std::make_unique<Peer>(std::vector<std::string>{"/usr/bin/env", "DISPLAY=" + server_.name(),
                                                                       NORVO_CLIPBOARD_CLIENT, kind});
    ASSERT_TRUE(clipboardClient_->output && clipboardClient_->output->waitForLine("ready"))
        << (clipboardClient_->output ? clipboardClient_->output->text() : "");
  }

  // Starts the application, then the text field (with `fieldArguments`), which takes the focus.
  void startDesktop(const std::vector<std::string>& fieldArguments = {}) {
    std::vector<std::string> fieldArgv = {NORVO_TEXT_FIELD, "-platform", "xcb", "-display", server_.name()};
    fieldArgv.insert(fieldArgv.end(), fieldArguments.begin(), fieldArguments.end());
    startDesktopWithField(fieldArgv);
  }
  // The same with the field program `fieldArgv` (it prints what the Qt field prints).
  void startDesktopWithField(const std::vector<std::string>& fieldArgv) {
    auto env = environment();
    env["DISPLAY"] = server_.name();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["NORVO_INPUT_BACKEND"] = "x11";
    app_ = start(env);
    // Keys pressed before the capture took them would reach nobody.
    ASSERT_TRUE(waitUntil([&] { return logHas("key capture: the mouse's keys are taken"); })) << log();
    startField(fieldArgv, fieldPid_, field_);
    XAutoRepeatOff(hand_);  // one key down a press, unless a test asks for more
    XSync(hand_, False);
  }
  void startField(const std::vector<std::string>& fieldArgv, pid_t& pid, std::unique_ptr<Output>& output) {
    std::vector<std::string> argv = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime_.string(),
                                     "DISPLAY=" + server_.name()};
    argv.insert(argv.end(), fieldArgv.begin(), fieldArgv.end());
    const int out = voicetest::spawnWithOutput(argv, pid);
    ASSERT_GE(out, 0);
    output = std::make_unique<Output>(out);
    ASSERT_TRUE(output->waitForLine("ready")) << output->text();
  }

  // The GTK 3 field program with `arguments`, once it is known to run here (the reason it does
  // not, otherwise).
  std::pair<std::vector<std::string>, std::string> gtkField(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/env", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "/usr/bin/python3",
                                     NORVO_GTK_FIELD};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int status = std::system(
        "/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\" "
        ">/dev/null 2>&1");
    return {argv, status == 0 ? "" : "GTK 3 for Python (python3-gi, gir1.2-gtk-3.0) is not installed"};
  }

  // One of the mouse's keys (X keycodes 196 F18, 197 F19, 198 F20) pressed or released.
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(hand_, keycode, down ? True : False, CurrentTime);
    XSync(hand_, False);
  }

  // Whether the speech service's `n`-th connection (from 1) has had `frames` audio frames.
  bool heard(std::size_t n, long long frames) const {
    auto summary = voicetest::readJson(speechRecord_ / "summary.json");
    auto counts = summary ? ns::cast<ns::Array>(summary->objectForKey("frames")) : nullptr;
    return counts && counts->count() >= n &&
           ns::cast<ns::Number>(counts->objectAtIndex(n - 1))->longLongValue() >= frames;
  }
  long long wholeRecording() const { return static_cast<long long>(pcm_.size() / 3840); }

  // How often the log has `line`.
  std::size_t logCount(const std::string& line) const {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  // The field's text now (its last "text: " line).
  std::string fieldText() {
    const std::string& out = field_->text();
    const auto at = out.rfind("text: ");
    if (at == std::string::npos) return {};
    return out.substr(at + 6, out.find('\n', at) - at - 6);
  }

  // A dictation whose result lands while F19 is held: F19 pressed, then F18 pressed and
  // released, which ends the dictation; the result is on the clipboard while F19 is still down.
  void dictateEndedByF18InsideF19(const std::string& text) {
    key(197, true);
    EXPECT_TRUE(waitUntil([&] { return heard(1, wholeRecording()); })) << log();
    key(196, true);
    key(196, false);
    EXPECT_TRUE(waitUntil([&] { return logHas("---post---" + text); })) << log();
  }

  // With `text`'s result in and F19 still held: the text is on the clipboard, its paste key waits
  // and nothing reached the field; once F19 is released the field gets it, pasted once, by a
  // paste key from the keyboard rather than one handed on by the key capture.
  void expectPastedAtTheReleaseOfF19(const std::string& text) {
    EXPECT_TRUE(waitUntil([&] { return logHas("the paste key waits for the release of the mouse's keys"); })) << log();
    EXPECT_EQ(input::pasteSelection(server_.name()), text);
    EXPECT_EQ(fieldText(), "");
    key(197, false);
    EXPECT_TRUE(field_->waitForLine("text: " + text)) << field_->text() << "\n" << log();
    EXPECT_EQ(pastes(), std::vector<std::string>{text});
    EXPECT_EQ(field_->text().find("sent key ignored"), std::string::npos) << field_->text();
  }

  // A program of the test's own, with what it prints; ended with SIGTERM when dropped.
  struct Peer {
    explicit Peer(std::vector<std::string> argv) {
      const int out = voicetest::spawnWithOutput(std::move(argv), pid);
      if (out >= 0) output = std::make_unique<Output>(out);
    }
    ~Peer() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    pid_t pid = -1;
    std::unique_ptr<Output> output;
  };

  // Dictates each of `said` in a press of its own, each held until its audio reached the speech
  // service; the next press comes as soon as the previous text is in (its paste may still wait):
  // with the key's auto-repeat on, the press after a session is swallowed and its repeat starts
  // the next one, so a result lands while the next press is down.
  void dictateEach(const std::vector<std::string>& said) {
    repeatF19();
    for (std::size_t n = 1; n <= said.size(); ++n) {
      SCOPED_TRACE("press " + std::to_string(n));
      key(197, true);
      ASSERT_TRUE(waitUntil([&] { return heard(n, 2); })) << log();
      key(197, false);
      ASSERT_TRUE(waitUntil([&] { return logHas("---post---" + said[n - 1] + "."); })) << log();
    }
  }

  // The top-level window with the title `name`, or 0.
  Window windowNamed(const std::string& name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(hand_, DefaultRootWindow(hand_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      if (XFetchName(hand_, children[i], &title) && title) {
        if (name == title) found = children[i];
        XFree(title);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // F19's auto-repeat on, as the mouse sends it.
  void repeatF19() {
    XAutoRepeatOn(hand_);
    XkbSetAutoRepeatRate(hand_, XkbUseCoreKbd, 200, 100);
    XKeyboardControl control;
    control.key = 197;
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(hand_, KBKey | KBAutoRepeatMode, &control);
    XSync(hand_, False);
  }

  // Two texts queued at once, each from a press inside a held F19: F18 pressed and released
  // inside it ends the dictation, whose text waits for F19's release; then F18 held inside it
  // (its first key down is swallowed, as after every session, and its repeat starts the voice
  // translation) and released, and the translation waits as well. F19's release is left to the
  // caller.
  void dictateTwoQueued(const std::string& dictated, const std::string& translated) {
    XAutoRepeatOn(hand_);
    XkbSetAutoRepeatRate(hand_, XkbUseCoreKbd, 200, 100);
    XKeyboardControl control;
    control.key = 196;
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(hand_, KBKey | KBAutoRepeatMode, &control);
    XSync(hand_, False);
    dictateEndedByF18InsideF19(dictated);
    key(196, true);
    ASSERT_TRUE(waitUntil([&] { return heard(2, 2); })) << log();
    key(196, false);
    ASSERT_TRUE(waitUntil([&] { return logHas("resultStr = " + translated); })) << log();
    EXPECT_EQ(fieldText(), "");
  }

  // Two texts into the field program `fieldArgv`, queued at once (`queued`) or from presses one
  // after the other: each lands once, in order, and no failure window says one was not pasted.
  // With `clipboardClient`, that kind of clipboard client runs beside them.
  void twoTextsReachTheField(const std::vector<std::string>& fieldArgv, bool queued,
                             const std::string& clipboardClient = "") {
    // Queued: a dictation, then a voice translation of what was said.
    startServices("(more than two)", R"({"Bravo two.": "Bravo two"})", {"Alpha one", "Bravo two"}, "2");
    startDesktopWithField(fieldArgv);
    if (HasFatalFailure()) return;
    if (!clipboardClient.empty()) startClipboardClient(clipboardClient);
    if (HasFatalFailure()) return;
    if (queued) {
      dictateTwoQueued("Alpha one.", "Bravo two");
      key(197, false);
    } else {
      dictateEach({"Alpha one", "Bravo two"});
    }
    if (HasFatalFailure()) return;
    const std::vector<std::string> texts = {"Alpha one.", queued ? "Bravo two" : "Bravo two."};
    EXPECT_TRUE(waitUntil([&] { return fieldText() == texts[0] + texts[1]; }, 90s)) << field_->text() << "\n" << log();
    EXPECT_EQ(pastes(), texts);
    EXPECT_FALSE(logHas("did not fetch the text")) << log();
  }

  // Ends the application and the field, and forgets what the stand-ins recorded, for another case.
  void endCase() {
    if (fieldPid_ > 0) {
      ::kill(fieldPid_, SIGTERM);
      ::waitpid(fieldPid_, nullptr, 0);
      fieldPid_ = -1;
    }
    field_.reset();
    app_.reset();
    speech_.reset();
    address_.reset();
    translation_.reset();
    fs::remove_all(speechRecord_);
    fs::remove(log_);
  }

  // Two texts, the second one in while the field is busy with the first one's paste key (for six
  // seconds before it asks for the text): each lands once, in order.
  void twoTextsReachABusyField(bool polled) {
    // Presses this short may send no end frame the service can tell from the middle of a
    // recording (see the ten presses below): the quiet time after the audio ends it.
    startServices("(more than two)", "{}", {"First note", "Second note"}, "2");
    startDesktop({"--busy-before-paste", "6"});
    if (polled) startClipboardClient("poll");
    if (HasFatalFailure()) return;
    dictateEach({"First note", "Second note"});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil([&] { return fieldText() == "First note.Second note."; }, 90s)) << field_->text() << "\n"
                                                                                          << log();
    EXPECT_EQ(pastes(), (std::vector<std::string>{"First note.", "Second note."}));
    if (polled) {
      EXPECT_NE(clipboardClient_->output->text().find("read: First note.\nread: Second note.\n"), std::string::npos)
          << clipboardClient_->output->text();
    }
  }

  // A text waits for the release of F19 when the application is sent SIGTERM.
  void textWaitingAtSigterm(bool manager) {
    startServices("Meet me at noon");
    startDesktop();
    if (manager) startClipboardClient("manager");
    if (HasFatalFailure()) return;
    dictateEndedByF18InsideF19("Meet me at noon.");
    ASSERT_TRUE(waitUntil([&] { return logHas("the paste key waits for the release of the mouse's keys"); })) << log();
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    EXPECT_EQ(app_->wait(), 0) << log();
    key(197, false);
    EXPECT_TRUE(logHas("SIGTERM: the application quits")) << log();
    const std::string told = manager ? "1 text was not pasted: the application quits; the clipboard manager keeps "
                                       "the clipboard, which holds them, one a line"
                                     : "1 text was not pasted: the application quits; the clipboard holds them, one "
                                       "a line, and no clipboard manager keeps it";
    EXPECT_TRUE(logHas(told)) << log();
    // The text itself only at debug level (on in these runs).
    EXPECT_TRUE(logHas("] not pasted: Meet me at noon.")) << log();
    // The application's log file was written out on the way.
    EXPECT_NE(voicetest::readFile(home_.path() / "Documents" / "logFile.txt").find(told), std::string::npos);
    if (manager) {
      EXPECT_NE(clipboardClient_->output->text().find("saved: Meet me at noon.\n"), std::string::npos)
          << clipboardClient_->output->text();
      // The manager takes the clipboard over once it sees it without an owner, a moment after the
      // application ended.
      EXPECT_TRUE(clipboardClient_->output->waitForLine("took over")) << clipboardClient_->output->text();
      EXPECT_EQ(input::pasteSelection(server_.name()), "Meet me at noon.");
    } else {
      EXPECT_EQ(input::pasteSelection(server_.name()), std::nullopt);
    }
    EXPECT_EQ(fieldText(), "");
  }

  // `dictate` leaves `texts` waiting for F19's release, dictated into the desktop's field; then the
  // user moves to another program's field and releases F19. No paste key goes out, neither field
  // gets anything, and the clipboard holds every text, one a line, in their order.
  void textsHeldBackWhenTheUserMoves(const std::function<void()>& dictate, const std::vector<std::string>& texts) {
    const auto [gtk, missing] = gtkField({"--title", "Other field", "--focus-once"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    startDesktop();
    if (HasFatalFailure()) return;
    // The other program's field, which the user will move to; the first field takes the focus back.
    pid_t otherPid = -1;
    std::unique_ptr<Output> other;
    struct Ended {
      pid_t& pid;
      ~Ended() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    } ended{otherPid};
    startField(gtk, otherPid, other);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(field_->waitForLine("focus back")) << field_->text();
    const Window otherWindow = windowNamed("Other field");
    ASSERT_NE(otherWindow, 0u);
    dictate();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return logHas("the paste key waits for the release of the mouse's keys"); })) << log();
    // The user moves to the other window (the first field stands still, or it would take the focus
    // back), then releases F19.
    ::kill(fieldPid_, SIGSTOP);
    XSetInputFocus(hand_, otherWindow, RevertToParent, CurrentTime);
    XSync(hand_, False);
    key(197, false);
    const std::string told =
        "the keyboard focus moved to another window since the text was dictated: the text stays on the clipboard, "
        "the failure window shows, nothing was pasted";
    const std::string heldBack = texts.size() == 1 ? "1 text was held back: the clipboard holds it"
                                                   : std::to_string(texts.size()) +
                                                         " texts were held back: the clipboard holds them, one a line";
    EXPECT_TRUE(waitUntil([&] { return logHas(heldBack); })) << log();
    EXPECT_EQ(logCount(told), texts.size()) << log();
    std::string clipboard;
    for (const auto& text : texts) {
      EXPECT_TRUE(logHas("] not pasted: " + text)) << log();
      clipboard += (clipboard.empty() ? "" : "\n") + text;
    }
    EXPECT_TRUE(pastes().empty()) << log();
    EXPECT_EQ(input::pasteSelection(server_.name()), clipboard);
    ::kill(fieldPid_, SIGCONT);
    EXPECT_EQ(other->text().find("paste key"), std::string::npos) << other->text();
    EXPECT_EQ(other->text().find("text: " + texts.front().substr(0, 4)), std::string::npos) << other->text();
    EXPECT_EQ(fieldText(), "");
  }

  std::string screen_ = "320x240x24";  // Xvfb's screen
  input::Xvfb server_;
  Display* hand_ = nullptr;
  std::unique_ptr<Process> app_;
  pid_t fieldPid_ = -1;
  std::unique_ptr<Output> field_;
  std::unique_ptr<Peer> clipboardClient_;
};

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

// Runs a program to its end and returns what it printed.
std::string runForOutput(const std::vector<std::string>& argv) {
  pid_t pid = -1;
  const int out = voicetest::spawnWithOutput(argv, pid);
  if (out < 0) return {};
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out);
  ::waitpid(pid, nullptr, 0);
  return text;
}

// Sway's window events as they come (swaymsg subscribed to them): each window the compositor gives
// the keyboard focus to. get_tree shows only the window focused at the moment it is asked and does
// not list override-redirect X11 windows; the stream misses no change.
class WindowEvents {
 public:
  struct Focus {
    long long id;      // sway's container
    std::string name;  // the window's title then
  };

  explicit WindowEvents(std::vector<std::string> argv) {
    const int out = voicetest::spawnWithOutput(std::move(argv), pid_);
    if (out >= 0) output_ = std::make_unique<Output>(out);
  }
  ~WindowEvents() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  // Waits until the subscription holds: sway sends a new subscriber of tick events a first tick.
  bool subscribed() {
    return output_ && waitUntil([&] {
             read();
             return subscribed_;
           });
  }
  // The focus changes so far, in order.
  const std::vector<Focus>& focusChanges() {
    read();
    return focus_;
  }

 private:
  // One event a line (swaymsg -r).
  void read() {
    if (!output_) return;
    output_->read(0ms);
    const std::string& text = output_->text();
    for (auto end = text.find('\n', parsed_); end != std::string::npos; end = text.find('\n', parsed_)) {
      auto event = ns::cast<ns::Dictionary>(ns::json::parse(text.substr(parsed_, end - parsed_)));
      parsed_ = end + 1;
      if (!event) continue;
      if (auto first = ns::cast<ns::Number>(event->objectForKey("first"))) {
        subscribed_ = subscribed_ || first->boolValue();
        continue;
      }
      auto change = ns::cast<ns::String>(event->objectForKey("change"));
      auto container = ns::cast<ns::Dictionary>(event->objectForKey("container"));
      if (!change || change->utf8() != "focus" || !container) continue;
      auto id = ns::cast<ns::Number>(container->objectForKey("id"));
      auto name = ns::cast<ns::String>(container->objectForKey("name"));
      focus_.push_back({id ? id->longLongValue() : 0, name ? name->utf8() : ""});
    }
  }

  pid_t pid_ = -1;
  std::unique_ptr<Output> output_;
  std::size_t parsed_ = 0;
  bool subscribed_ = false;
  std::vector<Focus> focus_;
};

// A headless compositor of the test's own, with XWayland: sway (a wlroots compositor, with data
// control) or weston (without). Sway refuses to run as root: as root it runs as the user nobody,
// in a runtime folder of that user.
class HeadlessCompositor {
 public:
  enum class Kind { sway, weston };

  explicit HeadlessCompositor(Kind kind) : kind_(kind) {
    // As root the compositor's user (nobody) has to reach its runtime folder.
    std::string pattern = testsupport::temporaryPattern("norvo-compositor-XXXXXX", testsupport::Reach::everyone);
    if (::mkdtemp(pattern.data())) runtime_ = pattern;
  }
  ~HeadlessCompositor() {
    process_.reset();
    if (!runtime_.empty()) fs::remove_all(runtime_);
  }

  // Starts it and waits for its Wayland socket and X display; the reason when it cannot.
  std::string start() {
    const std::string program = input::findProgram(kind_ == Kind::sway ? "sway" : "weston");
    if (program.empty()) return kind_ == Kind::sway ? "sway is not installed" : "weston is not installed";
    if (input::findProgram("Xwayland").empty()) return "Xwayland is not installed";
    if (runtime_.empty()) return "no runtime folder";
    std::vector<std::string> argv;
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_.string()}, {"HOME", runtime_.string()}};
    if (kind_ == Kind::sway) {
      // XWayland runs as the compositor's user: the user of the test is let in (xhost) before
      // the display is told.
      if (input::findProgram("xhost").empty()) return "xhost is not installed";
      std::ofstream(runtime_ / "config") << "xwayland enable\n"
                                         << "exec sh -c 'xhost +si:localuser:$(id -un " << ::geteuid()
                                         << ") && printf %s \"$DISPLAY\" > " << (runtime_ / "x-display").string()
                                         << "'\n";
      env["WLR_BACKENDS"] = "headless";
      env["WLR_LIBINPUT_NO_DEVICES"] = "1";
      env["WLR_RENDERER"] = "pixman";
      if (::geteuid() == 0) {
        const std::string setpriv = input::findProgram("setpriv");
        if (setpriv.empty()) return "sway refuses root, and setpriv is missing to run it as nobody";
        if (::chown(runtime_.c_str(), 65534, 65534) != 0) return "cannot hand the runtime folder to nobody";
        argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
      argv.insert(argv.end(), {program, "-c", (runtime_ / "config").string()});
    } else {
      argv = {program, "--backend=headless-backend.so", "--socket=wayland-1", "--xwayland", "--idle-time=0"};
    }
    env["WAYLAND_DISPLAY"] = "";
    env["DISPLAY"] = "";
    process_ = std::make_unique<Process>(argv, env, runtime_ / "compositor.log");
    if (!process_->started()) return "the compositor did not start";
    const bool up = waitUntil([&] {
      if (!fs::exists(runtime_ / "wayland-1")) return false;
      if (kind_ == Kind::sway) return !voicetest::readFile(runtime_ / "x-display").empty();
      return log().find("xserver listening on display") != std::string::npos;
    });
    if (!up) return "the compositor did not come up:\n" + log();
    if (kind_ == Kind::sway) {
      display_ = voicetest::readFile(runtime_ / "x-display");
      for (const auto& entry : fs::directory_iterator(runtime_)) {
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) ipc_ = entry.path().string();
      }
    } else {
      const auto at = log().find("xserver listening on display ");
      std::istringstream(log().substr(at + 29)) >> display_;
    }
    return {};
  }

  // The session's environment for a program of the user.
  // The display is named by its socket's full path: the user's programs keep a runtime folder of
  // their own (as root the compositor's belongs to nobody, which Qt does not take as its own).
  std::map<std::string, std::string> environment() const {
    return {{"WAYLAND_DISPLAY", (runtime_ / "wayland-1").string()}, {"DISPLAY", display_}};
  }
  std::vector<std::string> envArgs(const fs::path& userRuntime) const {
    std::vector<std::string> args = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + userRuntime.string()};
    for (const auto& [name, value] : environment()) args.push_back(name + "=" + value);
    return args;
  }
  std::string log() const { return voicetest::readFile(runtime_ / "compositor.log"); }

  // Sway's own view: the name and process of the window that has the focus ("" and 0 for none).
  std::pair<std::string, long long> focusedWindow() const {
    auto tree =
        ns::cast<ns::Dictionary>(ns::json::parse(runForOutput({"/usr/bin/swaymsg", "-s", ipc_, "-t", "get_tree"})));
    std::pair<std::string, long long> found{"", 0};
    std::function<void(const ns::Ref<ns::Dictionary>&)> visit = [&](const ns::Ref<ns::Dictionary>& node) {
      if (!node) return;
      auto focused = ns::cast<ns::Number>(node->objectForKey("focused"));
      auto name = ns::cast<ns::String>(node->objectForKey("name"));
      auto pid = ns::cast<ns::Number>(node->objectForKey("pid"));
      if (focused && focused->boolValue() && pid) found = {name ? name->utf8() : "", pid->longLongValue()};
      for (const char* key : {"nodes", "floating_nodes"}) {
        if (auto children = ns::cast<ns::Array>(node->objectForKey(key))) {
          for (std::size_t i = 0; i < children->count(); ++i)
            visit(ns::cast<ns::Dictionary>(children->objectAtIndex(i)));
        }
      }
    };
    visit(tree);
    return found;
  }
  // Its window events from now on.
  std::unique_ptr<WindowEvents> watchWindows() const {
    return std::make_unique<WindowEvents>(std::vector<std::string>{"/usr/bin/swaymsg", "-s", ipc_, "-r", "-m", "-t",
                                                                   "subscribe", R"(["window","tick"])"});
  }
  // Gives the focus to the window named `title`, as the user's click would.
  void focus(const std::string& title) const {
    runForOutput({"/usr/bin/swaymsg", "-s", ipc_, "[title=\"" + title + "\"]", "focus"});
  }

 private:
  Kind kind_;
  fs::path runtime_;
  std::unique_ptr<Process> process_;
  std::string display_, ipc_;
};

// A press of F19 late enough for the test to have put the focus back into the user's field.
std::string latePress() { return "15.0 down 80\n18.0 up 80\n"; }

// The application in a sway session whose environment asks every Qt application for Wayland
// (QT_QPA_PLATFORM=wayland, as many sway users set it), a text field of the user's beside it, and
// sway's focus changes from before the application starts.
class AppUnderSway : public AppEndToEnd {
 protected:
  void TearDown() override { stopSession(); }

  // Sway with XWayland, and its event stream; the reason when it cannot run here.
  std::string startSway() {
    for (const char* tool : {"wtype", "swaymsg"}) {
      if (input::findProgram(tool).empty()) return std::string(tool) + " is not installed";
    }
    sway_ = std::make_unique<HeadlessCompositor>(HeadlessCompositor::Kind::sway);
    if (std::string why = sway_->start(); !why.empty()) return why;
    events_ = sway_->watchWindows();
    return {};
  }

  // The application as the session starts it, `arguments` on its command line: the mouse's keys
  // scripted (no input device reaches a headless compositor) with a late press of F19, the keys it
  // posts written down. Its main window opens at its start and has the focus.
  // With `finals`, the n-th press's text is the n-th of them, and `keyScript` has the presses.
  void startApplication(const std::vector<std::string>& arguments = {}, const std::string& keyScript = latePress(),
                        const std::vector<std::string>& finals = {}) {
    ASSERT_TRUE(events_->subscribed()) << sway_->log();
    fs::remove(keyRecord_);
    startServices("Meet me at noon", "{}", finals);
    writeFile(keys_, keyScript);
    auto env = environment();
    for (const auto& [name, value] : sway_->environment()) env[name] = value;
    env["QT_QPA_PLATFORM"] = "wayland";
    env["NORVO_INPUT_BACKEND"] = "scripted";
    env["NORVO_KEY_SCRIPT"] = keys_.string();
    env["NORVO_KEY_RECORD"] = keyRecord_.string();
    app_ = start(env, arguments);
    ASSERT_TRUE(waitUntil([&] { return sway_->focusedWindow().first == "Norvo"; })) << log() << "\n" << sway_->log();
  }

  // The user's program on the Qt platform `platform`, started after the application; should the
  // focus not be in it, the user clicks into it.
  void startField(const std::string& platform, const std::vector<std::string>& arguments = {}) {
    auto argv = sway_->envArgs(runtime_);
    argv.insert(argv.end(), {"QT_QPA_PLATFORM=" + platform, NORVO_TEXT_FIELD});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int out = voicetest::spawnWithOutput(argv, fieldPid_);
    ASSERT_GE(out, 0);
    field_ = std::make_unique<Output>(out);
    ASSERT_TRUE(field_->waitForLine("ready")) << field_->text() << "\n" << sway_->log();
    clickIntoTheField();
  }
  void clickIntoTheField() {
    ASSERT_TRUE(waitUntil([&] {
      if (sway_->focusedWindow().first == "Text field") return true;
      sway_->focus("Text field");
      return false;
    }));
  }

  // Ctrl+V in the field once `due` holds, until the field has the dictated text. The key goes
  // through the compositor's virtual-keyboard protocol (wtype). A new virtual keyboard's first keys
  // can be lost on the way to XWayland, and on a loaded machine an X11 field's fetch of the clipboard
  // through XWayland can time out: the key goes again, as a user would press it again (at most six
  // times, 5 s apart; the field's "paste key" lines say which of them arrived). On a
  // loaded machine the field's toolkit can drop its keyboard focus while the compositor still gives
  // it the focus (the field says "focus lost" and never "focus back"): the user clicks into it
  // again (the focus goes to the main window and back, counted in clicks_), and the key goes again.
  bool pasteReachesTheField(const std::function<bool()>& due) {
    constexpr int kRelays = 6;
    int relayed = 0;
    auto lastRelay = std::chrono::steady_clock::now();
    auto count = [](const std::string& text, const std::string& line) {
      std::size_t n = 0;
      for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    const bool arrived = waitUntil(
        [&] {
          if (clicks_ < 3 && count(field_->text(), "focus lost\n") > count(field_->text(), "focus back\n")) {
            sway_->focus("Norvo");
            sway_->focus("Text field");
            ++clicks_;
            relayed = 0;
          }
          if (due() && relayed < kRelays && (relayed == 0 || std::chrono::steady_clock::now() - lastRelay >= 5s)) {
            auto wtype = sway_->envArgs(runtime_);
            wtype.insert(wtype.end(), {input::findProgram("wtype"), "-M", "ctrl", "v", "-m", "ctrl"});
            runForOutput(wtype);
            lastRelay = std::chrono::steady_clock::now();
            ++relayed;
          }
          return field_->waitForLine("text: Meet me at noon.", 1s) ||
                 (relayed == kRelays && std::chrono::steady_clock::now() - lastRelay > 30s);
        },
        120s);
    return arrived && field_->text().find("text: Meet me at noon.") != std::string::npos;
  }

  // Ctrl+V in the field for each paste key the application posted (the key record's lines), through
  // the compositor's virtual keyboard (wtype), until the field has `text`. A key that did not
  // reach the field (it prints "paste key" for each) goes again, as a user would press it again.
  bool eachPasteKeyReachesTheField(const std::string& text) {
    auto count = [](const std::string& all, const std::string& line) {
      std::size_t n = 0;
      for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
      return n;
    };
    std::size_t relayed = 0;
    auto lastRelay = std::chrono::steady_clock::now();
    return waitUntil(
        [&] {
          if (clicks_ < 3 && count(field_->text(), "focus lost\n") > count(field_->text(), "focus back\n")) {
            sway_->focus("Norvo");
            sway_->focus("Text field");
            ++clicks_;
          }
          const std::size_t posted = count(voicetest::readFile(keyRecord_), "post 9 control\n");
          const std::size_t arrived = count(field_->text(), "paste key\n");
          const bool lost = relayed > arrived && std::chrono::steady_clock::now() - lastRelay >= 1s;
          if (posted > arrived && (relayed < posted || lost) && relayed < posted + 10) {
            auto wtype = sway_->envArgs(runtime_);
            wtype.insert(wtype.end(), {input::findProgram("wtype"), "-M", "ctrl", "v", "-m", "ctrl"});
            runForOutput(wtype);
            lastRelay = std::chrono::steady_clock::now();
            ++relayed;
          }
          field_->read(100ms);
          return field_->text().find("text: " + text + "\n") != std::string::npos;
        },
        120s);
  }

  // The focus changes sway made, from the stream: the windows by the names they had then.
  struct Focus {
    std::vector<std::string> names;    // in order
    std::size_t toOthers = 0;          // to windows other than the main window and the field
    std::size_t toMainAfterField = 0;  // to the main window after the field first had the focus
  };
  Focus focusChanges() {
    Focus f;
    long long mainWindow = -1, field = -1;
    for (const auto& change : events_->focusChanges()) {
      f.names.push_back(change.name + " (" + std::to_string(change.id) + ")");
      if (mainWindow < 0 && change.name == "Norvo") mainWindow = change.id;
      if (field < 0 && change.name == "Text field") field = change.id;
      if (change.id == mainWindow) {
        if (field >= 0) ++f.toMainAfterField;
      } else if (change.id != field) {
        ++f.toOthers;
      }
    }
    return f;
  }
  static std::string joined(const std::vector<std::string>& names) {
    std::string all;
    for (const auto& n : names) all += (all.empty() ? "" : ", ") + n;
    return all;
  }

  void stopSession() {
    if (fieldPid_ > 0) {
      ::kill(fieldPid_, SIGTERM);
      ::waitpid(fieldPid_, nullptr, 0);
      fieldPid_ = -1;
    }
    field_.reset();
    app_.reset();
    events_.reset();
    sway_.reset();
    clicks_ = 0;
  }

  std::unique_ptr<HeadlessCompositor> sway_;
  std::unique_ptr<WindowEvents> events_;
  std::unique_ptr<Process> app_;
  pid_t fieldPid_ = -1;
  std::unique_ptr<Output> field_;
  int clicks_ = 0;
};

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
  startApplication({}, "15.0 down 80\n17.0 up 80\n18.0 down 80\n18.3 down 80\n20.0 up 80\n",
                   {"Alpha one", "Bravo two"});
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
