// The mouse's keys through the scripted capture: what passes, what is swallowed, what the main
// queue then does.
#include <QApplication>

#include "SettingsKeys.h"
#include "appkit/workspace.h"
#include "foundation/notification_center.h"
#include "test_support.h"

using input::FilterResult;
using input::KeyEvent;
using input::KeyEventType;

namespace {

// One key notification as it arrived: its type and key code, each read as text from the
// notification's userInfo. The defaulted comparison lets whole lists of them be compared in one
// EXPECT_EQ.
struct Posted {
  std::string type, keycode;
  bool operator==(const Posted&) const = default;
};

// Records every key notification posted while it lives. It adds itself as observer on construction
// and removes itself on destruction, so a recorder catches only the posts made during its own
// lifetime.
class KeyRecorder {
 public:
  KeyRecorder() {
    ns::NotificationCenter::defaultCenter().addObserver(
        this, std::string(settings::kKeyNotification), nullptr, [this](const ns::Notification& n) {
          // Both values are read as strings, so type and code compare as decimal text: F19 up
          // arrives as "11" and "80".
          auto get = [&](const char* k) { return ns::cast<ns::String>(n.userInfo()->objectForKey(k))->utf8(); };
          posted.push_back({get("type"), get("keycode")});
        });
  }
  // The observer's lambda captures this; removing it here keeps a later post from calling into a
  // destroyed recorder.
  ~KeyRecorder() { ns::NotificationCenter::defaultCenter().removeObserver(this); }
  std::vector<Posted> posted;
};

// The type is cast from a raw number without a check, so the table can also push values such as
// 12, which its rows call another event type. repeat defaults to false, a first press.
KeyEvent event(std::uint32_t type, std::uint16_t code, bool repeat = false) {
  KeyEvent e;
  e.type = static_cast<KeyEventType>(type);
  e.keyCode = code;
  e.isRepeat = repeat;
  return e;
}

// The addresses the application hands the desktop to open, for as long as it lives.
struct OpenedAddresses {
  std::vector<std::string> urls;
  OpenedAddresses() {
    // Replaces the shared workspace's opener for this object's lifetime, so no address reaches the
    // desktop; returning true reports each one as opened.
    appkit::Workspace::shared().setOpener([this](const std::string& url) {
      urls.push_back(url);
      return true;
    });
  }
  // Clears the opener again so a later test never calls into this destroyed object.
  ~OpenedAddresses() { appkit::Workspace::shared().setOpener(nullptr); }
  // Copies are deleted: the opener's lambda holds the original's this, and a copy's destructor
  // would clear the opener while the original still relied on it.
  OpenedAddresses(const OpenedAddresses&) = delete;
  OpenedAddresses& operator=(const OpenedAddresses&) = delete;
};

}  // namespace

// Each row starts a fresh home, machine and application, then pushes one event. pass lets the
// event through; notify swallows it and posts one key notification; notice swallows it and shows
// the no-network message instead of notifying.
TEST(KeyCaptureTest, FilterTable) {
  TempHome home;
  enum Outcome { pass, notify, notice };
  struct Row {
    const char* what;
    std::uint32_t type;
    std::uint16_t code;
    bool repeat;
    bool network;
    Outcome outcome;
  };
  // Only the keys these rows call F18, F19 and F20 (79, 80, 90), with type 10 or 11, are taken.
  // Auto-repeat is taken like a first press, and F17, letters, unknown keys and type 12 pass with
  // or without network.
  const Row rows[] = {
      {"F18 down", 10, 79, false, true, notify},
      {"F19 down", 10, 80, false, true, notify},
      {"F20 down", 10, 90, false, true, notify},
      {"F19 auto-repeat down", 10, 80, true, true, notify},
      {"F19 up", 11, 80, false, true, notify},
      {"F18 down without network", 10, 79, false, false, notice},
      {"F20 up without network", 11, 90, false, false, notice},
      {"F17 down", 10, 64, false, true, pass},
      {"F17 without network", 10, 64, false, false, pass},
      {"letter A", 10, 0, false, true, pass},
      {"unknown key", 11, input::kUnknownKeyCode, false, true, pass},
      {"F19 with another event type", 12, 80, false, true, pass},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    home.restart();
    FakeMachine machine;
    // Reachable or 0: for a taken key this alone chooses between notify and notice.
    machine.network = row.network ? net::kReachabilityFlagReachable : 0u;
    auto app = launch(machine);
    ASSERT_TRUE(machine.tap);
    KeyRecorder recorder;
    auto verdict = machine.tap->push(event(row.type, row.code, row.repeat));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, row.outcome == pass ? FilterResult::pass : FilterResult::swallow);
    // Nothing runs inside the capture's callback: the work waits for the main queue.
    EXPECT_TRUE(recorder.posted.empty());
    // The message window is also made on the main queue, so it must still be absent before
    // draining.
    EXPECT_FALSE(app->HLAppAdaptWindow());
    dispatch::drainMainQueue();
    if (row.outcome == notify) {
      ASSERT_EQ(recorder.posted.size(), 1u);
      // F19 up, for instance, must post {"11", "80"}.
      EXPECT_EQ(recorder.posted[0], (Posted{std::to_string(row.type), std::to_string(row.code)}));
    } else {
      EXPECT_TRUE(recorder.posted.empty());
    }
    if (row.outcome == notice) {
      ASSERT_TRUE(app->HLAppAdaptWindow());
      EXPECT_TRUE(app->HLAppAdaptWindow()->isVisible());
      EXPECT_EQ(app->HLAppAdaptWindow()->detailLabelTF->text().toStdString(),
                HLChangeLanguage::localizedString("networksoundnolinkString"));
    } else {
      EXPECT_FALSE(app->HLAppAdaptWindow());
    }
  }
}

// F19 down and up without network each show a notice; the second replaces the first. Visible
// top-level windows named like the controller are counted, leaving out the first notice's window,
// to show the old notice did not stay open.
TEST(KeyCaptureTest, OnePressWithoutNetworkLeavesOneMessageWindow) {
  TempHome home;
  FakeMachine machine;
  machine.network = 0;
  auto app = launch(machine);
  machine.tap->push(event(10, 80));
  dispatch::drainMainQueue();
  auto* first = app->HLAppAdaptWindow();
  // Kept only as a pointer to compare against in the count.
  QWidget* firstWindow = first->window();
  machine.tap->push(event(11, 80));
  dispatch::drainMainQueue();
  ASSERT_TRUE(app->HLAppAdaptWindow());
  EXPECT_NE(app->HLAppAdaptWindow(), first);  // replaced, the old one closed with it
  EXPECT_TRUE(app->HLAppAdaptWindow()->isVisible());
  int visible = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == "HLAppAdaptWindowController" && w != firstWindow) ++visible;
  // The key notice, plus the network watch's own notice from start-up.
  EXPECT_EQ(visible, 2);
}

// Three activations, drained together, must create one capture and install it once; a second
// capture would post each key twice, which the last check catches.
TEST(KeyCaptureTest, TheCaptureIsInstalledOnceForEveryActivation) {
  TempHome home;
  FakeMachine machine;
  auto app = launch(machine);
  for (int i = 0; i < 3; ++i) app->applicationDidBecomeActive();
  dispatch::drainMainQueue();
  EXPECT_EQ(machine.taps, 1);
  EXPECT_EQ(machine.tap->installCount(), 1);
  KeyRecorder recorder;
  machine.tap->push(event(10, 90));
  dispatch::drainMainQueue();
  EXPECT_EQ(recorder.posted.size(), 1u);  // one tap, one notification
}

// Without the rights, activation opens the input-access help page and takes no keys. Once trusted,
// the next activation creates one capture; later activations add none and open no further page.
TEST(KeyCaptureTest, WithoutTheRightsToTheKeysTheHelpPageOpensOnce) {
  TempHome home;
  OpenedAddresses opened;
  FakeMachine machine;
  machine.trusted = false;
  auto app = launch(machine);
  app->applicationDidBecomeActive();
  dispatch::drainMainQueue();
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0], AppDelegate::inputAccessHelpURL());
  EXPECT_NE(opened.urls[0].find("input-access.html"), std::string::npos);

  // The rights granted while it runs: the next activation takes the keys.
  machine.trusted = true;
  // Counted here so later checks are relative to any captures made before.
  const int before = machine.taps;
  app->applicationDidBecomeActive();
  dispatch::drainMainQueue();
  EXPECT_EQ(machine.taps, before + 1);
  KeyRecorder recorder;
  machine.tap->push(event(10, 80));
  dispatch::drainMainQueue();
  EXPECT_EQ(recorder.posted.size(), 1u);
  app->applicationDidBecomeActive();
  dispatch::drainMainQueue();
  EXPECT_EQ(machine.taps, before + 1);  // a trusted capture stays
  EXPECT_EQ(opened.urls.size(), 1u);
}

// F19 is held by another program: the held-keys notice names it with its %@ placeholder filled,
// names no other key, and the help page is not opened.
TEST(KeyCaptureTest, AKeyAnotherProgramHoldsIsNamedAndTheInputAccessPageStaysShut) {
  TempHome home;
  OpenedAddresses opened;
  FakeMachine machine;
  machine.heldElsewhere = {input::kVK_F19};
  auto app = launch(machine);
  app->applicationDidBecomeActive();
  dispatch::drainMainQueue();
  EXPECT_TRUE(opened.urls.empty()) << opened.urls.front();
  ASSERT_TRUE(app->keysHeldNotice());
  EXPECT_TRUE(app->keysHeldNotice()->isVisible());
  const std::string text = app->keysHeldNotice()->detailLabelTF->text().toStdString();
  EXPECT_NE(text.find("F19"), std::string::npos) << text;
  EXPECT_EQ(text.find("%@"), std::string::npos) << text;
  EXPECT_EQ(text.find("F18"), std::string::npos) << text;
}

TEST(KeyCaptureTest, AHeldDictationButtonShowsItsWindowsAndPastesTheText) {
  TempHome home;
  FakeMachine machine;
  auto app = launch(machine);
  machine.tap->push(event(10, 80));
  settle([&] { return !machine.sessions.empty(); });
  ASSERT_EQ(machine.sessions.size(), 1u);
  // The press gives "record" then "start:64".
  EXPECT_EQ(machine.voiceEvents, (std::vector<std::string>{"record", "start:64"}));
  ASSERT_TRUE(app->voicePopups()->coreRecordingWindowController());
  EXPECT_TRUE(app->voicePopups()->coreRecordingWindowController()->isVisible());

  machine.tap->push(event(11, 80));
  // Two more events after the press's two; the last must be "stop".
  settle([&] { return machine.voiceEvents.size() == 4; });
  EXPECT_EQ(machine.voiceEvents.back(), "stop");

  // The speech service's final reply: the text is shown and pasted into the focused application.
  speech::registerSpeechRecordClasses();
  auto reply = std::make_shared<HLPLWebSocketSendDataResult>();
  reply->body = std::make_shared<HLPLWebSocketSendDataBodyResult>();
  reply->body->content =
      ns::str(R"({"code":0,"messageId":"1008","transcript":"xin chao","isFinal":"1","completed":"1"})");
  // Calls the session's reply handler as the speech service would: success, then the array holding
  // the final reply.
  machine.sessions[0](true, ns::Array::create({reply}));
  settle([&] { return !machine.keys->posted().empty(); });
  // The text reaches the focused application only through the paste chord; the pasteboard holds
  // the transcript with a period added, "xin chao" becoming "xin chao.".
  EXPECT_EQ(machine.keys->posted(), (std::vector<input::KeyChord>{input::kPasteChord}));
  EXPECT_EQ(appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString), "xin chao.");
  ASSERT_TRUE(app->voicePopups()->coreDictationResultWindowController());
  EXPECT_TRUE(app->voicePopups()->coreDictationResultWindowController()->isVisible());
  EXPECT_FALSE(app->voicePopups()->coreRecordingWindowController());
}

// The press starts a recording while the network is up; then the network goes. The release still
// posts and stops that recording, and the no-network message shows.
TEST(KeyCaptureTest, AReleaseAfterTheNetworkWentStillEndsTheRecordingItsPressStarted) {
  TempHome home;
  FakeMachine machine;
  auto app = launch(machine);
  KeyRecorder recorder;
  machine.tap->push(event(10, 80));
  settle([&] { return !machine.sessions.empty(); });
  machine.reachability->change(0);
  // Waits until the application itself sees the loss, so the release is handled without network.
  settle([&] { return !app->isNetwork(); });

  // The release goes out: the recording its press started ends, and the message shows.
  machine.tap->push(event(11, 80));
  settle([&] { return machine.voiceEvents.size() == 4; });
  EXPECT_EQ(machine.voiceEvents.back(), "stop");
  EXPECT_EQ(recorder.posted, (std::vector<Posted>{{"10", "80"}, {"11", "80"}}));
  ASSERT_TRUE(app->HLAppAdaptWindow());
  EXPECT_TRUE(app->HLAppAdaptWindow()->isVisible());

  // A press without network goes nowhere, and neither does its release.
  machine.tap->push(event(10, 80));
  machine.tap->push(event(11, 80));
  dispatch::drainMainQueue();
  EXPECT_EQ(recorder.posted.size(), 2u);
  EXPECT_EQ(machine.sessions.size(), 1u);
}
