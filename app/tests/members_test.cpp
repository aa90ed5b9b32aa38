// Members that no path of the application leans on: each exists and does what it is for, and the
// ones that do nothing change nothing. Beside them, members of the voice sessions, the main window,
// the action page and the windows made in code, each doing what it is for where the user meets it.
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>

#include "HLAVCaptureAudio.h"
#include "HLActionPageStyle.h"
#include "HLColor.h"
#include "HLCoreActionSettingView.h"
#include "HLCoreMainViewController.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceController.h"
#include "HLLanguageSettingsViewController.h"
#include "HLPLWebSocketManager.h"
#include "HLUpdateVersionWindow.h"
#include "HLWorldTranslationTextView.h"
#include "HLWorldTranslationTextWindow.h"
#include "HLWorldTranslationWindow.h"
#include "SettingsKeys.h"
#include "WordTranslationNames.h"
#include "appkit/local_event_monitor.h"
#include "appkit/pasteboard.h"
#include "dispatch/clock.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "store/TVK_ModelSqlite.h"
#include "test_support.h"
#include "testsupport/scoped_observer.h"
#include "foundation/scoped_log.h"

using namespace std::chrono_literals;

namespace {

// Compares all four channels, alpha included, at 64-bit precision. An invalid first colour never
// matches, so a title colour that was never set fails the check instead of equalling another
// invalid colour.
bool sameColor(const QColor& a, const QColor& b) { return a.isValid() && a.rgba64() == b.rgba64(); }

// The voice functions with a recorder on a silent microphone that tells where it records and when
// it stops, and a translation that answers "OK" with the success code.
struct Voice {
  // Records, in order, what the fakes saw: "record:<path>" and "stop:<path>" from the recorder,
  // then "pasteboard:<text>" followed by "paste" for each insertion. Tests compare the whole
  // sequence, so both order and count matter.
  std::vector<std::string> events;
  // Shared with the controller, so a test can read the windows the controller opens through this
  // same object.
  std::shared_ptr<HLCorePopupWindows> popups = std::make_shared<HLCorePopupWindows>();
  std::unique_ptr<HLCoreVoiceController> controller;
  Voice() {
    HLCoreVoiceServices s;
    // Each start passes its own path to the silent recorder and labels both events with that path.
    // A test can then tell which file every start and stop belongs to, as in "stop:first" before
    // "record:second".
    s.startRecorder = [this](const std::string& path) {
      return voicefakes::silentRecorder(
          path, [this](const std::string& e) { events.push_back(e); }, "record:" + path, "stop:" + path);
    };
    // Ignores its parameter and answers before it returns, with failed flag 0 and a result coded
    // 8000 whose text is "OK". Anything a test expects from the reply therefore happens inside the
    // call or in work it queues.
    s.translate = [](const ns::Ref<HLPLTranslationParam>&, HLCoreVoiceServices::TranslationCallback callback) {
      auto r = std::make_shared<HLPLTranslationResult>();
      r->code = 8000;
      r->body = std::make_shared<HLPLTranslationBodyResult>();
      r->body->translatedText = ns::str("OK");
      callback(0, r);
    };
    // Logs two events for each insertion: the text as it would be placed on the pasteboard, then
    // the paste. The expected event lists rely on that order.
    s.insertText = [this](const HLCoreVoiceServices::Insertion& insertion) {
      events.push_back("pasteboard:" + insertion.text);
      events.push_back("paste");
    };
    // Made only after every service is set, because s is moved into the controller. initialize()
    // has to run before a test drives the controller.
    controller = std::make_unique<HLCoreVoiceController>(std::move(s), popups);
    controller->initialize();
  }
};

// Takes the log's entries while it lives, with debug logging on or off; the log's channels and its
// debug switch are as before once it is gone, also when an assertion ends the test early.
class LogCatcher {
 public:
  // Members are initialised in declaration order, so debug_ captures the old switch before the
  // sink exists and before the body changes the switch. The destructor restores that value.
  explicit LogCatcher(bool debug)
      : debug_(ns::log::debugEnabled()), sink_([this](const ns::log::Entry& entry) {
          // Locked because entries can reach the sink while a test reads lines() from another
          // thread.
          std::lock_guard lock(mutex_);
          lines_.push_back(entry.text);
        }) {
    ns::log::setDebugEnabled(debug);
  }
  // The body runs before any member is destroyed, so the sink is still attached while the switch
  // is restored. The sink goes next, being declared last, and only then lines_ and mutex_.
  ~LogCatcher() { ns::log::setDebugEnabled(debug_); }
  // Copying is deleted because the sink's lambda captures this. A copy would own a second sink
  // that still writes into the original.
  LogCatcher(const LogCatcher&) = delete;
  LogCatcher& operator=(const LogCatcher&) = delete;
  // Returns a copy made under the lock, so callers can iterate over it while new entries keep
  // arriving.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many lines begin with `prefix` and hold every one of `parts`.
  std::size_t count(const std::string& prefix, std::initializer_list<std::string> parts = {}) const {
    std::size_t n = 0;
    for (const auto& line : lines()) {
      // rfind(prefix, 0) only tries a match at position 0, which makes it a starts-with test. An
      // empty prefix matches every line.
      if (line.rfind(prefix, 0) != 0) continue;
      if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return line.find(p) != line.npos; })) ++n;
    }
    return n;
  }

 private:
  const bool debug_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  const ns::log::ScopedSink sink_;  // after what it writes to
};

// The visible page and selected tab of the main window, as one text.
std::string pageState(HLCoreMainViewController& c) {
  // Two visibility digits, language page then action page, followed by each tab's state number in
  // the order app, language, action, other. Any change to a page or a tab gives a different
  // string.
  std::string state;
  for (auto* page :
       std::initializer_list<appkit::ViewController*>{c.coreLanguageSettingView(), c.coreActionSettingView()})
    state += page->view()->isVisible() ? "1" : "0";
  for (auto* tab : {c.appBtn, c.languageBtn, c.actionBtn, c.otherBtn})
    state += std::to_string(static_cast<int>(tab->buttonState()));
  return state;
}

// One row of a members table: the member and what it is for, checked in a home of its own.
struct MemberRow {
  // Used only as the SCOPED_TRACE label, so a failing expectation names its row.
  const char* member;
  std::function<void(TempHome&)> check;
};

// Each row gets a fresh TempHome for its check. The queue is drained while that home still exists,
// so work queued by the check runs inside this row's home and not at the start of the next row.
void checkRows(std::span<const MemberRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    TempHome home;
    row.check(home);
    dispatch::drainMainQueue();
  }
}

}  // namespace

TEST(MembersTest, EachMemberExistsAndDoesWhatItIsFor) {
  const MemberRow rows[] = {
      {"webSocketError, webSocketErrorCode: the main window observes both errors and changes nothing",
       [](TempHome&) {
         HLChangeLanguage::initUserLanguage();
         auto& center = ns::NotificationCenter::defaultCenter();
         const char* errors[] = {speech::kWebSocketErrorNotification, speech::kWebSocketErrorWithCodeNotification};
         auto controller = std::make_unique<HLCoreMainViewController>();
         // The controller observes neither name when constructed. Observation begins only once its
         // view is shown, and this check pins that down.
         for (const char* name : errors) EXPECT_FALSE(center.isObserving(controller.get(), name)) << name;
         controller->view()->show();
         for (const char* name : errors) EXPECT_TRUE(center.isObserving(controller.get(), name)) << name;
         // Snapshot taken before any error arrives. Neither the posted notifications nor the
         // direct calls may change the visible page or any tab.
         const std::string before = pageState(*controller);
         center.postNotificationName(speech::kWebSocketErrorNotification);
         center.postNotificationName(speech::kWebSocketErrorWithCodeNotification, ns::str("转义错误码:10110"));
         // Calling the handlers directly, with the same payload as the posted one, covers the
         // methods themselves as well as the path through the center.
         controller->webSocketError();
         controller->webSocketErrorCode(ns::Notification(speech::kWebSocketErrorWithCodeNotification,
                                                         ns::str("转义错误码:10110"), nullptr));
         dispatch::drainMainQueue();
         EXPECT_EQ(pageState(*controller), before);
         // Keeps only the address, for the isObserving queries after destruction. The address is
         // never dereferenced.
         const void* gone = controller.get();
         controller.reset();
         // After reset no registration may remain under either name, so a later post cannot reach
         // the destroyed controller.
         for (const char* name : errors) EXPECT_FALSE(center.isObserving(gone, name)) << name;
       }},
      {"viewDidLoad: key-down and key-up monitors of the application's windows hand the keys on",
       [](TempHome&) {
         HLChangeLanguage::initUserLanguage();
         // Baseline count, because monitors may already exist before this row. The checks below
         // are relative to it.
         const std::size_t monitors = appkit::LocalEventMonitor::count();
         {
           HLCoreMainViewController controller;
           QWidget* view = controller.view();
           // Making the view adds exactly two monitors, one for key-down and one for key-up.
           EXPECT_EQ(appkit::LocalEventMonitor::count(), monitors + 2);
           view->resize(760, 520);
           view->show();
           // Selects the action tab, so the name field is on screen and can take focus.
           controller.selectedActionBtn();
           QLineEdit* field = controller.coreActionSettingView()->actionNameTF;
           field->setFocus();
           std::vector<std::pair<appkit::EventType, int>> seen;
           // This monitor sees the same events as the controller's. It is removed right after the
           // click, so it never outlives seen, which it writes to by reference.
           const auto watch = appkit::LocalEventMonitor::addLocalMonitorForEventsMatchingMask(
               appkit::eventMaskFor(appkit::EventType::keyDown) | appkit::eventMaskFor(appkit::EventType::keyUp),
               [&](const appkit::Event& e) { seen.emplace_back(e.type, e.keyCode); });
           // keyClick sends a press and then a release, which gives the two events expected below.
           QTest::keyClick(view->windowHandle(), 'a');
           appkit::LocalEventMonitor::removeMonitor(watch);
           EXPECT_EQ(field->text(), "a");  // the key reached the field unchanged
           EXPECT_EQ(seen, (std::vector<std::pair<appkit::EventType, int>>{{appkit::EventType::keyDown, Qt::Key_A},
                                                                           {appkit::EventType::keyUp, Qt::Key_A}}));
         }
         // Leaving the block destroys the controller, and both of its monitors must go with it.
         EXPECT_EQ(appkit::LocalEventMonitor::count(), monitors);
       }},
      {"the delegate's flags: their start-up values, windowDidClose, the microphone denied",
       [](TempHome&) {
         FakeMachine machine;
         auto app = std::make_unique<AppDelegate>(machine.platform());
         // Flags are set to values other than their start-up ones, so that any reset done by
         // launching can be seen; 7 is simply non-zero.
         app->isShowMsg = 7;
         app->isShowPrivatily = true;
         app->isWorldTranslationWindow = true;
         app->applicationDidFinishLaunching();
         EXPECT_EQ(app->isShowMsg, 0);
         EXPECT_FALSE(app->isShowPrivatily);
         EXPECT_TRUE(app->isWorldTranslationWindow);  // start-up leaves it
         EXPECT_FALSE(app->upEvent);
         EXPECT_FALSE(app->Privatilywindow);
         // Here the notification carries neither an object nor info, and it still clears the flag.
         app->windowDidClose(ns::Notification("NSWindowDidCloseNotification", nullptr, nullptr));
         EXPECT_FALSE(app->isWorldTranslationWindow);

         // Launching starts one authorization check. Waiting for it and draining keeps its reply
         // from landing after the flag is set below.
         ASSERT_TRUE(settle([&] { return machine.audio->authorizationChecks() >= 1; }));
         dispatch::drainMainQueue();
         // Granted: the flag stays as it is; denied: it is cleared again.
         app->isShowPrivatily = true;
         // With the machine's authorization left as it is, a second check leaves the flag set.
         app->getAudioAuthentication();
         ASSERT_TRUE(settle([&] { return machine.audio->authorizationChecks() >= 2; }));
         dispatch::drainMainQueue();
         EXPECT_TRUE(app->isShowPrivatily);
         // Only once access is denied does a check clear isShowPrivatily, and even then no
         // Privatilywindow is made.
         machine.audio->setAuthorization(sys::MicrophoneAuthorization::denied);
         app->getAudioAuthentication();
         EXPECT_TRUE(settle([&] { return !app->isShowPrivatily; }));
         EXPECT_FALSE(app->Privatilywindow);
         // The delegate is destroyed and its queued work drained while machine, declared earlier,
         // is still alive.
         app.reset();
         dispatch::drainMainQueue();
       }},
      {"sendPost: one copy key, Ctrl+C, through the key synthesizer of the paste key",
       [](TempHome&) {
         FakeMachine machine;
         auto app = std::make_unique<AppDelegate>(machine.platform());
         app->applicationDidFinishLaunching();
         dispatch::drainMainQueue();
         // sendPost posts through the synthesizer, so launching must already have made it.
         ASSERT_TRUE(app->keySynthesizer());
         // Compared against what launching already posted, so only sendPost's addition is checked:
         // exactly one kCopyChord at the end.
         const auto before = machine.keys->posted();
         app->sendPost();
         auto expected = before;
         expected.push_back(input::kCopyChord);
         EXPECT_EQ(machine.keys->posted(), expected);
         // Nothing else follows from it: no trigger window opens.
         dispatch::drainMainQueue();
         // windows() lists the trigger windows that are alive; an empty list means none opened.
         EXPECT_TRUE(HLWorldTranslationWindow::windows().empty());
         EXPECT_EQ(machine.keys->posted(), expected);
         app.reset();
         dispatch::drainMainQueue();
       }},
      {"recorderWithPath: the one recorder of the three start paths; deleteAudio keeps the recording",
       [](TempHome& home) {
         Voice voice;
         const std::string first = home.documents() + "/first.pcm", second = home.documents() + "/second.pcm";
         // Each call stops the current recorder before starting the next one, hence "stop:first"
         // between the two records.
         voice.controller->recorderWithPath(first);
         voice.controller->recorderWithPath(second);
         EXPECT_EQ(voice.events, (std::vector<std::string>{"record:" + first, "stop:" + first, "record:" + second}));

         voice.events.clear();
         const std::string path = HLCoreVoiceController::getPath();
         // Every start path stops the recorder left running before. The trace reads stop:second,
         // then three starts on path, each stopped by the next, with the last one still recording.
         voice.controller->pl_dictationWithAudioPath(path);
         voice.controller->dictationBegin();
         voice.controller->dictationAIUIBegin();
         EXPECT_EQ(voice.events, (std::vector<std::string>{"stop:" + second, "record:" + path, "stop:" + path,
                                                           "record:" + path, "stop:" + path, "record:" + path}));

         // Writes the three bytes "pcm". Reading them back unchanged shows deleteAudio left the
         // file alone.
         std::ofstream(path, std::ios::binary) << "pcm";
         voice.controller->deleteAudio();
         std::ifstream in(path, std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pcm");
         dispatch::drainMainQueue();
       }},
      {"\"resultStr = %@\" and \"---pl-语音翻译 %@\": the text to insert, at debug level only",
       [](TempHome&) {
         // The translation target is stored before any controller is made, and it stays the same
         // for both passes.
         ns::UserDefaults::standardUserDefaults().setString("3", settings::kTranslationTargetValue);
         for (bool on : {false, true}) {
           SCOPED_TRACE(on ? "debug on" : "debug off");
           // Made before Voice, so it is destroyed after the controller and catches every line the
           // controller writes.
           LogCatcher log(on);
           Voice voice;
           voice.controller->pl_audioTranslationWithText("hi");
           // Drained three times so that work queued by earlier queued work also runs before the
           // checks.
           for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
           // The inserted text is the translation "OK" with a trailing space, and the paste
           // follows it.
           EXPECT_EQ(voice.events, (std::vector<std::string>{"pasteboard:OK ", "paste"}));
           const auto lines = log.lines();
           // With debug on each line must appear exactly once; with it off, zero times, which
           // makes the comparison false.
           const bool result = std::count(lines.begin(), lines.end(), "resultStr = OK ") == 1;
           const bool translated = std::count(lines.begin(), lines.end(), "---pl-语音翻译 OK ") == 1;
           EXPECT_EQ(result, on);
           EXPECT_EQ(translated, on);
         }
       }},
      {"+CaptureAudioManager: one capture for the process, made on first use",
       [](TempHome&) {
         HLAVCaptureAudio& shared = HLAVCaptureAudio::CaptureAudioManager();
         // Both calls return the same object, and it holds no buffered audio yet.
         EXPECT_EQ(&shared, &HLAVCaptureAudio::CaptureAudioManager());
         EXPECT_EQ(shared.bufferLength(), 0u);
       }},
      {"mouseLeftClick: the trigger's handler orders it out and posts \"HLWorldTranslationWindowClose\"",
       [](TempHome&) {
         int posted = 0;
         // Counts posts of the close notification. It is removed before the window is deleted.
         testsupport::ScopedObserver observer(std::string(wordtranslation::kWindowCloseNotification),
                                              [&](const ns::Notification&) { ++posted; });
         // Allocated with new and deleted by the test itself at the end, since the click only
         // orders the window out.
         auto* trigger = new HLWorldTranslationWindow(QRect(100, 100, 40, 40), "text");
         trigger->orderFront();
         // mouseLeftClick is a std::function member. Asserting that it is set first keeps the call
         // from throwing bad_function_call.
         ASSERT_TRUE(trigger->view()->mouseLeftClick);
         trigger->view()->mouseLeftClick();
         EXPECT_FALSE(trigger->isVisible());
         EXPECT_EQ(posted, 1);
         // Hidden but still listed: ordering it out is not closing it.
         EXPECT_EQ(HLWorldTranslationWindow::windows(), std::vector<HLWorldTranslationWindow*>{trigger});  // not closed
         observer.remove();
         delete trigger;
       }},
      {"the text view's timer: declared, never set (its hides are delayed work)",
       [](TempHome&) {
         HLWorldTranslationTextView view;
         // view() builds the view before the timer calls are made on it.
         view.view();
         view.closeWindowWithTimer();
         // The hide is queued as delayed work, so the timer member stays empty.
         EXPECT_FALSE(view.timer);
         // Called before the view is destroyed, after the delayed hide was queued.
         view.closeWindowWithTimercancle();
       }},
      {"allSelectBtnCancel:, reverseSelectBtnCancel:, deleteBtnCancel: turn their button white again",
       [](TempHome&) {
         // Delayed work runs only when the clock is advanced, as it is once all three buttons have
         // been checked.
         dispatch::ScopedManualClock clock;
         HLChangeLanguage::initUserLanguage();
         HLCoreActionSettingView page;
         page.view()->show();
         auto action = std::make_shared<HLActionModel>();
         action->name = ns::str("home");
         page.content.push_back(action);  // the delete button needs something to delete
         // The reference white, in the same form colorWithRGB produces for the page.
         const QColor white = colorWithRGB(0xFFFFFF);
         // Member-function pointers let one loop drive the three click and cancel pairs against
         // their own buttons.
         struct Reset {
           QPushButton* button;
           void (HLCoreActionSettingView::*click)(QWidget*);
           void (HLCoreActionSettingView::*cancel)(QWidget*);
         } resets[] = {
             {page.allSelectBtn, &HLCoreActionSettingView::allSelectBtnClick,
              &HLCoreActionSettingView::allSelectBtnCancel},
             {page.reverseSelectBtn, &HLCoreActionSettingView::reverseBtnClick,
              &HLCoreActionSettingView::reverseSelectBtnCancel},
             {page.deleteBtn, &HLCoreActionSettingView::deleteActionBtnClick,
              &HLCoreActionSettingView::deleteBtnCancel},
         };
         for (const auto& r : resets) {
           SCOPED_TRACE(r.button->objectName().toStdString());
           (page.*r.click)(nullptr);
           // A click turns the title blue, and the matching cancel must bring it back to white.
           EXPECT_TRUE(sameColor(action_page_style::titleColor(r.button), action_page_style::blueColor()));
           (page.*r.cancel)(nullptr);
           EXPECT_TRUE(sameColor(action_page_style::titleColor(r.button), white));
         }
         // Advances past delayed work queued by the clicks, so it runs inside this row.
         clock.advance(200ms);
         dispatch::drainMainQueue();
         // The text-view delegate: every change allowed, a new selection changes nothing.
         EXPECT_TRUE(page.textViewShouldChangeTextInRange(nullptr, ns::Range{0, 0}, "x"));
         page.textViewDidChangeSelection(ns::Notification("NSTextViewDidChangeSelectionNotification", nullptr,
                                                          nullptr));
         // The one action is still there after the cancelled delete click and both delegate calls.
         EXPECT_EQ(page.content.size(), 1u);
       }},
  };
  checkRows(rows);
}

namespace {

// The speech service's final reply with one text.
ns::Ref<ns::Array> finalReply(const std::string& transcript) {
  speech::registerSpeechRecordClasses();
  auto reply = std::make_shared<HLPLWebSocketSendDataResult>();
  reply->body = std::make_shared<HLPLWebSocketSendDataBodyResult>();
  // The transcript is placed in the JSON unescaped, so it must contain no quote or backslash. "xin
  // chao" gives "transcript":"xin chao" with isFinal and completed both "1".
  reply->body->content =
      ns::str(R"({"code":0,"messageId":"1008","transcript":")" + transcript + R"(","isFinal":"1","completed":"1"})");
  return ns::Array::create({reply});
}

// The application started on a machine of stand-ins; it goes before its machine.
struct StartedApp {
  // The machine is declared first, so launch(machine) receives a fully built machine.
  FakeMachine machine;
  std::unique_ptr<AppDelegate> delegate = launch(machine);
  ~StartedApp() {
    // Reset explicitly and drained in the body, so the delegate's queued work runs while the
    // machine still exists; the members alone would destroy the delegate without draining.
    delegate.reset();
    dispatch::drainMainQueue();
  }
};

// A plain window controller made with its window: asked again it is the same; it shows and
// closes its window.
template <class W>
void checkMyWindowController(W* window) {
  // A QPointer, because closing may delete the window. A null pointer afterwards counts as closed.
  QPointer<QWidget> alive(window);
  appkit::WindowController* controller = window->myWindowController();
  ASSERT_TRUE(controller);
  // A second request returns the same controller, so it is made only once.
  EXPECT_EQ(window->myWindowController(), controller);
  EXPECT_EQ(controller->window(), window);
  controller->orderFront();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(controller->isVisible());
  controller->close();
  EXPECT_TRUE(alive.isNull() || !alive->isVisible());
}

}  // namespace

TEST(MembersTest, SessionPageAndWindowMembersDoWhatTheyAreFor) {
  const MemberRow rows[] = {
      {"audioRecorder: the recorder of the held key's session; the key up stops it through the field; "
       "setIsAllBack: NO before each start",
       [](TempHome&) {
         StartedApp app;
         HLCoreVoiceController& voice = *app.delegate->voiceController();
         // There is no recorder before the first press.
         EXPECT_FALSE(voice.audioRecorder());
         for (std::size_t press = 1; press <= 2; ++press) {
           SCOPED_TRACE(press);
           // Set true before each press. Each session start must set it false, which
           // isAllBackAtStart records.
           app.machine.isAllBack = true;        // what the pump's other user would leave
           if (press == 2) voice.initialize();  // the press after a session starts one too
           app.machine.tap->push(input::ScriptedEventTap::keyDown(80));
           // Each press of key 80, the F19 key, starts exactly one session, so the count matches
           // the press number.
           ASSERT_TRUE(settle([&] { return app.machine.sessions.size() == press; }));
           HLAudioRecorder* recorder = voice.audioRecorder();
           ASSERT_TRUE(recorder);
           EXPECT_TRUE(recorder->isRecording());
           app.machine.tap->push(input::ScriptedEventTap::keyUp(80));
           // Four events per press: record, start:64, stopRecord, stop. After the second press
           // there are eight in all.
           ASSERT_TRUE(settle([&] { return app.machine.voiceEvents.size() == 4 * press; }));
           EXPECT_EQ(voice.audioRecorder(), recorder);  // held until the next session's start
           EXPECT_FALSE(recorder->isRecording());
         }
         EXPECT_EQ(app.machine.voiceEvents, (std::vector<std::string>{"record", "start:64", "stopRecord", "stop",
                                                                      "record", "start:64", "stopRecord", "stop"}));
         // Both session starts saw isAllBack as false, although it was set true just before each
         // one.
         EXPECT_EQ(app.machine.isAllBackAtStart, (std::vector<bool>{false, false}));
       }},
      {"changeLanguage: idle, the press state is reset and the next F19 press after a session starts one; "
       "a held key keeps its state and its key up still stops the session",
       [](TempHome&) {
         StartedApp started;
         FakeMachine& machine = started.machine;
         HLCoreVoiceController& voice = *started.delegate->voiceController();
         HLCoreMainViewController& main = *started.delegate->mainViewController();
         // The interface-language popover's choice, as the user makes it.
         auto chooseLanguage = [&](int row) {
           // Clicking the language tab presents the popover, which is then cast to its type. Row 3
           // gives "ja", as checked below.
           main.languageBtnClick();
           auto* popover = dynamic_cast<HLLanguageSettingsViewController*>(main.presentedViewController());
           ASSERT_TRUE(popover);
           popover->shouldSelectRow(row);
           dispatch::drainMainQueue();
         };
         auto press = [&](bool down) {
           machine.tap->push(down ? input::ScriptedEventTap::keyDown(80) : input::ScriptedEventTap::keyUp(80));
           // Settles once a drain runs nothing, meaning the queue is empty.
           settle([] { return dispatch::drainMainQueue() == 0; });
         };
         // savekey followed by presskey. "21" while the key is held, "01" after the key up, "00"
         // once a language change resets it.
         auto state = [&] { return voice.savekey() + voice.presskey(); };

         // Held: the language change leaves the session's state; its key up stops the recorder.
         press(true);
         ASSERT_EQ(machine.sessions.size(), 1u);
         EXPECT_EQ(state(), "21");
         // Chosen while the key is held. The state stays "21" and the recorder keeps running.
         chooseLanguage(3);
         EXPECT_EQ(HLChangeLanguage::userLanguage(), "ja");
         EXPECT_EQ(state(), "21");
         ASSERT_TRUE(voice.audioRecorder());
         EXPECT_TRUE(voice.audioRecorder()->isRecording());
         press(false);
         EXPECT_EQ(machine.voiceEvents, (std::vector<std::string>{"record", "start:64", "stopRecord", "stop"}));
         EXPECT_FALSE(voice.audioRecorder()->isRecording());
         EXPECT_EQ(state(), "01");

         // The session ends with its text; after a language change the next press starts a session.
         machine.sessions[0](true, finalReply("xin chao"));
         ASSERT_TRUE(settle([&] {
           return started.delegate->voicePopups()->coreDictationResultWindowController() != nullptr;
         }));
         EXPECT_EQ(state(), "01");
         // Chosen while idle, so the state resets to "00". The next press then starts session two.
         chooseLanguage(2);
         EXPECT_EQ(state(), "00");
         press(true);
         EXPECT_EQ(machine.sessions.size(), 2u);
         press(false);
         EXPECT_EQ(state(), "01");

         // Without a language change the press after a session only closes its windows.
         press(true);
         EXPECT_EQ(machine.sessions.size(), 2u);
         press(false);
       }},
      {"voiceTranslationCallBack: the translation beside the spoken text and inserted; a failure shown, "
       "nothing inserted; a newer session drops it",
       [](TempHome&) {
         // A stored target and the user language are set before the controller is made.
         ns::UserDefaults::standardUserDefaults().setString("3", settings::kTranslationTargetValue);
         HLChangeLanguage::initUserLanguage();
         Voice voice;
         // Builds a reply with the given code and text; 8000 is the success code, and any other
         // code is a failure.
         auto translated = [](long long code, const char* text) {
           auto r = std::make_shared<HLPLTranslationResult>();
           r->code = code;
           r->body = std::make_shared<HLPLTranslationBodyResult>();
           r->body->translatedText = ns::str(text);
           return r;
         };
         // Reads the spoken and translated fields as "spoken|translated", or "(none)" when no
         // translation window is held.
         auto shown = [&] {
           auto* window = voice.popups->coreTranslationWindowController().get();
           return window ? window->originTextTF->text().toStdString() + "|" +
                               window->translationTextTF->text().toStdString()
                         : std::string("(none)");
         };
         // A failed flag and a reply object, with the display and events each must produce.
         struct Case {
           int failed;
           ns::Id object;
           std::string shown;
           std::vector<std::string> events;
         } cases[] = {
             {0, translated(8000, "Tom &amp; Jerry"), "hi|Tom &amp; Jerry", {"pasteboard:Tom & Jerry", "paste"}},
             {0, translated(8000, "OK"), "hi|OK", {"pasteboard:OK ", "paste"}},
             {0, translated(8001, "OK"), "hi|翻译失败", {}},
             {1, ns::Error::withDescription("NSURLErrorDomain", -1001, "timed out"), "hi|翻译失败", {}},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.shown);
           voice.events.clear();
           // Each case opens a fresh translation window with the spoken text, as a session would,
           // before the answer arrives.
           voice.popups->showTranslationWindowsWithText("hi", true);
           dispatch::drainMainQueue();
           // The callback is made for spoken text "hi", which is what ends up in the origin field.
           HLCoreVoiceServices::TranslationCallback callback = voice.controller->voiceTranslationCallBack("hi");
           callback(c.failed, c.object);
           for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
           EXPECT_EQ(shown(), c.shown);
           EXPECT_EQ(voice.events, c.events);
         }
         // Made for one session, answered after the next one began: nothing shown, nothing inserted.
         voice.popups->showTranslationWindowsWithText("hi", true);
         dispatch::drainMainQueue();
         auto late = voice.controller->voiceTranslationCallBack("hi");
         // Starts a new session after the callback was made. The window is then replaced with
         // "next", so the late answer belongs to an older session.
         voice.controller->pl_dictationWithAudioPath(HLCoreVoiceController::getPath());
         voice.events.clear();
         voice.popups->showTranslationWindowsWithText("next", true);
         dispatch::drainMainQueue();
         late(0, translated(8000, "OK"));
         for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
         // The translation field stays empty, because the late answer was dropped.
         EXPECT_EQ(shown(), "next|");
         // The "paste" prefix covers both "pasteboard:" and "paste" events.
         EXPECT_TRUE(std::none_of(voice.events.begin(), voice.events.end(),
                                  [](const std::string& e) { return e.rfind("paste", 0) == 0; }));
         voice.popups->closeAllAlter();
       }},
      {"coreRecordingWindowController, coreRecordFailedWindowController, coreDictationResultWindowController, "
       "coreTranslationWindowController, coreAssistantSingleWindowController, coreAssistantWindowController: "
       "each holds its window while it is open; a setter holds what it is given and closes nothing",
       [](TempHome&) {
         // Needed for closeWithDelayTime, whose close waits for the clock to be advanced.
         dispatch::ScopedManualClock clock;
         HLCorePopupWindows popups;
         popups.showAudioRecorderViewWithTitle("Dictation");
         const auto recording = popups.coreRecordingWindowController();
         ASSERT_TRUE(recording && recording->isVisible());
         // Setting null drops the reference without closing the window, so the close that follows
         // has nothing to act on.
         popups.setCoreRecordingWindowController(nullptr);
         popups.closeRecordingWindow();  // nothing held: nothing to close
         EXPECT_TRUE(recording->isVisible());
         popups.setCoreRecordingWindowController(recording);
         // Once the window is held again, close hides it and clears the held pointer.
         popups.closeRecordingWindow();
         EXPECT_FALSE(recording->isVisible());
         EXPECT_FALSE(popups.coreRecordingWindowController());

         popups.showAudioRecorderFailViewWithTitle("Dictation");
         popups.showDictationWithText("hello", false);
         popups.showTranslationWindowsWithText("hello", false);
         popups.showVoiceAssistantWindowWithText("open notes");
         popups.showVoiceAssistantWindowWithText("weather", "sunny");
         dispatch::drainMainQueue();
         // The dictation window takes the failure window's place.
         EXPECT_FALSE(popups.coreRecordFailedWindowController());
         const std::vector<std::shared_ptr<appkit::WindowController>> held = {
             popups.coreDictationResultWindowController(), popups.coreTranslationWindowController(),
             popups.coreAssistantSingleWindowController(), popups.coreAssistantWindowController()};
         for (const auto& window : held) {
           ASSERT_TRUE(window);
           EXPECT_TRUE(window->isVisible());
         }
         // The failure window's delayed close closes the one it was given, not the one held then.
         popups.showAudioRecorderFailViewWithTitle("Dictation");
         const auto failure = popups.coreRecordFailedWindowController();
         // A five-second delayed close for this particular controller; the clock is advanced by
         // exactly five seconds below.
         popups.closeWithDelayTime(5, failure);
         auto other = std::make_shared<HLCoreRecordFailedWindowController>();
         other->orderFront();
         // Replaces the held failure controller. The pending close still targets failure, not
         // other.
         popups.setCoreRecordFailedWindowController(other);
         EXPECT_TRUE(failure->isVisible()) << "replaced by the setter, not closed";
         clock.advance(std::chrono::seconds(5));
         dispatch::drainMainQueue();
         EXPECT_FALSE(failure->isVisible());
         EXPECT_TRUE(other->isVisible());
         // Closes every held window, other included, and clears all five getters checked below.
         popups.closeAllAlter();
         EXPECT_FALSE(other->isVisible());
         for (const auto& window : held) EXPECT_FALSE(window->isVisible());
         EXPECT_FALSE(popups.coreRecordFailedWindowController() || popups.coreDictationResultWindowController() ||
                      popups.coreTranslationWindowController() || popups.coreAssistantSingleWindowController() ||
                      popups.coreAssistantWindowController());
       }},
      {"lastType, lastKeyCode: the last recorded key event, which the repeat filter compares; currentPath: "
       "the session's recording file",
       [](TempHome&) {
         Voice voice;
         auto key = [&](const char* type, const char* code) {
           // The notification carries string values for type and keycode; "10" with "80" is a key
           // down of F19 and "11" a key up.
           auto info = ns::Dictionary::create({{"type", ns::str(type)}, {"keycode", ns::str(code)}});
           voice.controller->allKeyNotification(ns::Notification(settings::kKeyNotification, nullptr, info));
         };
         using Text = HLCoreVoiceController::Text;
         HLCoreVoiceController& c = *voice.controller;
         // Before any key arrives, both fields are empty and there is no recording path.
         EXPECT_EQ(c.lastType(), std::nullopt);
         EXPECT_EQ(c.lastKeyCode(), std::nullopt);
         EXPECT_EQ(c.currentPath(), "");
         key("10", "80");
         EXPECT_EQ(c.lastType(), Text("10"));
         EXPECT_EQ(c.lastKeyCode(), Text("80"));
         EXPECT_EQ(c.currentPath(), HLCoreVoiceController::getPath());
         // "2" shows the key down started a session, recording into the fixed getPath file.
         EXPECT_EQ(c.savekey(), "2");
         key("11", "80");  // the key up clears the pair, then records itself
         EXPECT_EQ(c.lastType(), Text("11"));
         EXPECT_EQ(c.savekey(), "0");
         c.initialize();
         // Set to a key down of F19, they make the next such key down a repeat: no session starts.
         c.setLastType("10");
         c.setLastKeyCode("80");
         c.setCurrentPath("/elsewhere.pcm");
         EXPECT_EQ(c.currentPath(), "/elsewhere.pcm");
         voice.events.clear();
         key("10", "80");
         // Stays "0": the key down matches the stored pair, so it is treated as a repeat and
         // nothing is recorded.
         EXPECT_EQ(c.savekey(), "0");
         EXPECT_TRUE(voice.events.empty());
         // Cleared, the same key down starts one, which records into its own file again.
         c.setLastType(std::nullopt);
         key("10", "80");
         EXPECT_EQ(c.savekey(), "2");
         EXPECT_EQ(voice.events.front(), "record:" + HLCoreVoiceController::getPath());
         EXPECT_EQ(c.currentPath(), HLCoreVoiceController::getPath());
         voice.popups->closeAllAlter();
       }},
      {"urlFromBookmark: on the main view controller, the one resolution the action page and the assistant use",
       [](TempHome& home) {
         // A file name with spaces, so the path has to survive the round trip unchanged.
         const std::string file = home.documents() + "/notes of mine.txt";
         std::ofstream(file) << "notes";
         auto bookmark = HLBookmarkFromURL(*ns::URL::fileURLWithPath(file));
         ASSERT_TRUE(bookmark);
         // Resolving the bookmark must give a file URL with exactly the original path.
         auto url = HLCoreMainViewController::urlFromBookmark(*bookmark);
         ASSERT_TRUE(url);
         EXPECT_TRUE(url->isFileURL());
         EXPECT_EQ(url->path(), file);
         auto fromPage = HLCoreActionSettingView::urlFromBookmark(*bookmark);
         ASSERT_TRUE(fromPage);
         // The action page resolves to the same URL as the main view controller.
         EXPECT_TRUE(fromPage->isEqual(*url));
         // Empty data, a URL string and plain text are not bookmarks, and each resolves to null.
         for (const char* junk : {"", "file:///etc/passwd", "not a bookmark"}) {
           EXPECT_EQ(HLCoreMainViewController::urlFromBookmark(*ns::Data::fromString(junk)), nullptr) << junk;
         }
       }},
      {"myWindowController: the trigger window, the word-translation window and the update window each hold "
       "theirs",
       [](TempHome&) {
         HLChangeLanguage::initUserLanguage();
         appkit::Pasteboard::general()->clearContents();  // the word-translation window has nothing to ask
         // Allocated with new and never deleted here. Closing them is expected to remove them,
         // which the settle at the end waits for.
         checkMyWindowController(new HLWorldTranslationWindow(QRect(100, 100, 40, 40), "text"));
         checkMyWindowController(new HLWorldTranslationTextWindow(QRect(0, 0, 320, 430)));
         // Owned by a unique_ptr, since closing is not expected to delete this one.
         auto update = std::make_unique<HLUpdateVersionWindow>(QRect(0, 0, 400, 300));
         checkMyWindowController(update.get());
         // Both word-translation windows go when they are closed, and their controllers with them.
         EXPECT_TRUE(settle([] {
           return HLWorldTranslationWindow::windows().empty() && HLWorldTranslationTextWindow::windows().empty();
         }));
       }},
      {"controlTextDidChange: what is typed in the name field stays trimmed of special characters at both ends",
       [](TempHome&) {
         HLChangeLanguage::initUserLanguage();
         HLCoreActionSettingView page;
         page.view()->resize(760, 520);
         page.view()->show();
         QLineEdit* field = page.actionNameTF;
         field->setFocus();
         // Typed one character at a time, trimming after each change, so the field ends as "Home".
         QTest::keyClicks(field, QString::fromUtf8("¥Home$"));
         EXPECT_EQ(field->text().toStdString(), "Home");
         const struct {
           const char* text;
           const char* kept;
         } cases[] = {{"¥Home$", "Home"}, {" ¥Home$", " ¥Home"}, {"a#b", "a#b"}, {"《》", ""}};
         for (const auto& c : cases) {
           field->setText(QString::fromUtf8(c.text));
           // Called directly after each setText, so the trim runs on exactly that text.
           page.controlTextDidChange(ns::Notification("NSControlTextDidChangeNotification", nullptr, nullptr));
           EXPECT_EQ(field->text().toStdString(), c.kept) << c.text;
         }
       }},
      {"\"----content %@\", \"-------刷新 %@\", and the browse path's \"%@\", \"url %@\", \"arrrr%@\": what the "
       "list and the choice hold, at debug level only",
       [](TempHome& home) {
         HLChangeLanguage::initUserLanguage();
         auto action = std::make_shared<HLActionModel>();
         // A distinctive name, so the debug lines can be found and their absence checked when
         // debug is off.
         action->name = ns::str("my secret place");
         action->url = ns::str("https://example.org/");
         // Stored in the database so the page's list loads it when shown.
         ASSERT_TRUE(TVK_ModelSqlite::insert(action));
         const std::string apps = home.home() + "/share/applications";
         std::filesystem::create_directories(apps);
         // An applications folder with one desktop entry. The setting below points the browse path
         // at it, and entryURL is that entry's file URL.
         std::ofstream(apps + "/org.example.Editor.desktop") << "[Desktop Entry]\nType=Application\nName=Editor\n";
         ns::UserDefaults::standardUserDefaults().setString(apps, settings::kApplicationsFolder);
         const std::string chosen = home.documents() + "/plan.txt";
         std::ofstream(chosen) << "plan";
         const std::string entryURL = "file://" + apps + "/org.example.Editor.desktop";
         for (bool on : {false, true}) {
           SCOPED_TRACE(on ? "debug on" : "debug off");
           LogCatcher log(on);
           HLCoreActionSettingView page;
           // Picks the first entry offered, or nothing when the list is empty.
           page.chooseApplication = [](const std::vector<action_targets::ApplicationEntry>& entries) {
             return entries.empty() ? std::nullopt : std::optional<std::string>(entries.front().id);
           };
           page.chooseFile = [chosen] { return std::optional<std::string>(chosen); };
           page.view()->show();  // sets the page up and loads the list
           // Reload, browse for an application, select it, browse for a file, select it. With
           // debug on, each expected line then appears once.
           page.reloadData();
           page.applicationBtnClick();
           page.selectAppBtnClick();
           page.fileBtnClick();
           page.selectAppBtnClick();
           const std::size_t expected = on ? 1 : 0;
           EXPECT_EQ(log.count("----content (", {"my secret place", "https://example.org/"}), expected);
           EXPECT_EQ(log.count("-------刷新 (", {"my secret place"}), expected);
           // Lines starting with "(" that contain the entry's URL.
           EXPECT_EQ(log.count("(", {entryURL}), expected);
           EXPECT_EQ(log.count("url " + entryURL), expected);
           EXPECT_EQ(log.count("arrrr(", {"file://" + home.home() + "/share/", "org.example.Editor.desktop"}),
                     expected);
           EXPECT_EQ(log.count("(", {"file://" + chosen}), expected);
           EXPECT_EQ(log.count("url file://" + chosen), expected);
           // With debug off, no line may contain the action's name or the chosen file's path.
           for (const auto& line : log.lines()) {
             if (!on) EXPECT_EQ(line.find("my secret place"), std::string::npos) << line;
             if (!on) EXPECT_EQ(line.find(chosen), std::string::npos) << line;
           }
         }
         // Closes the database before the row's home goes away.
         TVK_ModelSqlite::close();
       }},
  };
  checkRows(rows);
}
