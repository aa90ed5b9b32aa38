/*
 * Runs the appkit layer under Qt's offscreen platform through one RecordingApplication that a
 * global test environment makes before any test. Tests cover the main queue on the Qt loop, the
 * application delegate and key routing, window notifications, event hooks, windows loaded from
 * files with their outlets and actions, window controllers, popovers, status items, the
 * workspace's launching and opening, and the choice of Qt's platform. Tests that point
 * `Workspace::shared()` at a recording launcher put it back with `setLauncher(nullptr)`, and
 * ScopedEnvironment puts every changed environment variable back when a test ends, so later tests
 * see the process as it was.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "appkit/application.h"
#include "appkit/event_hook.h"
#include "appkit/nib.h"
#include "appkit/popover.h"
#include "appkit/screen.h"
#include "appkit/status_item.h"
#include "appkit/workspace.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "main_task_rule.h"
#include "offscreen_environment.h"
#include "testsupport/temp_folder.h"
#include "testsupport/scoped_observer.h"

using namespace appkit;

namespace {

// Records the key presses that reach the application object.
class RecordingApplication : public Application {
 public:
  using Application::Application;
  // For a key press aimed at a widget, it stores the key and returns `swallow`, so a test can
  // choose whether the widget still gets the key. Any other event returns false here.
  bool sendEvent(QObject* receiver, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && receiver->isWidgetType()) {
      lastKey = static_cast<QKeyEvent*>(event)->key();
      return swallow;
    }
    return false;
  }
  int lastKey = 0;
  bool swallow = false;
};

// Every test dereferences this pointer, so the environment registered below must set it before the
// first test runs.
RecordingApplication* gApp = nullptr;

// gtest registers the environment at static initialisation and owns it from then on. The pointer
// is kept only so the call runs at namespace scope.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<RecordingApplication>(gApp, "appkit_tests", NORVO_APPKIT_FIXTURES));

// A view that sends an action. Tests register it under "TestCustomView" so that the file loader
// can build it, and `fire` hands the view itself to whatever handler the loader installed.
class TestCustomView : public QWidget, public ActionSender {
 public:
  using QWidget::QWidget;
  void setActionHandler(std::function<void(QWidget*)> handler) override { handler_ = std::move(handler); }
  void fire() {
    if (handler_) handler_(this);
  }

 private:
  std::function<void(QWidget*)> handler_;
};

// Binds the "SampleWindow" file's widgets by name. Each constructor flag breaks the load in its
// own way (an outlet of the wrong type, an outlet the file lacks, an action with no handler), and
// the load-failure table uses all three.
class SampleController : public WindowController {
 public:
  explicit SampleController(bool declareAction = true, bool wrongOutletType = false, bool missingOutlet = false)
      : WindowController("SampleWindow") {
    outlet("detailLabelTF", &label);
    outlet("closeBtn", &button);
    if (wrongOutletType) outlet("customView", &wrong);
    if (missingOutlet) outlet("noSuchWidget", &label);
    // The handler records each sender, so a test can check that the button itself was passed.
    if (declareAction) action("sureBtnClick:", [this](QWidget* sender) { senders.push_back(sender); });
  }
  QLabel* label = nullptr;
  QPushButton* button = nullptr;
  QLabel* wrong = nullptr;
  std::vector<QWidget*> senders;
  int loads = 0;

 protected:
  // Counted so a test can show that the window is loaded once, however often `window()` is asked
  // for.
  void windowDidLoad() override { ++loads; }
};

}  // namespace

// Three threads post 50 tasks each. Only the main thread touches `order`, because each push
// happens inside a task. A task from thread t at step i stores t*1000+i (thread 2, step 7 gives
// 2007), so v/1000 recovers the thread and v%1000 the step.
TEST(ApplicationTest, TheQtLoopIsTheMainQueue) {
  EXPECT_TRUE(gApp->isOffscreen());
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        dispatch::mainQueue().async([&, t, i] {
          if (!dispatch::isMainThread()) allOnMain = false;
          order.push_back(t * 1000 + i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  // The wait is bounded: if the loop never drains the 150 tasks, the assertion fails instead of
  // hanging.
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return order.size() == 150; }, std::chrono::seconds(10)));
  EXPECT_TRUE(allOnMain);
  for (int t = 0; t < 3; ++t) {  // each thread's tasks ran in the order they were posted
    int last = -1;
    // Only this thread's values are compared. Each must be larger than the one before it, so any
    // reordering within a thread fails.
    for (int v : order)
      if (v / 1000 == t) {
        EXPECT_GT(v % 1000, last);
        last = v % 1000;
      }
  }

  // Delayed work on the manual clock reaches the Qt loop when the clock moves.
  dispatch::ScopedManualClock clock;
  int fired = 0;
  // With the clock moved 15 s, the 5 s deadlines at 5, 10 and 15 s have all passed, so the
  // repeating timer should fire exactly three times.
  dispatch::Timer timer(std::chrono::seconds(5), true, dispatch::mainQueue(), [&] { ++fired; });
  clock.advance(std::chrono::seconds(15));
  dispatch::runMainLoopUntil([&] { return fired == 3; }, std::chrono::seconds(10));
  EXPECT_EQ(fired, 3);
}

TEST(ApplicationTest, ATaskThatThrowsOnTheQtLoopIsLoggedAndTheNextOneRuns) {
  dispatchtest::expectThrowingTasksAreLoggedAndTheNextOneRuns();
}

// `finishLaunching` is called twice, yet the delegate should hear each step once, in the order
// finish, will, did.
TEST(ApplicationTest, LaunchReachesTheDelegateOnceInOrder) {
  struct Delegate : ApplicationDelegate {
    std::vector<std::string> calls;
    void applicationDidFinishLaunching() override { calls.push_back("finish"); }
    void applicationWillBecomeActive() override { calls.push_back("will"); }
    void applicationDidBecomeActive() override { calls.push_back("did"); }
  } delegate;
  gApp->setDelegate(&delegate);
  gApp->finishLaunching();
  gApp->finishLaunching();
  // Cleared before `delegate` leaves scope, so later tests never reach a destroyed object.
  gApp->setDelegate(nullptr);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"finish", "will", "did"}));
}

// The Ctrl+C click goes through `RecordingApplication::sendEvent`, which records the key. With
// `swallow` off, the button receives it as well.
TEST(ApplicationTest, KeyEventsPassThroughTheApplicationFirst) {
  QPushButton target;
  target.show();
  gApp->swallow = false;
  QTest::keyClick(&target, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(gApp->lastKey, Qt::Key_C);
}

// Only a window that has been shown announces its closing. A child widget's close is not counted.
TEST(ApplicationTest, AShownWindowAnnouncesItsClosing) {
  int announced = 0;
  testsupport::ScopedObserver observer(std::string(kWindowWillCloseNotification),
                                       [&](const ns::Notification&) { ++announced; });
  QWidget window;
  window.close();  // never shown: nothing to announce
  EXPECT_EQ(announced, 0);
  window.show();
  QPushButton child(&window);
  child.close();  // not a window
  EXPECT_EQ(announced, 0);
  window.close();
  EXPECT_EQ(announced, 1);
}

// A function as an event filter: it hears the events of what it watches, may keep one from its
// object, and hears nothing once it is gone.
TEST(EventHookTest, HearsShowsKeepsEventsAndEndsWithItsLife) {
  // `Shows::own` counts only the window's own shows: show, hide, show gives 2.
  QWidget window;
  QLineEdit field(&window);
  int shown = 0;
  auto shows = std::make_unique<appkit::EventHook>(&window, appkit::whenShown([&] { ++shown; }, appkit::Shows::own));
  window.show();
  window.hide();
  window.show();
  EXPECT_EQ(shown, 2);
  field.setFocus();
  // Keeps the letter "x" from the field; other keys pass.
  appkit::EventHook keys(&field, [](QObject*, QEvent* event) {
    // Returning true keeps the event from the field, so the X press never reaches it.
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_X;
  });
  // Typing "axb" leaves "ab" because the hook kept only the X.
  QTest::keyClicks(&field, "axb");
  EXPECT_EQ(field.text(), "ab");
  // Once the hook is destroyed, a further show is not counted; `shown` stays at 2.
  shows.reset();
  window.hide();
  window.show();
  EXPECT_EQ(shown, 2);
  // Owned by a parent, a hook goes with it.
  auto* owned = new appkit::EventHook(&window, appkit::whenShown([&] { ++shown; }), &window);
  // Created with `&window` as its parent, the hook is deleted with the window. It still counts the
  // next show, which raises the total to 3.
  EXPECT_EQ(owned->parent(), &window);
  window.hide();
  window.show();
  EXPECT_EQ(shown, 3);
}

// The pointer crossing a watched widget's edge, as the window system reports it: in, a move inside,
// out to a neighbour, in and out again. The widget itself still hears each crossing, and the
// neighbour's crossings are not the watched widget's.
TEST(EventHookTest, HearsThePointerEnterAndLeaveAWidget) {
  // Counts its own enter events, so the test can show the hook leaves each crossing to the widget.
  struct Pad : QWidget {
    using QWidget::QWidget;
    int enters = 0;
    void enterEvent(QEnterEvent*) override { ++enters; }
  };
  QWidget window;
  window.resize(200, 100);
  Pad watched(&window), neighbour(&window);
  watched.setGeometry(0, 0, 100, 100);
  neighbour.setGeometry(100, 0, 100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A first move onto the watched pad is then a real entry, whatever the pointer crossed before.
  QTest::mouseMove(&neighbour, QPoint(50, 50));  // wherever the pointer was, it starts on the neighbour
  // Reset because the positioning move may itself have counted enters.
  watched.enters = neighbour.enters = 0;
  std::string heard;
  appkit::EventHook hook(&watched, appkit::whenEnteredOrLeft([&] { heard += "in "; }, [&] { heard += "out "; }));
  QTest::mouseMove(&watched, QPoint(50, 50));
  QTest::mouseMove(&watched, QPoint(60, 40));  // moving inside crosses nothing
  // Moving to the neighbour is the watched pad's first leave and the neighbour's first enter. The
  // move at the end of this sequence is the neighbour's second enter.
  QTest::mouseMove(&neighbour, QPoint(50, 50));
  QTest::mouseMove(&watched, QPoint(10, 10));
  QTest::mouseMove(&neighbour, QPoint(10, 10));
  EXPECT_EQ(heard, "in out in out ");
  EXPECT_EQ(watched.enters, 2);
  EXPECT_EQ(neighbour.enters, 2);
}

// The file names the outlets and the action. Binding takes them by name from SampleController's
// constructor.
TEST(NibTest, OutletsAndActionsAreBoundByName) {
  // Registered before the load, so the loader can build "customView" as this class.
  registerViewClass<TestCustomView>("TestCustomView");
  SampleController controller;
  QWidget* window = controller.window();
  ASSERT_TRUE(window);
  // A second call must return the same window without loading again, so `loads` stays at 1.
  EXPECT_EQ(controller.window(), window);
  EXPECT_EQ(controller.loads, 1);
  ASSERT_TRUE(controller.label);
  EXPECT_EQ(controller.label->text(), "text");
  ASSERT_TRUE(controller.button);
  // The click sends the button's action, "sureBtnClick:", to the handler declared in
  // SampleController.
  controller.button->click();
  ASSERT_EQ(controller.senders.size(), 1u);
  EXPECT_EQ(controller.senders[0], controller.button);
  // The registered class was made by the loader.
  auto* custom = dynamic_cast<TestCustomView*>(window->findChild<QWidget*>("customView"));
  ASSERT_TRUE(custom);
  // A panel is a frameless tool window.
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
}

// Each row breaks the load one way and expects NibLoadError with a message naming the fault.
TEST(NibTest, LoadFailsOnAMissingOrMistypedOutletAndOnAnUnhandledAction) {
  registerViewClass<TestCustomView>("TestCustomView");
  struct Row {
    const char* what;
    bool declareAction, wrongType, missing;
    const char* message;
  };
  const Row rows[] = {
      {"missing outlet", true, false, true, "has no outlet noSuchWidget"},
      {"wrong type", true, true, false, "outlet customView is a QWidget, not a QLabel"},
      {"unhandled action", false, false, false, "closeBtn sends sureBtnClick:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SampleController controller(row.declareAction, row.wrongType, row.missing);
    try {
      // A load that does not throw reaches ADD_FAILURE, so a silent success fails the row.
      controller.window();
      ADD_FAILURE() << "the load should fail";
    } catch (const NibLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }
  // A file that does not exist fails the same way.
  WindowController missingFile("NoSuchFile");
  EXPECT_THROW(missingFile.window(), NibLoadError);
}

// Frames use a bottom-left origin. With origin (200, 100) on a screen of height H and a frame of
// height h, Qt's top edge is H - 100 - h, and `frame()` gives back (200, 100).
TEST(WindowControllerTest, GeometryUsesBottomLeftCoordinatesAndLevelsStayOnTop) {
  registerViewClass<TestCustomView>("TestCustomView");
  SampleController controller;
  // A modal-panel level shows as Qt's stays-on-top flag.
  controller.setLevel(kModalPanelWindowLevel);
  EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  controller.orderFront();
  EXPECT_TRUE(controller.isVisible());
  const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
  controller.setFrameOrigin(QPoint(200, 100));
  const QRect qt = controller.window()->frameGeometry();
  EXPECT_EQ(qt.left(), 200);
  EXPECT_EQ(qt.top(), screenHeight - 100 - qt.height());
  EXPECT_EQ(controller.frame().topLeft(), QPoint(200, 100));
  EXPECT_EQ(Screen::main().frame.height(), screenHeight);
  controller.close();
  EXPECT_FALSE(controller.isVisible());
}

TEST(WindowControllerTest, APlainControllerDrivesTheWindowItIsGivenWithoutOwningIt) {
  // `held` outlives the window created in the block below. This shows the controller only points
  // at the window and notices when it is gone.
  std::unique_ptr<WindowController> held;
  {
    QWidget window;
    // Without a window it does nothing.
    WindowController empty;
    EXPECT_EQ(empty.window(), nullptr);
    empty.setLevel(kModalPanelWindowLevel);
    empty.orderFront();
    empty.setFrameOrigin(QPoint(10, 10));
    empty.close();
    EXPECT_FALSE(empty.isVisible());
    EXPECT_EQ(empty.frame(), QRect());

    WindowController* controller = plainWindowController(held, &window);
    // A second call, even with no window, returns the controller made the first time.
    EXPECT_EQ(plainWindowController(held, nullptr), controller);  // made once
    EXPECT_EQ(controller->window(), &window);
    controller->setLevel(kModalPanelWindowLevel);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    controller->orderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(controller->isVisible());
    controller->setFrameOrigin(QPoint(200, 100));
    EXPECT_EQ(controller->frame().topLeft(), QPoint(200, 100));
    controller->close();
    EXPECT_FALSE(window.isVisible());
    // A controller made from a file keeps its own window.
    registerViewClass<TestCustomView>("TestCustomView");
    SampleController fromFile;
    // A controller that loads its window from a file ignores `setWindow`.
    fromFile.setWindow(&window);
    EXPECT_NE(fromFile.window(), &window);
  }
  // The window went first: the controller is left without one.
  EXPECT_EQ(held->window(), nullptr);
  EXPECT_FALSE(held->isVisible());
}

// The popover's 200x300 frame is centred on the anchor's centre and kept within the 1000x800
// screen. For the first row, the anchor (500, 780, 20, 20) has its centre at (509, 789), so x =
// 509 - 100 = 409 and y = 780 - 300 = 480 above it. At y = 0 there is no room above, so it goes
// below at 20. The anchor at 990 would put it at 894 to 1094, so it is pushed back to 800. On minX
// it sits at 500 - 200 = 300 with y = 309 - 150 = 159.
TEST(PopoverTest, PlacementPrefersTheEdgeAndStaysOnScreen) {
  const QRect screen(0, 0, 1000, 800);
  const QSize size(200, 300);
  struct Row {
    const char* what;
    QRect anchor;
    RectEdge edge;
    QPoint topLeft;
  };
  const Row rows[] = {
      {"above an anchor at the bottom", QRect(500, 780, 20, 20), RectEdge::maxY, QPoint(409, 480)},
      {"no room above: below", QRect(500, 0, 20, 20), RectEdge::maxY, QPoint(409, 20)},
      {"below", QRect(500, 100, 20, 20), RectEdge::minY, QPoint(409, 120)},
      {"kept inside the right edge", QRect(990, 0, 10, 20), RectEdge::maxY, QPoint(800, 20)},
      {"left of the anchor", QRect(500, 300, 20, 20), RectEdge::minX, QPoint(300, 159)},
      {"no anchor: top-right corner", QRect(), RectEdge::maxY, QPoint(800, 0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QRect r = Popover::placement(row.anchor, size, row.edge, screen);
    EXPECT_EQ(r.size(), size);
    EXPECT_EQ(r.topLeft(), row.topLeft);
  }
}

TEST(PopoverTest, ShowsTheContentViewInAPopup) {
  struct Content : ViewController {
    Content() : ViewController("PlainView") { outlet("listTableview", &list); }
    QListWidget* list = nullptr;
  } content;
  Popover popover;
  popover.setBehavior(PopoverBehavior::transient);
  popover.setContentViewController(&content);
  // An empty rect means no anchor: the popover takes the screen's top-right corner, as the
  // placement table shows.
  popover.showRelativeToRect(QRect(), RectEdge::maxY);
  ASSERT_TRUE(popover.isShown());
  EXPECT_TRUE(popover.window()->windowFlags().testFlag(Qt::Popup));
  EXPECT_TRUE(content.list);
  EXPECT_EQ(content.view()->window(), popover.window());
  EXPECT_EQ(popover.window()->size(), QSize(160, 200));  // the view's, though its list could grow
  popover.close();
  EXPECT_FALSE(popover.isShown());
}

// Below the anchor (300, 360, 100, 28), a 120-high popover would run from 388 to 507, past the
// window's bottom at 399. It therefore goes above, ending at 359. A popover 420 wide cannot fit
// the 400-wide window, and a popover with no window given is placed only on the screen, so both go
// below.
TEST(PopoverTest, KeepsInsideTheWindowItOpensFromWhereItFitsThere) {
  struct Content : ViewController {
    Content() : ViewController("PlainView") {}
  };
  const QRect window(100, 100, 400, 300);
  const QRect nearTheBottom(300, 360, 100, 28);
  struct Row {
    const char* what;
    QSize size;  // the content view's frame
    QRect within;
    bool above;
  };
  const Row rows[] = {
      {"no room below in the window: above", {120, 120}, window, true},
      {"no window given: below, on the screen", {120, 120}, QRect(), false},
      {"wider than the window: below, on the screen", {420, 120}, window, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Content content;
    // The content view's frame sets the popover's size, as each row's size check shows.
    content.view()->setGeometry(QRect(QPoint(0, 0), row.size));
    Popover popover;
    popover.setBehavior(PopoverBehavior::transient);
    popover.setContentViewController(&content);
    popover.showRelativeToRect(nearTheBottom, RectEdge::minY, row.within);
    const QRect shown = popover.window()->geometry();
    EXPECT_EQ(shown.size(), row.size);
    if (row.above) {
      EXPECT_EQ(shown.bottom(), nearTheBottom.top() - 1);
      EXPECT_TRUE(window.contains(shown));
    } else {
      EXPECT_EQ(shown.top(), nearTheBottom.bottom() + 1);
    }
    popover.close();
  }
}

// Two status items without a tray should log one line between them. Each item still keeps its
// title and runs its action.
TEST(StatusItemTest, WithoutATrayTheItemLogsOnceAndKeepsWorking) {
  std::vector<std::string> lines;
  // Held in an optional so the sink can be removed before `lines` is checked; later log output is
  // not caught.
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
  ASSERT_FALSE(StatusItem::isTrayAvailable());  // the offscreen platform has no tray
  StatusItem title(kVariableStatusItemLength);
  StatusItem icon(kSquareStatusItemLength);
  catcher.reset();
  EXPECT_EQ(lines.size(), 1u);
  title.setTitle("Norvo");
  EXPECT_EQ(title.title(), "Norvo");
  EXPECT_FALSE(title.isShown());
  EXPECT_TRUE(title.buttonGeometry().isEmpty());
  int clicks = 0;
  icon.setAction([&] { ++clicks; });
  icon.performClick();
  EXPECT_EQ(clicks, 1);
}

// Exec lines are split the desktop-entry way. A file or URL code with no target is dropped, "%%"
// becomes "%", quotes group words, and a backslash inside quotes escapes the next character. An
// unterminated quote, an empty line or a line holding only a field code gives no arguments.
TEST(WorkspaceTest, DesktopEntryExecLinesBecomeArgumentVectors) {
  using Args = std::optional<std::vector<std::string>>;
  struct Case {
    const char* exec;
    Args args;
  };
  const Case cases[] = {
      {"firefox %u", std::vector<std::string>{"firefox"}},
      {"gedit %U --new-window", std::vector<std::string>{"gedit", "--new-window"}},
      {R"("/opt/My App/run" --flag=%% %F)", std::vector<std::string>{"/opt/My App/run", "--flag=%"}},
      {R"(sh -c "echo \$HOME; rm x")", std::vector<std::string>{"sh", "-c", "echo $HOME; rm x"}},
      {R"("a \\ b")", std::vector<std::string>{"a \\ b"}},
      {R"("unterminated)", std::nullopt},
      {"", std::nullopt},
      {"%f", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appkit::Workspace::execArguments(c.exec), c.args) << c.exec;
  }

  // A desktop entry is started from its Exec line, never through a shell: the line's string
  // escapes are undone first ("\\s" a blank, "\\\\" a backslash), then its quoting.
  const testsupport::TempFolder folder("norvo-workspace-XXXXXX");
  const std::string entry = folder.path() + "/norvo-test-editor.desktop";
  // The "[Desktop Action New]" group's Exec is ignored. "; echo unsafe" arrives as three plain
  // arguments because no shell reads them.
  std::ofstream(entry) << "[Desktop Action New]\nExec=wrong\n[Desktop Entry]\nType=Application\nName=Editor\n"
                          "Exec=editor --open %f; echo unsafe\n";
  std::vector<std::string> started;
  appkit::Workspace::shared().setLauncher([&](const std::vector<std::string>& argv) {
    started = argv;
    return true;
  });
  EXPECT_TRUE(appkit::Workspace::shared().launchApplication(entry));
  EXPECT_EQ(started, (std::vector<std::string>{"editor", "--open", ";", "echo", "unsafe"}));
  EXPECT_FALSE(appkit::Workspace::shared().launchApplication(entry + ".missing"));
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Tool\n"
                       << R"(Exec=tool\sname "a \\\\ b" "echo \\$HOME")"
                       << "\n";
  started.clear();
  EXPECT_TRUE(appkit::Workspace::shared().launchApplication(entry));
  EXPECT_EQ(started, (std::vector<std::string>{"tool", "name", "a \\ b", "echo $HOME"}));
  // Only an application starts: not a link, not a deleted entry.
  for (const char* keys : {"Type=Link\nURL=https://example.org\n", "Type=Application\nHidden=true\n"}) {
    std::ofstream(entry) << "[Desktop Entry]\nName=Not started\nExec=run\n" << keys;
    started.clear();
    EXPECT_FALSE(appkit::Workspace::shared().launchApplication(entry)) << keys;
    EXPECT_TRUE(started.empty());
  }
  // The blank in the name must reach the opener inside a single argument.
  const std::string file = folder.path() + "/a b.txt";
  std::ofstream(file) << "notes";
  std::optional<bool> opened;
  appkit::Workspace::shared().openFile(file, [&](bool ok) { opened = ok; });
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return opened.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(*opened);
  EXPECT_EQ(started, (std::vector<std::string>{"xdg-open", file}));
  // Reset, so later tests start programs for real.
  appkit::Workspace::shared().setLauncher(nullptr);

  // With a target, the first file or URL field code stands for it, whole; a line without one
  // cannot open anything.
  using Args = std::optional<std::vector<std::string>>;
  // Only the first of %f and %u takes the target, which arrives as one argument even with its
  // blank and semicolon. The second code is dropped.
  EXPECT_EQ(appkit::Workspace::execArguments("editor --open %f %u", "/x/a b;c"),
            (Args{{"editor", "--open", "/x/a b;c"}}));
  // The target's own "%u" is left as it is, so a target's text is not expanded again.
  EXPECT_EQ(appkit::Workspace::execArguments("browser --url=%U", "http://h/?q=%u"),
            (Args{{"browser", "--url=http://h/?q=%u"}}));
  EXPECT_EQ(appkit::Workspace::execArguments("settings-tool --show", "/x/a"), std::nullopt);
}

namespace {

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }
  // Sets `name` to `value`, or unsets it when there is none.
  void setOrUnset(const std::string& name, const std::optional<std::string>& value) {
    if (value) set(name, *value);
    else unset(name);
  }
  // Puts each touched variable back to the value it had before its first change, or unsets it if
  // it had none.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // Only the first change of a name is saved, so several sets in one test still restore the value
  // from before the test.
  void save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

// A Unix socket listening at a path, closed with the object.
class UnixListener {
 public:
  // The path must fit in `sun_path` with room for the terminating zero the zeroed address
  // provides; otherwise the listener is never bound and `listening()` stays false.
  explicit UnixListener(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  ~UnixListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// Made executable by its owner, so a test can put it on PATH or name it in a variable.
void writeProgram(const std::string& path, const std::string& script) {
  std::ofstream(path) << "#!/bin/sh\n" << script;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Spins the main loop for up to 60 s. The result is empty if `done` was never called, which fails
// the comparison instead of hanging the test.
std::optional<bool> outcome(const std::function<void(appkit::Workspace::Opened)>& open) {
  std::optional<bool> opened;
  open([&](bool ok) { opened = ok; });
  dispatch::runMainLoopUntil([&] { return opened.has_value(); }, std::chrono::seconds(60));
  return opened;
}

}  // namespace

TEST(WorkspaceTest, OpenersReportWhetherTheyOpenedTheTarget) {
  // The desktop's opener and $NORVO_URL_OPENER are programs of the test that refuse what has
  // "refused" in it with xdg-open's own exit status for a failed action (4).
  const testsupport::TempFolder folder("norvo-openers-XXXXXX");
  const std::string& root = folder.path();
  std::filesystem::create_directories(root + "/bin");
  // The opener exits 4 for any target containing "refused". For anything else it appends the
  // target to "opened", so the file records what was really opened.
  const std::string opener =
      "case \"$1\" in *refused*) exit 4;; esac\nprintf '%s\\n' \"$1\" >> '" + root + "/opened'\n";
  writeProgram(root + "/bin/xdg-open", opener);
  writeProgram(root + "/url-opener", opener);
  std::ofstream(root + "/notes.txt") << "notes";
  std::ofstream(root + "/refused.txt") << "notes";
  ScopedEnvironment env;
  // The test's bin directory goes first on PATH, so its xdg-open is found before the system's.
  env.set("PATH", root + "/bin:" + std::getenv("PATH"));
  auto& workspace = appkit::Workspace::shared();
  struct Case {
    const char* what;
    std::function<void(appkit::Workspace::Opened)> open;
    bool opened;
  };
  const Case cases[] = {
      {"a file", [&](auto done) { workspace.openFile(root + "/notes.txt", done); }, true},
      {"a file the opener refuses", [&](auto done) { workspace.openFile(root + "/refused.txt", done); }, false},
      {"a file that is gone", [&](auto done) { workspace.openFile(root + "/gone.txt", done); }, false},
      {"no file", [&](auto done) { workspace.openFile("", done); }, false},
      {"a URL", [&](auto done) { workspace.openURL("https://example.com/a", done); }, true},
      {"a URL the opener refuses", [&](auto done) { workspace.openURL("refused:x", done); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.open), c.opened) << c.what;
  // $NORVO_URL_OPENER stands for the desktop's URL handler.
  env.set("NORVO_URL_OPENER", root + "/url-opener");
  EXPECT_EQ(outcome([&](auto done) { workspace.openURL("refused:y", done); }), false);
  EXPECT_EQ(outcome([&](auto done) { workspace.openURL("https://example.com/b", done); }), true);
  // The log holds the successful targets only. "gone.txt" and the empty name are missing, although
  // the script would have logged them, so the opener is never run for them.
  std::ifstream in(root + "/opened");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, root + "/notes.txt\nhttps://example.com/a\nhttps://example.com/b\n");
}

// Defaults come from the config lists in order, then the data directories' mimeinfo.cache. A
// removed association hides an application from the cache. An entry that is not installed is
// skipped for the next one.
TEST(WorkspaceTest, TheDefaultApplicationOfATypeFollowsTheMimeAppsLists) {
  const testsupport::TempFolder folder("norvo-mimeapps-XXXXXX");
  const std::string& root = folder.path();
  for (const char* dir : {"/config", "/xdg", "/data/applications", "/system/applications/vendor"})
    std::filesystem::create_directories(root + dir);
  ScopedEnvironment env;
  env.set("XDG_CONFIG_HOME", root + "/config");
  env.set("XDG_CONFIG_DIRS", root + "/xdg");
  env.set("XDG_DATA_HOME", root + "/data");
  env.set("XDG_DATA_DIRS", root + "/system");
  // With "Test" as the desktop, "test-mimeapps.list" is read before "mimeapps.list". That is why
  // http goes to browser.desktop rather than the editor named in the system list.
  env.set("XDG_CURRENT_DESKTOP", "Test:Other");
  auto entry = [](const std::string& path, const std::string& exec) {
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=X\nExec=" << exec << "\n";
  };
  entry(root + "/data/applications/editor.desktop", "editor --open %f");
  entry(root + "/system/applications/vendor/viewer.desktop", "viewer %U");
  entry(root + "/system/applications/browser.desktop", "browser %u");
  entry(root + "/system/applications/settings.desktop", "settings-tool");
  std::ofstream(root + "/config/mimeapps.list")
      << "[Default Applications]\ntext/plain=missing.desktop;editor.desktop;\ntext/x-log=settings.desktop\n"
         "[Removed Associations]\nimage/jpeg=vendor-viewer.desktop;\n";
  std::ofstream(root + "/config/test-mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=browser.desktop\n";
  std::ofstream(root + "/xdg/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=editor.desktop\n"
                                                "[Added Associations]\ntext/html=browser.desktop;\n";
  std::ofstream(root + "/system/applications/mimeinfo.cache")
      << "[MIME Cache]\nimage/png=vendor-viewer.desktop;\nimage/jpeg=vendor-viewer.desktop;\n";
  // "vendor-viewer.desktop" names the entry at "applications/vendor/viewer.desktop". The jpeg line
  // under "Removed Associations" cancels the cache's line for that type, so jpeg has no default.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"text/plain", root + "/data/applications/editor.desktop"},                // the first one installed
      {"x-scheme-handler/http", root + "/system/applications/browser.desktop"},  // the desktop's own list first
      {"text/html", root + "/system/applications/browser.desktop"},
      {"image/png", root + "/system/applications/vendor/viewer.desktop"},
      {"image/jpeg", std::nullopt},
      {"audio/ogg", std::nullopt},
  };
  for (const auto& [type, expected] : cases) EXPECT_EQ(appkit::Workspace::defaultApplication(type), expected) << type;

  // The application is started with the target in place of its field code.
  std::vector<std::string> started;
  auto& workspace = appkit::Workspace::shared();
  workspace.setLauncher([&](const std::vector<std::string>& argv) {
    started = argv;
    return true;
  });
  EXPECT_EQ(outcome([&](auto done) { workspace.openWithDefaultApplication("/tmp/a b.txt", "text/plain", done); }),
            true);
  EXPECT_EQ(started, (std::vector<std::string>{"editor", "--open", "/tmp/a b.txt"}));
  started.clear();
  // settings.desktop's Exec has no field code, so it cannot take a file. The open fails and the
  // launcher is never called.
  EXPECT_EQ(outcome([&](auto done) { workspace.openWithDefaultApplication("/tmp/a.log", "text/x-log", done); }), false);
  EXPECT_EQ(outcome([&](auto done) { workspace.openWithDefaultApplication("/tmp/a.ogg", "audio/ogg", done); }), false);
  EXPECT_TRUE(started.empty());
  workspace.setLauncher(nullptr);
}

namespace {

// The platform the interface runs on, chosen before Qt starts: XWayland in a Wayland session, even
// when the session's environment asks every Qt application for Wayland, unless the user chose a
// platform for this application.
TEST(PlatformChoiceTest, AWaylandSessionRunsOnXWaylandUnlessTheApplicationWasGivenAPlatform) {
  // The rows go by this rule: with both DISPLAY and WAYLAND_DISPLAY set, a Wayland wish from the
  // environment turns into "xcb". A -platform argument or the application's setting wins, with the
  // command line first. A list that starts with xcb, offscreen or minimal is kept. With no display
  // at all the result is "offscreen", and an empty result leaves the choice to Qt.
  struct Case {
    const char* environment;  // $QT_QPA_PLATFORM, or none
    const char* display;
    const char* wayland;
    const char* argument;  // -platform's value, or none
    const char* setting;   // the application's own setting, or none
    const char* chosen;
  };
  const Case cases[] = {
      {nullptr, ":0", "wayland-0", nullptr, nullptr, "xcb"},
      {"wayland", ":0", "wayland-0", nullptr, nullptr, "xcb"},  // the session's wish for every Qt program
      {"wayland-egl", ":0", "wayland-0", nullptr, nullptr, "xcb"},
      {"wayland;xcb", ":0", "wayland-0", nullptr, nullptr, "xcb"},
      {"", ":0", "wayland-0", nullptr, nullptr, "xcb"},
      {"xcb;wayland", ":0", "wayland-0", nullptr, nullptr, "xcb;wayland"},
      {"offscreen", ":0", "wayland-0", nullptr, nullptr, "offscreen"},  // tests and the demo
      {"minimal", ":0", "wayland-0", nullptr, nullptr, "minimal"},
      {"wayland", ":0", "wayland-0", "wayland", nullptr, "wayland"},  // chosen for this application
      {nullptr, ":0", "wayland-0", "wayland", nullptr, "wayland"},
      {"wayland", ":0", "wayland-0", nullptr, "wayland", "wayland"},
      {"wayland", ":0", "wayland-0", "xcb", "wayland", "xcb"},         // the command line before the setting
      {"wayland", nullptr, "wayland-0", nullptr, nullptr, "wayland"},  // no XWayland: the session's choice
      {nullptr, nullptr, "wayland-0", nullptr, nullptr, ""},           // Qt's choice
      {nullptr, ":0", nullptr, nullptr, nullptr, ""},
      {"offscreen", ":0", nullptr, nullptr, nullptr, "offscreen"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, "offscreen"},  // no display at all
      {nullptr, "", "", nullptr, nullptr, "offscreen"},
  };
  ScopedEnvironment env;
  auto maybe = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(none)") + " " + (c.display ? c.display : "(none)") +
                 " " + (c.wayland ? c.wayland : "(none)") + " -platform " + (c.argument ? c.argument : "(none)") +
                 " setting " + (c.setting ? c.setting : "(none)"));
    env.setOrUnset("QT_QPA_PLATFORM", maybe(c.environment));
    env.setOrUnset("DISPLAY", maybe(c.display));
    env.setOrUnset("WAYLAND_DISPLAY", maybe(c.wayland));
    // Kept in writable arrays because argv entries are `char*`. The count passed leaves out the
    // trailing null.
    char program[] = "norvo", option[] = "-platform";
    std::string value = c.argument ? c.argument : "";
    std::vector<char*> argv = {program};
    if (c.argument) argv.insert(argv.end(), {option, value.data()});
    argv.push_back(nullptr);
    EXPECT_EQ(choosePlatform(platformRequest(static_cast<int>(argv.size()) - 1, argv.data(),
                                             c.setting ? c.setting : "")),
              c.chosen);
    // Choosing changes nothing in the environment.
    const char* environment = std::getenv("QT_QPA_PLATFORM");
    // Compared as optionals, so an unset variable and an empty one stay distinct.
    EXPECT_EQ(maybe(environment), maybe(c.environment));
  }
}

// $QT_QPA_PLATFORM is checked as the setting is: a platform outside the desktop's ("vnc;xcb" would
// open a listener for the network) or one without its display is set aside, and Qt is told the
// platform chosen without it, so that it does not read the environment after all.
TEST(PlatformChoiceTest, AnEnvironmentPlatformIsCheckedAsTheSettingIs) {
  // A row sets `inject` when Qt must be handed the platform explicitly instead of reading the
  // environment. A row sets `refused` when the environment's value was set aside. DISPLAY ":987"
  // counts as an X server being present, yet nothing answers there, so "vnc;xcb" falls back to
  // "offscreen".
  struct Case {
    const char* environment;
    const char* display;  // nullptr: none
    const char* wayland;
    const char* argument;  // -platform's value, or none
    const char* setting;
    const char* platform;
    bool inject;
    bool refused;
  };
  const Case cases[] = {
      {"vnc", nullptr, nullptr, nullptr, nullptr, "offscreen", true, true},
      {"vnc;xcb", ":987", nullptr, nullptr, nullptr, "offscreen", true, true},  // its display does not answer
      {"VNC:size=800x600", nullptr, nullptr, nullptr, nullptr, "offscreen", true, true},
      {"vnc;xcb", ":0", "wayland-0", nullptr, nullptr, "xcb", true, true},
      {"eglfs", nullptr, nullptr, nullptr, nullptr, "offscreen", true, true},
      {"xcb", nullptr, nullptr, nullptr, nullptr, "offscreen", true, true},  // no X server to start on
      {"offscreen", nullptr, nullptr, nullptr, nullptr, "offscreen", false, false},
      {"minimal", ":987", nullptr, nullptr, nullptr, "minimal", false, false},
      // Not used, so not asked about: the application's own choice wins.
      {"vnc", nullptr, nullptr, nullptr, "offscreen", "offscreen", true, false},
      {"vnc", nullptr, nullptr, "offscreen", nullptr, "offscreen", false, false},
      {nullptr, ":987", nullptr, nullptr, nullptr, "", false, false},
  };
  ScopedEnvironment env;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(none)") + " DISPLAY=" +
                 (c.display ? c.display : "(none)") + " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "(none)"));
    env.setOrUnset("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    env.setOrUnset("WAYLAND_DISPLAY", c.wayland ? std::optional<std::string>(c.wayland) : std::nullopt);
    PlatformRequest request;
    request.environment = c.environment ? c.environment : "";
    request.commandLine = c.argument ? c.argument : "";
    request.application = c.setting ? c.setting : "";
    request.x11 = c.display != nullptr;
    request.wayland = c.wayland != nullptr;
    // The environment variables set above matter too: the request's flags only say which displays
    // exist, and whether a display answers appears to be checked against the environment.
    const PlatformChoice choice = platformForQt(request);
    EXPECT_EQ(choice.platform, c.platform);
    EXPECT_EQ(choice.inject, c.inject);
    EXPECT_EQ(!choice.refusedEnvironment.empty(), c.refused) << choice.refusedEnvironment;
  }
}

// A platform chosen for the application is one Qt can start on here: one of its plugins, and for
// Wayland and X11 a display that answers (Qt ends the process otherwise).
TEST(PlatformChoiceTest, APlatformIsUsableOnlyWhenThisQtHasItAndItsDisplayAnswers) {
  // Rows that need the wayland, xcb or wayland-egl plugins expect `notInstalled` when this Qt
  // lacks them, so the table holds on any build.
  const auto installed = installedPlatforms();
  auto has = [&](const char* name) { return std::find(installed.begin(), installed.end(), name) != installed.end(); };
  ASSERT_TRUE(has("offscreen") && has("minimal")) << "the plugins of Qt's base";
  // A compositor's socket: something listens there.
  testsupport::TempFolder runtime;
  const std::string socketPath = (std::filesystem::path(runtime.path()) / "wayland-test").string();
  const UnixListener listener(socketPath);
  ASSERT_TRUE(listener.listening()) << socketPath;
  // This is the Wayland expectation for a display that answers. It depends only on whether the
  // plugin is installed.
  const PlatformUse wayland = has("wayland") ? PlatformUse::usable : PlatformUse::notInstalled;
  struct Case {
    const char* platforms;
    const char* waylandDisplay;  // nullptr: unset
    const char* display;
    PlatformUse use;
  };
  const Case cases[] = {
      {"offscreen", nullptr, nullptr, PlatformUse::usable},
      {"OFFSCREEN:fontengine=freetype", nullptr, nullptr, PlatformUse::usable},
      {"bogus", nullptr, nullptr, PlatformUse::notDesktop},
      {"3", nullptr, nullptr, PlatformUse::notDesktop},
      {"", nullptr, nullptr, PlatformUse::notInstalled},
      // Qt starts on the first entry of a list that it can start on; when none, the first one's
      // reason tells why. A name outside the desktop's refuses the whole list.
      {"wayland;offscreen", nullptr, nullptr, PlatformUse::usable},
      {"wayland;minimal", nullptr, nullptr, PlatformUse::usable},
      {"wayland;xcb", nullptr, nullptr, wayland == PlatformUse::usable ? PlatformUse::noWaylandDisplay : wayland},
      {"offscreen;bogus", nullptr, nullptr, PlatformUse::notDesktop},
      {"nosuchplatform;offscreen", nullptr, nullptr, PlatformUse::notDesktop},
      {"wayland", "wayland-test", nullptr, wayland},
      {"wayland", socketPath.c_str(), nullptr, wayland},
      {"wayland", "wayland-none", nullptr, has("wayland") ? PlatformUse::noWaylandDisplay : wayland},
      {"wayland", nullptr, nullptr, has("wayland") ? PlatformUse::noWaylandDisplay : wayland},
      {"xcb", nullptr, nullptr, has("xcb") ? PlatformUse::noXDisplay : PlatformUse::notInstalled},
      {"xcb", "wayland-test", ":987", has("xcb") ? PlatformUse::noXDisplay : PlatformUse::notInstalled},
      // Only the desktop's platforms (and offscreen and minimal): the others end the process
      // without their device, or serve the windows to the network. One of them refuses a list.
      {"eglfs", nullptr, nullptr, PlatformUse::notDesktop},
      {"linuxfb", nullptr, nullptr, PlatformUse::notDesktop},
      {"minimalegl", nullptr, nullptr, PlatformUse::notDesktop},
      {"vnc", nullptr, nullptr, PlatformUse::notDesktop},
      {"VNC:size=800x600", nullptr, nullptr, PlatformUse::notDesktop},
      {"vnc;offscreen", nullptr, nullptr, PlatformUse::notDesktop},
      {"offscreen;vnc", nullptr, nullptr, PlatformUse::notDesktop},
      {"eglfs;offscreen", nullptr, nullptr, PlatformUse::notDesktop},
      {"wayland-egl;eglfs", "wayland-test", nullptr, PlatformUse::notDesktop},
      {"eglfs;xcb", nullptr, ":987", PlatformUse::notDesktop},
      {"wayland-egl", "wayland-test", nullptr, has("wayland-egl") ? PlatformUse::usable : PlatformUse::notInstalled},
  };
  ScopedEnvironment env;
  env.set("XDG_RUNTIME_DIR", runtime.path());
  auto maybe = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platforms) + " WAYLAND_DISPLAY=" + (c.waylandDisplay ? c.waylandDisplay : "(none)") +
                 " DISPLAY=" + (c.display ? c.display : "(none)"));
    env.setOrUnset("WAYLAND_DISPLAY", maybe(c.waylandDisplay));
    env.setOrUnset("DISPLAY", maybe(c.display));
    // The case matters neither for the name nor for options after ':', as the "OFFSCREEN:" and
    // "VNC:" rows show.
    EXPECT_EQ(platformUse(c.platforms), c.use);
  }
}

}  // namespace
