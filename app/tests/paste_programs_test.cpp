// What becomes of a dictated text in programs nobody wrote for the tests, the application running
// as a process of its own: every text arrives once, in order, in the field it was dictated into,
// or the user is told, and no text, theirs or the application's, is lost.
//
//   - Chromium started under a window class of its own (as the code editors and chat programs
//     built on it run), its page busy at each Ctrl+V, or blocked so long that it pastes nothing;
//   - an X client that takes the first part of a long text sent in parts, and no further part;
//   - the user's own copy made while a text that was not pasted waits;
//   - the application ended while one text was not pasted and another waits for its paste key;
//   - a GTK 3 field in a sway session that reads the clipboard twelve seconds after its key.
//
// The desktops (Xvfb, sway) and the application's process come from app_desktop_harness.h.
#include <gtest/gtest.h>

#include <map>
#include <optional>

// Last: it brings Xlib's macros.
#include "app_desktop_harness.h"

namespace {

using namespace apptest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t countOf(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

std::string joinedLines(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& text : texts) all += (all.empty() ? "" : "\n") + text;
  return all;
}

// ---- Chromium under another window class --------------------------------------------------------

class PasteIntoChromium : public AppEndToEndUnderX11 {
 protected:
  void SetUp() override {
    AppEndToEndUnderX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (input::findProgram("chromium").empty()) GTEST_SKIP() << "chromium is not installed (Debian's chromium)";
  }

  // The Chromium field whose page keeps its main thread busy `busy` seconds at each Ctrl+V.
  std::vector<std::string> chromiumField(int busy) const {
    return {"/usr/bin/env",     "HOME=" + home_.path().string(),
            "/usr/bin/python3", NORVO_CHROMIUM_FIELD,
            "--busy",           std::to_string(busy),
            "--class",          "Codepad"};
  }
};

// A page busy four seconds at each Ctrl+V: its process reads the clipboard at the key and the page
// again once it gets to it (a Ctrl+V that reaches it while the page is still busy with the one before
// pastes nothing). Each text lands once, in order, with no failure window, whether the two were
// queued at once or came one after the other.
TEST_F(PasteIntoChromium, APageBusyFourSecondsAtEachPasteGetsEachTextOnceInOrder) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "two texts queued" : "one press after the other");
    twoTextsReachTheField(chromiumField(4), queued);
    if (HasFatalFailure()) return;
    EXPECT_EQ(countOf(field_->text(), "paste key\n"), 2u) << field_->text();
    endCase();
  }
}

// A page whose main thread is blocked six seconds pastes nothing for the key (Chromium's own way,
// whoever owns the clipboard): the text is not pasted, and the user is told so; it stays on the
// clipboard. This is the first paste into the program: its read at the key is no whole paste.
TEST_F(PasteIntoChromium, APageBlockedSixSecondsPastesNothingAndTheUserIsTold) {
  startServices("Meet me at noon");
  startDesktopWithField(chromiumField(6));
  if (HasFatalFailure()) return;
  key(197, true);
  ASSERT_TRUE(waitUntil([&] { return heard(1, wholeRecording()); })) << log();
  key(197, false);
  ASSERT_TRUE(field_->waitForLine("paste key", 90s)) << field_->text() << "\n" << log();
  const bool told = waitUntil([&] { return logHas("] not pasted: Meet me at noon."); }, 90s);
  EXPECT_TRUE(told) << field_->text() << "\n" << log();
  EXPECT_EQ(fieldText(), "") << field_->text();
  EXPECT_EQ(input::pasteSelection(server_.name()), "Meet me at noon.");
}

// ---- Programs under X11 ------------------------------------------------------------------------

using PasteUnderX11 = AppEndToEndUnderX11;

// A long text goes out in parts; a reader that takes the first part and asks for no further one
// has not pasted it.
TEST_F(PasteUnderX11, AReaderThatTakesOnlyTheFirstPartOfALongTextHasNotPastedIt) {
  std::string said;
  for (int n = 0; said.size() < 300000; ++n) said += (said.empty() ? "word" : " word") + std::to_string(n % 10);
  said.resize(300000);
  if (said.back() == ' ') said.back() = 'x';
  const std::string text = said + ".";
  startServices(said);
  startDesktopWithField({NORVO_INCR_READER});
  if (HasFatalFailure()) return;
  key(197, true);
  ASSERT_TRUE(waitUntil([&] { return heard(1, wholeRecording()); })) << log();
  key(197, false);
  ASSERT_TRUE(field_->waitForLine("paste key", 90s)) << field_->text() << "\n" << log().substr(0, 4000);
  ASSERT_TRUE(field_->waitForLine("incr: " + std::to_string(text.size()))) << field_->text();
  ASSERT_TRUE(field_->waitForLine("part: 65536")) << field_->text();
  EXPECT_TRUE(waitUntil([&] { return logHas("] not pasted: " + text.substr(0, 200)); }, 90s)) << field_->text() << "\n"
                                                                                              << log().substr(0, 4000);
}

// Two texts into a window that has no use for Ctrl+V and is busy at the key; the user copies a text
// of their own while the first one's paste is watched and the second one waits. Neither text was
// pasted; the user's copy stays on the clipboard, and the failure window shows both texts whole.
TEST_F(PasteUnderX11, TheUsersOwnCopyMadeWhileATextWaitsStaysOnTheClipboard) {
  // Busy far longer than the case: the first paste is still watched when the user copies.
  const auto [argv, missing] = gtkField({"--reads", "none", "--busy", "600"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  startServices("(more than two)", R"({"Bravo two.": "Bravo two"})", {"Alpha one", "Bravo two"}, "2");
  startDesktopWithField(argv);
  if (HasFatalFailure()) return;
  dictateTwoQueued("Alpha one.", "Bravo two");
  if (HasFatalFailure()) return;
  key(197, false);
  ASSERT_TRUE(waitUntil([&] { return logHas("] paste: Alpha one."); })) << log();
  ASSERT_TRUE(field_->waitForLine("paste key")) << field_->text();
  // The user copies words of their own meanwhile (another program takes the clipboard).
  const std::string own = "the user's own words";
  input::SelectionOwner copied(server_.name(), own, "CLIPBOARD");
  ASSERT_TRUE(copied.owns());
  EXPECT_TRUE(waitUntil([&] { return logHas("2 texts were held back"); }, 90s)) << log();
  EXPECT_TRUE(logHas("] not pasted: Alpha one.")) << log();
  EXPECT_TRUE(logHas("] not pasted: Bravo two")) << log();
  EXPECT_TRUE(logHas("held back: the clipboard keeps what the user copied; the failure window shows them")) << log();
  EXPECT_EQ(logCount("] paste: "), 1u) << "a paste key went into the window after the text given up\n" << log();
  EXPECT_EQ(input::pasteSelection(server_.name()), own);
  EXPECT_EQ(fieldText(), "");
}

// The session ends (SIGTERM) while one text was not pasted (its window is busy with the key and
// has not fetched it) and the next one waits for it: both are on the clipboard, one a line, as the
// clipboard manager takes it over, and the quit line counts both.
TEST_F(PasteUnderX11, AtQuitATextNotPastedAndATextWaitingAreBothLeftOnTheClipboard) {
  const auto [argv, missing] = gtkField({"--reads", "none", "--busy", "600"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  startServices("(more than two)", R"({"Bravo two.": "Bravo two"})", {"Alpha one", "Bravo two"}, "2");
  startDesktopWithField(argv);
  if (HasFatalFailure()) return;
  startClipboardClient("manager");
  if (HasFatalFailure()) return;
  dictateTwoQueued("Alpha one.", "Bravo two");
  if (HasFatalFailure()) return;
  key(197, false);
  ASSERT_TRUE(waitUntil([&] { return logHas("] paste: Alpha one."); })) << log();
  ASSERT_TRUE(field_->waitForLine("paste key")) << field_->text();
  ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
  EXPECT_EQ(app_->wait(), 0) << log();
  EXPECT_TRUE(logHas("2 texts were not pasted: the application quits")) << log();
  EXPECT_TRUE(logHas("] not pasted: Alpha one.")) << log();
  EXPECT_TRUE(logHas("] not pasted: Bravo two")) << log();
  const std::string both = "Alpha one.\nBravo two";
  EXPECT_TRUE(clipboardClient_->output->waitForLine("took over")) << clipboardClient_->output->text();
  EXPECT_NE(clipboardClient_->output->text().find("saved: " + both + "\n"), std::string::npos)
      << clipboardClient_->output->text();
  EXPECT_EQ(input::pasteSelection(server_.name()), both);
  EXPECT_EQ(fieldText(), "");
}

// ---- A Wayland field that reads late ------------------------------------------------------------

// Sway, its clipboard written through data control, and a GTK 3 field on XWayland that handles
// each Ctrl+V twelve seconds late, which is past the time a paste is given to be read.
class PasteUnderSway : public AppUnderSway {
 protected:
  // The GTK field, started after the application, with the focus.
  void startGtkField(const std::vector<std::string>& arguments) {
    auto argv = sway_->envArgs(runtime_);
    argv.insert(argv.end(), {"NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "/usr/bin/python3", NORVO_GTK_FIELD});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int out = voicetest::spawnWithOutput(argv, fieldPid_);
    ASSERT_GE(out, 0);
    field_ = std::make_unique<Output>(out);
    ASSERT_TRUE(field_->waitForLine("ready")) << field_->text() << "\n" << sway_->log();
    clickIntoTheField();
  }

  // The field's text now (what its last "text: " line says, over as many lines as the text has:
  // texts read together from the clipboard come one a line).
  std::string fieldText() {
    const std::string& out = field_->text();
    const auto at = out.rfind("text: ");
    if (at == std::string::npos) return {};
    std::string text;
    std::size_t line = at + 6;
    for (bool first = true;; first = false) {
      const auto end = out.find('\n', line);
      if (end == std::string::npos) break;
      const std::string part = out.substr(line, end - line);
      if (!first && (part == "paste key" || part == "paste key released" || part == "paste done" ||
                     part == "focus lost" || part == "focus back" || part.rfind("text: ", 0) == 0)) {
        break;
      }
      text += (first ? "" : "\n") + part;
      line = end + 1;
    }
    return text;
  }

  // Hands each paste key the application posted (its key record) to the field, as Ctrl+V through
  // the seat's virtual keyboard, until `done` holds.
  bool relayPasteKeys(const std::function<bool()>& done, std::chrono::seconds timeout) {
    std::size_t relayed = 0;
    return waitUntil(
        [&] {
          relayUpTo(countOf(voicetest::readFile(keyRecord_), "post 9 control\n"), relayed);
          field_->read(100ms);
          return done();
        },
        timeout);
  }
};

// Two and three texts queued into the field: each lands once, in order; or, once one is given up,
// it and the texts after it are held back together (on the clipboard, one a line, one failure
// window). Texts the field reads late, held back together, arrive together, one a line; then
// none is named as not pasted any more (the failure window goes).
TEST_F(PasteUnderSway, AFieldReadingTwelveSecondsLateGetsEachTextOnceInOrderOrIsToldOfTheRest) {
#if defined(__SANITIZE_THREAD__)
  // As for the slow application's case: under ThreadSanitizer the presses cannot queue the texts.
  GTEST_SKIP() << "the press timing of this case does not hold under ThreadSanitizer";
#endif
  struct Case {
    std::vector<std::string> said;
    std::string keyScript;
  };
  // Each press comes seconds after the one before was released, time for its text to be in even on a
  // loaded machine (a press while the last text is still awaited ends that session); the second
  // text is in while the first one's paste still waits for its read (ten seconds from its key).
  const Case cases[] = {
      {{"Alpha one", "Bravo two"}, "15.0 down 80\n17.0 up 80\n" + pressAfterASession(21.0, 23.0)},
      {{"Alpha one", "Bravo two", "Charlie three"},
       "15.0 down 80\n17.0 up 80\n" + pressAfterASession(21.0, 23.0) + pressAfterASession(25.0, 27.0)},
  };
  constexpr int kBusy = 12;
  const std::string heldBackLine = " held back: ";
  const std::string readLateLine = "the texts held back were read late: they were pasted";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.said.size()) + " texts");
    if (const std::string why = startSway(); !why.empty()) GTEST_SKIP() << why;
    fs::remove(log_);
    startApplication({}, c.keyScript, c.said);
    if (HasFatalFailure()) return;
    startGtkField({"--reads", "mime-first", "--busy", std::to_string(kBusy)});
    if (HasFatalFailure()) return;
    std::vector<std::string> texts;
    std::string all;
    for (const auto& s : c.said) {
      texts.push_back(s + ".");
      all += texts.back();
    }
    // The field's text with the line breaks between texts read together taken out.
    auto inField = [&] {
      std::string field = fieldText();
      std::erase(field, '\n');
      return field;
    };
    // Done once every text is in the field, or the user was told of texts held back; and the
    // field has handled every key it got.
    const bool settled = relayPasteKeys(
        [&] {
          const bool over = inField() == all || logHas(heldBackLine);
          const std::string out = field_->text();
          return over && countOf(out, "paste done\n") == countOf(out, "paste key\n") &&
                 countOf(out, "paste key\n") >= countOf(voicetest::readFile(keyRecord_), "post 9 control\n");
        },
        300s);
    EXPECT_TRUE(settled) << field_->text() << "\n" << log();
    // The field holds the first texts in order, each once; the rest were told of together.
    const std::string field = inField();
    std::size_t pasted = 0;
    std::string prefix;
    while (pasted < texts.size() && field.rfind(prefix + texts[pasted], 0) == 0) prefix += texts[pasted++];
    EXPECT_EQ(field, prefix) << "not the texts in order, each once\n" << field_->text() << "\n" << log();
    if (pasted == texts.size()) {
      // Held back first and read late after all: the user is told they were pasted after all.
      if (logHas(heldBackLine)) {
        EXPECT_TRUE(waitUntil([&] { return logHas(readLateLine); }, 60s)) << field_->text() << "\n" << log();
        EXPECT_GT(log().rfind(readLateLine), log().rfind(heldBackLine)) << log();
      }
    } else {
      EXPECT_FALSE(logHas(readLateLine)) << log();
      const std::vector<std::string> rest(texts.begin() + static_cast<std::ptrdiff_t>(pasted), texts.end());
      for (const auto& text : rest) EXPECT_TRUE(logHas("] not pasted: " + text)) << text << "\n" << log();
      EXPECT_TRUE(logHas(std::to_string(rest.size()) + (rest.size() == 1 ? " text was" : " texts were") + heldBackLine))
          << log();
      EXPECT_EQ(input::pasteSelection(sway_->environment().at("DISPLAY")), joinedLines(rest));
    }
    stopSession();
  }
}

}  // namespace
