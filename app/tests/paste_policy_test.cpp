// The paste policy with the real (offscreen) clipboard and the core's pop-up windows: texts held
// back are left on the clipboard, and the failure window names them.
#include <QClipboard>
#include <QGuiApplication>

#include "HLChangeLanguage.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceServices.h"
#include "HLPastePolicy.h"
#include "appkit/paste_desktop.h"
#include "dispatch/main_queue.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// The mouse's keys and the paste key: a key is held until the test lets go, and no paste key can
// be posted. `onPost` runs as a paste key would go out (the user acting meanwhile).
struct RefusingKeys : input::KeySynthesizer {
  bool post(const input::KeyChord&) override {
    if (onPost) onPost(++posts);
    return false;
  }
  bool takenKeyHeld() override { return held; }
  bool held = true;
  int posts = 0;
  std::function<void(int)> onPost;
};

// A desktop whose window focus the test moves: the clipboard takes every text, every paste key goes
// out and is fetched.
struct FocusDesktop : appkit::PasteDesktop {
  std::optional<std::uint64_t> focusedWindow() override { return focus; }
  void write(const std::string& text) override { clipboard = text; }
  void confirm(const std::string& text, std::function<void(bool)> done) override { done(clipboard == text); }
  bool keyHeld() override { return held; }
  bool postPasteKey() override {
    pasted.push_back(clipboard);
    return true;
  }
  void watchPaste(std::function<void(const appkit::PasteReport&)> report) override {
    dispatch::mainQueue().async([report] { report({appkit::PasteOutcome::fetched, {}}); });
  }
  bool holdsWritten() override { return true; }
  bool ownWindowTakesThePaste() override { return false; }
  bool outlivesProcess() override { return false; }

  std::optional<std::uint64_t> focus;
  std::string clipboard;
  bool held = true;
  std::vector<std::string> pasted;
};

std::string clipboard() {
  return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString).value_or("");
}

TEST(PastePolicyTest, FirstWordsNameATextByItsBeginning) {
  const std::pair<const char*, const char*> cases[] = {
      {"Meet me.", "Meet me."},
      {"Meet me at noon.", "Meet me at\u2026"},
      {"Supercalifragilisticexpialidocious", "Supercalifragili\u2026"},
      {"\u4eca\u5929\u4e0b\u5348\u4e09\u70b9\u5728\u7ad9\u53f0\u89c1\u9762\u5427\uff0c\u522b\u5fd8\u4e86\u5e26\u4f1e\u3002",
       "\u4eca\u5929\u4e0b\u5348\u4e09\u70b9\u5728\u7ad9\u53f0\u89c1\u9762\u5427\uff0c\u522b\u5fd8\u4e86\u2026"},
      {"", ""},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(HLPastePolicy::firstWords(text), words) << text;
}

// A text belongs to the window that had the keyboard focus when its press's key was released; a
// text in before the release, to the window focused as it comes in. Its paste key goes out only
// while that window has the focus.
TEST(PastePolicyTest, ATextGoesToTheWindowFocusedAtItsKeysRelease) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> releasedIn;  // the window focused at the release, if any came
    bool beforeRelease;
    std::uint64_t textIn, pasteIn;  // the window focused as the text comes in, and at its turn
    bool pasted;
  };
  const Case cases[] = {
      {"released and pasted in the same window", 1, false, 1, 1, true},
      {"in after the release, as the focus moved: not pasted", 1, false, 2, 2, false},
      {"in after the release, the focus back by its turn", 1, false, 2, 1, true},
      {"in before the release: the window focused as it comes in", 1, true, 2, 2, true},
      {"no release seen: the window focused as it comes in", std::nullopt, false, 2, 2, true},
  };
  TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto popups = std::make_shared<HLCorePopupWindows>();
    auto desktop = std::make_shared<FocusDesktop>();
    auto policy = HLPastePolicy::create(desktop, popups);
    HLCoreVoiceServices services;
    policy->attach(services);
    if (c.releasedIn) {
      desktop->focus = c.releasedIn;
      services.keyReleased();
    }
    desktop->focus = c.textIn;
    services.insertText({"Meet me.", voice::VoiceMode::dictation, c.beforeRelease});
    desktop->focus = c.pasteIn;
    desktop->held = false;
    ASSERT_TRUE(settle([&] { return policy->queue().pending() == 0; }));
    EXPECT_EQ(desktop->pasted, c.pasted ? std::vector<std::string>{"Meet me."} : std::vector<std::string>{});
    EXPECT_EQ(popups->coreRecordFailedWindowController() != nullptr, !c.pasted);
  }
}

// Texts that wait for the release of the mouse's keys and then get no paste key stay on the
// clipboard, every one of them, one a line; the failure window, titled by their function, names
// them.
TEST(PastePolicyTest, TextsHeldBackAreOnTheClipboardAndNamedInTheFailureWindow) {
  struct Case {
    std::vector<std::string> texts;
    std::string names;  // as the window names them
  };
  const Case cases[] = {
      {{"Meet me at noon."}, "\u201CMeet me at noon.\u201D"},
      {{"Alpha one.", "Bravo two and three.", "Charlie."},
       "\u201CAlpha one.\u201D \u201CBravo two and\u2026\u201D \u201CCharlie.\u201D"},
  };
  TempHome home;
  for (const Case& c : cases) {
    auto popups = std::make_shared<HLCorePopupWindows>();
    auto keys = std::make_shared<RefusingKeys>();
    auto policy = HLPastePolicy::create(HLPastePolicy::desktop(keys, nullptr), popups);
    HLCoreVoiceServices services;
    policy->attach(services);
    for (const std::string& text : c.texts) services.insertText({text, voice::VoiceMode::translation});
    keys->held = false;
    ASSERT_TRUE(settle([&] { return popups->coreRecordFailedWindowController() != nullptr; }));
    EXPECT_EQ(policy->queue().pending(), 0u);
    std::string all;
    for (const std::string& text : c.texts) all += (all.empty() ? "" : "\n") + text;
    EXPECT_EQ(clipboard(), all);
    auto failure = popups->coreRecordFailedWindowController();
    EXPECT_EQ(failure->recordingFailTitleTF->text().toStdString(),
              HLChangeLanguage::localizedString("recording_translation_TitleString"));
    EXPECT_EQ(failure->recordingFailDetailTF->text().toStdString(),
              HLChangeLanguage::localizedString("recording_fail_notPasted_TitleString") + "\n" + c.names);
  }
}

// The user copies a text of their own while the second text waits: the texts held back are not
// written over it, and the failure window shows them whole, selectable.
TEST(PastePolicyTest, HeldBackTextsLeaveTheUsersCopyAndAreShownWhole) {
  TempHome home;
  auto popups = std::make_shared<HLCorePopupWindows>();
  auto keys = std::make_shared<RefusingKeys>();
  keys->onPost = [](int post) {
    if (post == 2) QGuiApplication::clipboard()->setText("the user's own");
  };
  auto policy = HLPastePolicy::create(HLPastePolicy::desktop(keys, nullptr), popups);
  HLCoreVoiceServices services;
  policy->attach(services);
  const std::string longer(300, 'x');
  for (const std::string& text : {std::string("Alpha one."), longer}) {
    services.insertText({text, voice::VoiceMode::dictation});
  }
  keys->held = false;
  ASSERT_TRUE(settle([&] { return popups->heldBackTextsWindowController() != nullptr; }));
  EXPECT_EQ(clipboard(), "the user's own");
  auto failure = popups->heldBackTextsWindowController();
  EXPECT_EQ(failure->recordingFailDetailTF->text().toStdString(),
            HLChangeLanguage::localizedString("recording_fail_heldBack_TitleString"));
  EXPECT_EQ(failure->recordingFailTextsView->toPlainText().toStdString(), "Alpha one.\n" + longer);
  EXPECT_TRUE(failure->recordingFailTextsView->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// Texts shown whole are nowhere else: a later round of texts held back, or a late read of some of
// them, leaves the others in the window until the user closes it; a new press does not close it.
TEST(PastePolicyTest, TextsShownWholeStayUntilReadOrClosedAcrossRounds) {
  TempHome home;
  auto popups = std::make_shared<HLCorePopupWindows>();
  auto policy = HLPastePolicy::create(HLPastePolicy::desktop(std::make_shared<RefusingKeys>(), nullptr), popups);
  HLPastePolicy& listener = *policy;
  auto round = [](std::vector<std::string> texts) {
    std::vector<PasteQueue::HeldBack> held;
    for (auto& text : texts)
      held.push_back({{std::move(text), voice::VoiceMode::dictation}, PasteQueue::Withheld::notFetched});
    return held;
  };
  using Texts = std::vector<std::string>;
  listener.heldBack(round({"Alpha.", "Bravo."}), false);
  EXPECT_EQ(popups->heldBackTexts(), (Texts{"Alpha.", "Bravo."}));
  popups->closeAllAlter();  // the next press
  listener.heldBack(round({"Charlie.", "Delta."}), false);
  EXPECT_EQ(popups->heldBackTexts(), (Texts{"Alpha.", "Bravo.", "Charlie.", "Delta."}));
  listener.heldBack(round({"Delta."}), false);  // Charlie read late
  EXPECT_EQ(popups->heldBackTexts(), (Texts{"Alpha.", "Bravo.", "Delta."}));
  listener.heldBack(round({}), false);  // Delta read late too
  EXPECT_EQ(popups->heldBackTexts(), (Texts{"Alpha.", "Bravo."}));
  // A round that goes on the clipboard leaves the window as it is.
  listener.heldBack(round({"Echo."}), true);
  EXPECT_EQ(popups->heldBackTexts(), (Texts{"Alpha.", "Bravo."}));
  ASSERT_NE(popups->coreRecordFailedWindowController(), nullptr);
  // Closed by the user: its texts are let go.
  popups->heldBackTextsWindowController()->closeBtnClick(nullptr);
  listener.heldBack(round({"Foxtrot."}), false);
  EXPECT_EQ(popups->heldBackTexts(), (Texts{"Foxtrot."}));
  listener.heldBack(round({}), false);
  EXPECT_TRUE(popups->heldBackTexts().empty());
  EXPECT_EQ(popups->heldBackTextsWindowController(), nullptr);
}

}  // namespace
