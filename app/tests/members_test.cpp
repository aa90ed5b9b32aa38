// Members that no path of the application leans on: each exists and does what it is for, and the
// ones that do nothing change nothing.
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "HLAVCaptureAudio.h"
#include "HLActionPageStyle.h"
#include "HLColor.h"
#include "HLCoreActionSettingView.h"
#include "HLCoreMainViewController.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVoiceController.h"
#include "HLPLWebSocketManager.h"
#include "HLWorldTranslationTextView.h"
#include "HLWorldTranslationWindow.h"
#include "SettingsKeys.h"
#include "WordTranslationNames.h"
#include "appkit/local_event_monitor.h"
#include "dispatch/clock.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

bool sameColor(const QColor& a, const QColor& b) { return a.isValid() && a.rgba64() == b.rgba64(); }

// The voice functions with a recorder that records what it is asked and a translation that
// answers "OK" with the success code.
struct Voice {
  std::vector<std::string> events;
  std::unique_ptr<HLCoreVoiceController> controller;
  Voice() {
    HLCoreVoiceServices s;
    s.startRecorder = [this](const std::string& path) {
      events.push_back("record:" + path);
      return std::function<void()>([this, path] { events.push_back("stop:" + path); });
    };
    s.translate = [](const ns::Ref<HLPLTranslationParam>&, HLCoreVoiceServices::TranslationCallback callback) {
      auto r = std::make_shared<HLPLTranslationResult>();
      r->code = 8000;
      r->body = std::make_shared<HLPLTranslationBodyResult>();
      r->body->translatedText = ns::str("OK");
      callback(0, r);
    };
    s.setPasteboardString = [this](const std::string& text) { events.push_back("pasteboard:" + text); };
    s.postPaste = [this] { events.push_back("paste"); };
    controller = std::make_unique<HLCoreVoiceController>(std::move(s), std::make_shared<HLCorePopupWindows>());
    controller->initialize();
  }
};

// The visible page and selected tab of the main window, as one text.
std::string pageState(HLCoreMainViewController& c) {
  std::string state;
  for (auto* page :
       std::initializer_list<appkit::ViewController*>{c.coreLanguageSettingView(), c.coreActionSettingView()})
    state += page->view()->isVisible() ? "1" : "0";
  for (auto* tab : {c.appBtn, c.languageBtn, c.actionBtn, c.otherBtn})
    state += std::to_string(static_cast<int>(tab->buttonState()));
  return state;
}

}  // namespace

TEST(MembersTest, EachMemberExistsAndDoesWhatItIsFor) {
  struct Row {
    const char* member;
    std::function<void(TempHome&)> check;
  };
  const Row rows[] = {
      {"webSocketError, webSocketErrorCode: the main window observes both errors and changes nothing",
       [](TempHome&) {
         HLChangeLanguage::initUserLanguage();
         HLCoreMainViewController controller;
         controller.view()->show();
         const std::string before = pageState(controller);
         auto& center = ns::NotificationCenter::defaultCenter();
         center.postNotificationName(speech::kWebSocketErrorNotification);
         center.postNotificationName(speech::kWebSocketErrorWithCodeNotification, ns::str("转义错误码:10110"));
         controller.webSocketError();
         controller.webSocketErrorCode(ns::Notification(speech::kWebSocketErrorWithCodeNotification,
                                                        ns::str("转义错误码:10110"), nullptr));
         dispatch::drainMainQueue();
         EXPECT_EQ(pageState(controller), before);
       }},
      {"viewDidLoad: key-down and key-up monitors of the application's windows hand the keys on",
       [](TempHome&) {
         HLChangeLanguage::initUserLanguage();
         const std::size_t monitors = appkit::LocalEventMonitor::count();
         {
           HLCoreMainViewController controller;
           QWidget* view = controller.view();
           EXPECT_EQ(appkit::LocalEventMonitor::count(), monitors + 2);
           view->resize(760, 520);
           view->show();
           controller.selectedActionBtn();
           QLineEdit* field = controller.coreActionSettingView()->actionNameTF;
           field->setFocus();
           std::vector<std::pair<appkit::EventType, int>> seen;
           const auto watch = appkit::LocalEventMonitor::addLocalMonitorForEventsMatchingMask(
               appkit::eventMaskFor(appkit::EventType::keyDown) | appkit::eventMaskFor(appkit::EventType::keyUp),
               [&](const appkit::Event& e) { seen.emplace_back(e.type, e.keyCode); });
           QTest::keyClick(view->windowHandle(), 'a');
           appkit::LocalEventMonitor::removeMonitor(watch);
           EXPECT_EQ(field->text(), "a");  // the key reached the field unchanged
           EXPECT_EQ(seen, (std::vector<std::pair<appkit::EventType, int>>{{appkit::EventType::keyDown, Qt::Key_A},
                                                                           {appkit::EventType::keyUp, Qt::Key_A}}));
         }
         EXPECT_EQ(appkit::LocalEventMonitor::count(), monitors);
       }},
      {"the delegate's flags: their start-up values, windowDidClose, the microphone denied",
       [](TempHome&) {
         FakeMachine machine;
         auto app = std::make_unique<AppDelegate>(machine.platform());
         app->isShowMsg = 7;
         app->isShowPrivatily = true;
         app->isWorldTranslationWindow = true;
         app->applicationDidFinishLaunching();
         EXPECT_EQ(app->isShowMsg, 0);
         EXPECT_FALSE(app->isShowPrivatily);
         EXPECT_TRUE(app->isWorldTranslationWindow);  // start-up leaves it
         EXPECT_FALSE(app->upEvent);
         EXPECT_FALSE(app->Privatilywindow);
         app->windowDidClose(ns::Notification("NSWindowDidCloseNotification", nullptr, nullptr));
         EXPECT_FALSE(app->isWorldTranslationWindow);

         ASSERT_TRUE(settle([&] { return machine.audio->authorizationChecks() >= 1; }));
         dispatch::drainMainQueue();
         // Granted: the flag stays as it is; denied: it is cleared again.
         app->isShowPrivatily = true;
         app->getAudioAuthentication();
         ASSERT_TRUE(settle([&] { return machine.audio->authorizationChecks() >= 2; }));
         dispatch::drainMainQueue();
         EXPECT_TRUE(app->isShowPrivatily);
         machine.audio->setAuthorization(sys::MicrophoneAuthorization::denied);
         app->getAudioAuthentication();
         EXPECT_TRUE(settle([&] { return !app->isShowPrivatily; }));
         EXPECT_FALSE(app->Privatilywindow);
         app.reset();
         dispatch::drainMainQueue();
       }},
      {"sendPost: one copy key, Ctrl+C, through the key synthesizer of the paste key",
       [](TempHome&) {
         FakeMachine machine;
         auto app = std::make_unique<AppDelegate>(machine.platform());
         app->applicationDidFinishLaunching();
         dispatch::drainMainQueue();
         ASSERT_TRUE(app->keySynthesizer);
         const auto before = machine.keys->posted();
         app->sendPost();
         auto expected = before;
         expected.push_back(input::kCopyChord);
         EXPECT_EQ(machine.keys->posted(), expected);
         // Nothing else follows from it: no trigger window opens.
         dispatch::drainMainQueue();
         EXPECT_TRUE(HLWorldTranslationWindow::windows().empty());
         EXPECT_EQ(machine.keys->posted(), expected);
         app.reset();
         dispatch::drainMainQueue();
       }},
      {"recorderWithPath: the one recorder of the three start paths; deleteAudio keeps the recording",
       [](TempHome&) {
         Voice voice;
         voice.controller->recorderWithPath("/tmp/first.pcm");
         voice.controller->recorderWithPath("/tmp/second.pcm");
         EXPECT_EQ(voice.events, (std::vector<std::string>{"record:/tmp/first.pcm", "stop:/tmp/first.pcm",
                                                           "record:/tmp/second.pcm"}));

         voice.events.clear();
         const std::string path = HLCoreVoiceController::getPath();
         voice.controller->pl_dictationWithAudioPath(path);
         voice.controller->dictationBegin();
         voice.controller->dictationAIUIBegin();
         EXPECT_EQ(voice.events, (std::vector<std::string>{"stop:/tmp/second.pcm", "record:" + path, "stop:" + path,
                                                           "record:" + path, "stop:" + path, "record:" + path}));

         std::ofstream(path, std::ios::binary) << "pcm";
         voice.controller->deleteAudio();
         std::ifstream in(path, std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pcm");
         dispatch::drainMainQueue();
       }},
      {"\"resultStr = %@\" and \"---pl-语音翻译 %@\": the text to insert, at debug level only",
       [](TempHome&) {
         ns::UserDefaults::standardUserDefaults().setString("3", settings::kTranslationTargetValue);
         const bool debug = ns::log::debugEnabled();
         for (bool on : {false, true}) {
           SCOPED_TRACE(on ? "debug on" : "debug off");
           ns::log::setDebugEnabled(on);
           std::vector<std::string> lines;
           ns::log::setSink([&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
           Voice voice;
           voice.controller->pl_audioTranslationWithText("hi");
           for (int i = 0; i < 3; ++i) dispatch::drainMainQueue();
           ns::log::setSink(nullptr);
           EXPECT_EQ(voice.events, (std::vector<std::string>{"pasteboard:OK ", "paste"}));
           const bool result = std::count(lines.begin(), lines.end(), "resultStr = OK ") == 1;
           const bool translated = std::count(lines.begin(), lines.end(), "---pl-语音翻译 OK ") == 1;
           EXPECT_EQ(result, on);
           EXPECT_EQ(translated, on);
         }
         ns::log::setDebugEnabled(debug);
       }},
      {"+CaptureAudioManager: one capture for the process, made on first use",
       [](TempHome&) {
         HLAVCaptureAudio& shared = HLAVCaptureAudio::CaptureAudioManager();
         EXPECT_EQ(&shared, &HLAVCaptureAudio::CaptureAudioManager());
         EXPECT_EQ(shared.bufferLength(), 0u);
       }},
      {"mouseLeftClick: the trigger's handler orders it out and posts \"HLWorldTranslationWindowClose\"",
       [](TempHome&) {
         int posted = 0;
         auto token = ns::NotificationCenter::defaultCenter().addObserverForName(
             wordtranslation::kWindowCloseNotification, nullptr, [&](const ns::Notification&) { ++posted; });
         auto* trigger = new HLWorldTranslationWindow(QRect(100, 100, 40, 40), "text");
         trigger->orderFront();
         ASSERT_TRUE(trigger->view()->mouseLeftClick);
         trigger->view()->mouseLeftClick();
         EXPECT_FALSE(trigger->isVisible());
         EXPECT_EQ(posted, 1);
         EXPECT_EQ(HLWorldTranslationWindow::windows(), std::vector<HLWorldTranslationWindow*>{trigger});  // not closed
         ns::NotificationCenter::defaultCenter().removeObserver(token);
         delete trigger;
       }},
      {"the text view's timer: declared, never set (its hides are delayed work)",
       [](TempHome&) {
         HLWorldTranslationTextView view;
         view.view();
         view.closeWindowWithTimer();
         EXPECT_FALSE(view.timer);
         view.closeWindowWithTimercancle();
       }},
      {"allSelectBtnCancel:, reverseSelectBtnCancel:, deleteBtnCancel: turn their button white again",
       [](TempHome&) {
         dispatch::ScopedManualClock clock;
         HLChangeLanguage::initUserLanguage();
         HLCoreActionSettingView page;
         page.view()->show();
         auto action = std::make_shared<HLActionModel>();
         action->name = ns::str("home");
         page.content.push_back(action);  // the delete button needs something to delete
         const QColor white = colorWithRGB(0xFFFFFF);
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
           EXPECT_TRUE(sameColor(action_page_style::titleColor(r.button), action_page_style::blueColor()));
           (page.*r.cancel)(nullptr);
           EXPECT_TRUE(sameColor(action_page_style::titleColor(r.button), white));
         }
         clock.advance(200ms);
         dispatch::drainMainQueue();
         // The text-view delegate: every change allowed, a new selection changes nothing.
         EXPECT_TRUE(page.textViewShouldChangeTextInRange(nullptr, ns::Range{0, 0}, "x"));
         page.textViewDidChangeSelection(ns::Notification("NSTextViewDidChangeSelectionNotification", nullptr,
                                                          nullptr));
         EXPECT_EQ(page.content.size(), 1u);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    TempHome home;
    row.check(home);
    dispatch::drainMainQueue();
  }
}
