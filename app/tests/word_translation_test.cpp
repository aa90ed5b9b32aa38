// Word translation from a selection, through the application delegate: the scripted mouse
// monitor stands for the desktop's global events and a scripted PRIMARY selection for the text
// another application selected (the offscreen platform has no PRIMARY); the clipboard is the
// real one of the offscreen platform; the translation comes from the stand-in on 127.0.0.1.
#include <QApplication>
#include <QCursor>
#include <QTest>

#include "HLWorldTranslationTextWindow.h"
#include "HLWorldTranslationWindow.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "appkit/event_monitor.h"
#include "appkit/pasteboard.h"
#include "foundation/log.h"
#include "offscreen_environment.h"
#include "standin.h"
#include "test_support.h"
#include "foundation/scoped_log.h"

using namespace std::chrono_literals;
using appkit::EventType;

namespace {

// gtest takes ownership of the environment and sets it up before any test in this binary runs; the
// pointer is kept only so that the registration happens during static initialisation.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<PBApplication>(gApp, "app_wordtranslation_tests", NORVO_RESOURCE_DIR));

// The PRIMARY selection as another application left it; counts the reads of its text.
class ScriptedSelection final : public appkit::Pasteboard {
 public:
  // No value means nothing is selected: types() is then empty. An empty string is still offered as
  // a string type.
  std::optional<std::string> text;
  // Mutable because stringForType is const. It counts only reads of the string type, and the tests
  // expect exactly one read per trigger.
  mutable int reads = 0;

  bool isAvailable() const override { return true; }
  std::vector<std::string> types() const override {
    return text ? std::vector<std::string>{appkit::kPasteboardTypeString} : std::vector<std::string>{};
  }
  // A request for any other type returns nothing and leaves the count unchanged.
  std::optional<std::string> stringForType(const std::string& type) const override {
    if (type != appkit::kPasteboardTypeString) return std::nullopt;
    ++reads;
    return text;
  }
  void clearContents() override { text.reset(); }
  bool setString(const std::string& s, const std::string&) override {
    text = s;
    return true;
  }
};

// Reads the offscreen platform's real clipboard, so the tests can check that a trigger leaves the
// user's clipboard as SetUp wrote it.
std::optional<std::string> clipboard() {
  return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString);
}

class WordTranslationTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    selection->text = "Xin chào các bạn";
    appkit::Pasteboard::general()->setString("the user's clipboard", appkit::kPasteboardTypeString);
    QCursor::setPos(300, 200);  // Qt's coordinates: 200 below the top of the screen
  }
  // The delegate goes first, then the windows still listed in the two static window lists are
  // deleted, so the next test or DragTable row starts with none. DragTable calls this itself
  // between rows.
  void TearDown() override {
    app.reset();
    for (auto* w : HLWorldTranslationWindow::windows()) delete w;
    for (auto* w : HLWorldTranslationTextWindow::windows()) delete w;
  }

  // Clears the tap and the monitor so that settle waits for the ones made by this new delegate,
  // not for those left by an earlier row. The delegate gets the scripted monitor factory and the
  // shared scripted selection.
  void start(bool switchOn = true) {
    machine.tap = nullptr;
    monitor = nullptr;
    AppPlatform p = machine.platform();
    p.makeMouseMonitor = [this]() -> std::unique_ptr<appkit::GlobalEventMonitor> {
      auto m = std::make_unique<appkit::ScriptedEventMonitor>();
      monitor = m.get();
      ++monitorsMade;
      return m;
    };
    p.selectionPasteboard = [this] { return selection; };
    app = std::make_unique<AppDelegate>(std::move(p));
    app->applicationDidFinishLaunching();
    app->applicationDidBecomeActive();
    // Launch and activation happen asynchronously, so the scripted monitor can be pushed to only
    // once the factory has run and the machine's tap is set.
    settle([&] { return monitor != nullptr && machine.tap != nullptr; });
    ns::UserDefaults::standardUserDefaults().setBool(switchOn, settings::kTransformWordSwitchOn);
  }

  // Draining after each event lets the delegate handle it before the next one arrives, as it would
  // with events spaced in time.
  void push(EventType type, QPointF at) {
    monitor->push(type, at);
    dispatch::drainMainQueue();
  }
  // A press at `from`, drag events through `path`, a release at `release`; then the main queue
  // and 0.2 s of the clock.
  void drag(QPointF from, std::vector<QPointF> path, QPointF release) {
    push(EventType::leftMouseDown, from);
    for (auto p : path) push(EventType::leftMouseDragged, p);
    push(EventType::leftMouseUp, release);
    passTime(200ms);
  }
  // The first drain runs work queued before the clock moves. The second runs the timers that the
  // advance made due, and whatever they queue.
  void passTime(dispatch::Duration d) {
    dispatch::drainMainQueue();
    clock.advance(d);
    dispatch::drainMainQueue();
  }
  // Counts only visible trigger windows. A hidden window stays in windows(), as
  // TheTriggersCanBeHiddenAtOnce shows.
  static std::size_t triggers() {
    std::size_t n = 0;
    for (auto* w : HLWorldTranslationWindow::windows()) n += w->isVisible();
    return n;
  }

  TempHome home;
  FakeMachine machine;
  dispatch::ScopedManualClock clock;
  // Shared so that the platform callback hands the delegate the same object the tests script and
  // whose reads they count.
  std::shared_ptr<ScriptedSelection> selection = std::make_shared<ScriptedSelection>();
  appkit::ScriptedEventMonitor* monitor = nullptr;
  int monitorsMade = 0;
  std::unique_ptr<AppDelegate> app;
};

}  // namespace

TEST_F(WordTranslationTriggerTest, DragTable) {
  struct Row {
    const char* what;
    bool switchOn;
    QPointF down;
    std::vector<QPointF> path;
    QPointF up;
    bool mouseKeyBetween;
    bool triggers;
  };
  // The rows imply a threshold of at least 10 points on one axis, measured from the press to the
  // release. 12 right and exactly 10 down trigger, but 9 in x and 9 in y does not, even though the
  // straight distance is about 12.7. A drag out to 160 that returns to 104 ends only 4 points away
  // and does not trigger. A release that differs from the last drag point does not trigger.
  const Row rows[] = {
      {"12 points to the right", true, {100, 300}, {{105, 300}, {112, 300}}, {112, 300}, false, true},
      {"exactly 10 points down", true, {100, 300}, {{100, 290}}, {100, 290}, false, true},
      {"12 points left and up", true, {100, 300}, {{88, 312}}, {88, 312}, false, true},
      {"9 points in x and 9 in y", true, {100, 300}, {{109, 309}}, {109, 309}, false, false},
      {"a click", true, {100, 300}, {}, {100, 300}, false, false},
      {"released off the last drag point", true, {100, 300}, {{130, 300}}, {131, 300}, false, false},
      {"a long drag that comes back", true, {100, 300}, {{160, 300}, {104, 300}}, {104, 300}, false, false},
      {"word translation off", false, {100, 300}, {{112, 300}}, {112, 300}, false, false},
      {"a mouse key between drag and release", true, {100, 300}, {{112, 300}}, {112, 300}, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row runs in the same test object, so the home, the delegate and the read count are all
    // reset per row.
    home.restart();
    start(row.switchOn);
    selection->reads = 0;
    push(EventType::leftMouseDown, row.down);
    for (auto p : row.path) push(EventType::leftMouseDragged, p);
    if (row.mouseKeyBetween) {
      input::KeyEvent key;
      // The type and key code are pushed as raw values through the machine's tap between the last
      // drag and the release. The row expects this key to cancel the trigger.
      key.type = static_cast<input::KeyEventType>(10);
      key.keyCode = 80;
      machine.tap->push(key);
      dispatch::drainMainQueue();
    }
    push(EventType::leftMouseUp, row.up);
    passTime(200ms);
    EXPECT_EQ(triggers(), row.triggers ? 1u : 0u);
    EXPECT_EQ(selection->reads, row.triggers ? 1 : 0) << "the selection is read once per trigger";
    EXPECT_EQ(clipboard(), "the user's clipboard");
    if (row.triggers) {
      auto* t = HLWorldTranslationWindow::windows().front();
      EXPECT_EQ(t->text(), "Xin chào các bạn");
      // 40 x 40, its top-left corner at the pointer.
      const int pointerY = QGuiApplication::primaryScreen()->geometry().height() - 200;
      EXPECT_EQ(t->frame(), QRect(300, pointerY - 40, 40, 40));
      EXPECT_TRUE(t->windowFlags() & Qt::WindowStaysOnTopHint);
    }
    // The drag is forgotten after every release: a second release right there starts nothing.
    push(EventType::leftMouseUp, row.up);
    passTime(200ms);
    EXPECT_EQ(selection->reads, row.triggers ? 1 : 0);
    // Explicit because the loop stays inside one test; gtest calls it once more after the last
    // row.
    TearDown();
  }
}

// Both an absent and an empty selection text must open nothing after a drag that would otherwise
// trigger.
TEST_F(WordTranslationTriggerTest, NothingSelectedOpensNoTrigger) {
  start();
  selection->text.reset();
  drag({100, 300}, {{120, 300}}, {120, 300});
  EXPECT_EQ(triggers(), 0u);
  selection->text = "";
  drag({100, 300}, {{120, 300}}, {120, 300});
  EXPECT_EQ(triggers(), 0u);
}

TEST_F(WordTranslationTriggerTest, TriggerClosesAfterFiveSecondsAndEachSelectionRestartsTheTime) {
  start();
  drag({100, 300}, {{120, 300}}, {120, 300});
  ASSERT_EQ(triggers(), 1u);
  // drag already passed 0.2 s, so here the release is 5.0 s back and the trigger still shows.
  // After the next 0.2 s, at 5.2 s, it is gone.
  passTime(4800ms);
  EXPECT_EQ(triggers(), 1u);
  passTime(200ms);
  EXPECT_EQ(triggers(), 0u);
  // The closed window is only scheduled for deletion, so deferred deletes must be processed before
  // windows() is empty.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(HLWorldTranslationWindow::windows().empty());

  // Two selections 3 s apart: the first trigger goes with the second, which has its own 5 s.
  drag({100, 300}, {{120, 300}}, {120, 300});
  passTime(3s);
  selection->text = "second";
  drag({100, 300}, {{120, 300}}, {120, 300});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(HLWorldTranslationWindow::windows().size(), 1u);
  EXPECT_EQ(HLWorldTranslationWindow::windows().front()->text(), "second");
  // The second release is 0.2 + 4.5 = 4.7 s back here, so the trigger still shows. After 0.5 s
  // more it is 5.2 s back and hidden, even though the first trigger's 5 s ran out earlier.
  passTime(4500ms);
  EXPECT_EQ(triggers(), 1u);
  passTime(500ms);
  EXPECT_EQ(triggers(), 0u);
}

TEST_F(WordTranslationTriggerTest, TheTriggersCanBeHiddenAtOnce) {
  start();
  drag({100, 300}, {{120, 300}}, {120, 300});
  ASSERT_EQ(triggers(), 1u);
  // Hides every trigger window at once without deleting any.
  app->closewordwindowsub();
  EXPECT_EQ(triggers(), 0u);
  EXPECT_EQ(HLWorldTranslationWindow::windows().size(), 1u);  // hidden, not closed
}

TEST_F(WordTranslationTriggerTest, ClickOpensTheTranslationOfTheSelectionAtTheRightOfTheScreen) {
  voicetest::StandIn standin("translation.py", {});
  start();
  auto& d = ns::UserDefaults::standardUserDefaults();
  d.setString(standin.url(), speech::settings::kTranslationBaseURL);
  d.setString("64", settings::kWordOriginalTranslationValue);
  d.setString("3", settings::kWordTargetTranslationValue);
  drag({100, 300}, {{120, 300}}, {120, 300});
  ASSERT_EQ(triggers(), 1u);
  // The click at (20, 20) falls inside the 40 × 40 trigger.
  QTest::mouseClick(HLWorldTranslationWindow::windows().front(), Qt::LeftButton, {}, QPoint(20, 20));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(HLWorldTranslationWindow::windows().empty());
  auto windows = HLWorldTranslationTextWindow::windows();
  ASSERT_EQ(windows.size(), 1u);
  auto* window = windows.front();
  EXPECT_TRUE(window->isVisible());
  // The window sits 520 points from the screen's right edge: on a 1920-wide screen its left edge
  // is at 1400.
  EXPECT_EQ(window->frame().topLeft(), QPoint(QGuiApplication::primaryScreen()->geometry().width() - 520, 100));
  auto* view = window->view();
  EXPECT_EQ(view->originTF->text().toStdString(), "Xin chào các bạn");
  // The translation arrives over the network, so this waits up to 30 s until the view has its
  // timer and the main queue is empty.
  ASSERT_TRUE(voicetest::waitFor([&] { return view->timer != nullptr && dispatch::drainMainQueue() == 0; }, 30s));
  EXPECT_EQ(view->worldTranslationTF->text().toStdString(), "[3] Xin chào các bạn");
  window->repaint();
  EXPECT_EQ(selection->reads, 1) << "nothing is read again after the trigger";
  EXPECT_EQ(clipboard(), "the user's clipboard");
}

TEST_F(WordTranslationTriggerTest, MonitorsAreInstalledOnceAndAnUnavailableOneIsReported) {
  start();
  // Two more activations must not install another monitor: monitorsMade stays 1.
  app->applicationDidBecomeActive();
  app->applicationDidBecomeActive();
  settle([] { return dispatch::drainMainQueue() == 0; });
  EXPECT_EQ(monitorsMade, 1);
  drag({100, 300}, {{120, 300}}, {120, 300});
  EXPECT_EQ(selection->reads, 1);

  TearDown();
  std::vector<std::string> lines;
  // Held in an optional so that capture can end by reset() before the lines are searched.
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
  AppPlatform p = machine.platform();
  // This factory yields a monitor that reports itself unavailable, with a reason that the delegate
  // is expected to log.
  p.makeMouseMonitor = [] { return std::make_unique<appkit::UnavailableEventMonitor>("Wayland"); };
  app = std::make_unique<AppDelegate>(std::move(p));
  app->applicationDidFinishLaunching();
  app->applicationDidBecomeActive();
  // The delegate still keeps the unavailable monitor, and having one is the sign that installation
  // finished.
  settle([&] { return app->mouseMonitor() != nullptr; });
  catcher.reset();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "word translation: no global mouse events (Wayland)"), lines.end());
}
