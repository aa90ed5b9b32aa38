// The desktops of the end-to-end tests: the application under Xvfb with its X11 key capture and
// another program's field holding the focus, and the application in a headless sway session with
// XWayland, its keys scripted and its paste keys handed on to the field by the compositor's
// virtual keyboard.
#pragma once

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "app_end_to_end.h"
#include "standin.h"
// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include "x11_fixture.h"
#include "x11_selection_owner.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_folder.h"

namespace apptest {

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

// Runs a program to its end and returns what it printed.
inline std::string runForOutput(const std::vector<std::string>& argv) {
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
  // Whether its seat has a keyboard.
  bool hasKeyboard() const {
    auto inputs =
        ns::cast<ns::Array>(ns::json::parse(runForOutput({"/usr/bin/swaymsg", "-s", ipc_, "-t", "get_inputs"})));
    for (std::size_t i = 0; inputs && i < inputs->count(); ++i) {
      auto input = ns::cast<ns::Dictionary>(inputs->objectAtIndex(i));
      auto type = input ? ns::cast<ns::String>(input->objectForKey("type")) : nullptr;
      if (type && type->utf8() == "keyboard") return true;
    }
    return false;
  }

 private:
  Kind kind_;
  fs::path runtime_;
  std::unique_ptr<Process> process_;
  std::string display_, ipc_;
};

// A press of F19 late enough for the test to have put the focus back into the user's field.
inline std::string latePress() { return "15.0 down 80\n18.0 up 80\n"; }

// A press of F19 from `down` to `up` seconds on, after a session: its first key down only closes
// the session's pop-ups, and the key's auto-repeat starts the next session. The repeat goes on
// every 0.1 s from 0.3 s after the key down until the release, as a real key's does: a key down
// that is handled late (a loaded machine) makes the first repeats come within the moment for which
// the first key down is ignored, and a later repeat starts the session.
inline std::string pressAfterASession(double down, double up) {
  std::ostringstream script;
  script.setf(std::ios::fixed);
  script.precision(1);
  script << down << " down 80\n";
  for (double at = down + 0.3; at < up - 0.05; at += 0.1) script << at << " down 80\n";
  script << up << " up 80\n";
  return script.str();
}

// The application in a sway session whose environment asks every Qt application for Wayland
// (QT_QPA_PLATFORM=wayland, as many sway users set it), a text field of the user's beside it, and
// sway's focus changes from before the application starts.
class AppUnderSway : public AppEndToEnd {
 protected:
  void TearDown() override { stopSession(); }

  // Sway with XWayland, a keyboard on its seat, and its event stream; the reason when it cannot
  // run here.
  //
  // The keyboard is a virtual one (wtype's) that stays for the whole session, as the user's keyboard
  // is plugged in for theirs. A headless seat has no keyboard otherwise: each Ctrl+V handed on with
  // wtype would then bring the seat's only keyboard, and XWayland asks for its own keyboard only
  // once it hears of the new one, by which time the compositor may have sent the key's press (or
  // the whole key) to nobody. The field would get a release with no press, or nothing at all.
  std::string startSway() {
    for (const char* tool : {"wtype", "swaymsg"}) {
      if (input::findProgram(tool).empty()) return std::string(tool) + " is not installed";
    }
    sway_ = std::make_unique<HeadlessCompositor>(HeadlessCompositor::Kind::sway);
    if (std::string why = sway_->start(); !why.empty()) return why;
    auto keyboard = sway_->envArgs(runtime_);
    keyboard.insert(keyboard.end(), {input::findProgram("wtype"), "-s", "86400000"});  // waits a day, then goes
    keyboard_ =
        std::make_unique<Process>(keyboard, std::map<std::string, std::string>{}, home_.path() / "keyboard.log");
    if (!waitUntil([&] { return sway_->hasKeyboard(); })) {
      ADD_FAILURE() << "the virtual keyboard did not come to sway's seat";
      return "the virtual keyboard did not come to sway's seat:\n" +
             voicetest::readFile(home_.path() / "keyboard.log") + sway_->log();
    }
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

  // Ctrl+V into the field, through the seat's virtual keyboard (wtype), once sway says the field has
  // the focus; false (and the test fails) when it does not get it.
  bool relayCtrlV() {
    if (!waitUntil([&] { return sway_->focusedWindow().first == "Text field"; })) {
      ADD_FAILURE() << "sway gives the focus to \"" << sway_->focusedWindow().first
                    << "\", not to the field: " << joined(focusChanges().names);
      return false;
    }
    auto wtype = sway_->envArgs(runtime_);
    wtype.insert(wtype.end(), {input::findProgram("wtype"), "-M", "ctrl", "v", "-m", "ctrl"});
    runForOutput(wtype);
    return true;
  }

  // The field's Ctrl+V so far, from the whole lines it printed: the keys whose press reached it
  // ("paste key"), and those whose press provably did not (a "paste key released" with no "paste
  // key" before it; only the GTK field says when its V goes up).
  struct PasteKeys {
    std::size_t arrived = 0;
    std::size_t lost = 0;
  };
  PasteKeys pasteKeys() {
    PasteKeys keys;
    bool pressed = false;
    const std::string& out = field_->text();
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string_view line(out.data() + at, end - at);
      if (line == "paste key") {
        ++keys.arrived;
        pressed = true;
      } else if (line == "paste key released") {
        if (!pressed) ++keys.lost;
        pressed = false;
      }
    }
    return keys;
  }

  // Hands the field Ctrl+V until `wanted` keys went to it, `relayed` counting those handed on: one
  // for each key wanted, and another only for a key whose press provably did not reach it. A key
  // the field has not heard of yet may wait behind the keys before it (a field busy at each paste
  // handles the next key only once done with the last), so it does not go again.
  void relayUpTo(std::size_t wanted, std::size_t& relayed) {
    const PasteKeys keys = pasteKeys();
    while (relayed < wanted + keys.lost && relayed < wanted + 10 && relayCtrlV()) ++relayed;
  }

  // The user clicks into the field should its toolkit have dropped the keyboard focus while the
  // compositor still gives it the focus (the field says "focus lost" and never "focus back", seen
  // on a loaded machine): the focus goes to the main window and back, counted in clicks_. The keys
  // handed on that the field has not heard of went nowhere: they go again.
  void clickBackIntoAFieldThatLostItsFocus(std::size_t& relayed) {
    const std::string& out = field_->text();
    if (clicks_ >= 3 || countLines(out, "focus lost") <= countLines(out, "focus back")) return;
    sway_->focus("Norvo");
    sway_->focus("Text field");
    ++clicks_;
    const PasteKeys keys = pasteKeys();
    relayed = std::min(relayed, keys.arrived + keys.lost);
  }
  static std::size_t countLines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++n;
    }
    return n;
  }

  // Ctrl+V in the field once `due` holds, until the field has the dictated text. On a loaded
  // machine an X11 field's fetch of the clipboard through XWayland can time out: once the key
  // reached the field and nothing came of it for ten seconds, the user presses it again (at most
  // six times).
  bool pasteReachesTheField(const std::function<bool()>& due) {
    constexpr std::size_t kPresses = 6;
    std::size_t wanted = 0, relayed = 0;
    auto lastArrival = std::chrono::steady_clock::now();
    std::size_t arrived = 0;
    const bool pasted = waitUntil(
        [&] {
          clickBackIntoAFieldThatLostItsFocus(relayed);
          const PasteKeys keys = pasteKeys();
          if (keys.arrived > arrived) {
            arrived = keys.arrived;
            lastArrival = std::chrono::steady_clock::now();
          }
          if (due() && wanted < kPresses &&
              (wanted == 0 || (arrived >= wanted && std::chrono::steady_clock::now() - lastArrival >= 10s))) {
            ++wanted;
          }
          relayUpTo(wanted, relayed);
          return field_->waitForLine("text: Meet me at noon.", 1s) ||
                 (wanted == kPresses && arrived >= wanted && std::chrono::steady_clock::now() - lastArrival > 30s);
        },
        120s);
    return pasted && field_->text().find("text: Meet me at noon.") != std::string::npos;
  }

  // Ctrl+V in the field for each paste key the application posted (the key record's lines), until
  // the field has `text`.
  bool eachPasteKeyReachesTheField(const std::string& text) {
    std::size_t relayed = 0;
    return waitUntil(
        [&] {
          clickBackIntoAFieldThatLostItsFocus(relayed);
          relayUpTo(countLines(voicetest::readFile(keyRecord_), "post 9 control"), relayed);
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
    keyboard_.reset();
    sway_.reset();
    clicks_ = 0;
  }

  std::unique_ptr<HeadlessCompositor> sway_;
  std::unique_ptr<Process> keyboard_;  // the seat's virtual keyboard
  std::unique_ptr<WindowEvents> events_;
  std::unique_ptr<Process> app_;
  pid_t fieldPid_ = -1;
  std::unique_ptr<Output> field_;
  int clicks_ = 0;
};

}  // namespace apptest
