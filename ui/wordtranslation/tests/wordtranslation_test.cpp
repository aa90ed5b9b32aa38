// The word-translation windows: the trigger opens the translation window at the right of the
// screen with the trigger's text, which is translated once by the translation stand-in on
// 127.0.0.1; the hide timer runs on the manual clock; the user's clipboard is left alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <fstream>

#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "HLCoreWorldTranslationView.h"
#include "HLWorldTranslationTextWindow.h"
#include "HLWorldTranslationWindow.h"
#include "ServiceSettings.h"
#include "SettingsKeys.h"
#include "WordTranslationNames.h"
#include "appkit/application.h"
#include "appkit/pasteboard.h"
#include "appkit/screen.h"
#include "dispatch/dispatch.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "offscreen_environment.h"
#include "WordTranslationClients.h"
#include "standin.h"
#include "testsupport/scoped_observer.h"
#include "foundation/scoped_log.h"

using namespace std::chrono_literals;
using voicetest::StandIn;

namespace {

appkit::Application* gApp = nullptr;
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_wordtranslation_tests", NORVO_RESOURCE_DIR));

std::string text(const QLabel* label) { return label->text().toStdString(); }

std::optional<std::string> clipboard() {
  return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString);
}

class WordTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString("gxxlcurf_zcc_Fiwf", speech::settings::kServiceAppKey);
    d.setString("4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f",
                speech::settings::kServiceSigningSecret);
    d.setString("64", settings::kWordOriginalTranslationValue);
    d.setString("3", settings::kWordTargetTranslationValue);
    HLChangeLanguage::reset();
    HLChangeLanguage::setUserLanguage("en");
    appkit::Pasteboard::general()->setString("the user's clipboard", appkit::kPasteboardTypeString);
  }
  void TearDown() override {
    for (auto* w : HLWorldTranslationWindow::windows()) delete w;
    for (auto* w : HLWorldTranslationTextWindow::windows()) delete w;
    HLChangeLanguage::reset();
    // The log's writer thread has written every entry before the home goes.
    HLCoreLogManager::flush();
  }

  void useStandIn(const StandIn& standin) {
    ns::UserDefaults::standardUserDefaults().setString(standin.url(), speech::settings::kTranslationBaseURL);
  }

  // A trigger at the platform point (x, y) of its top-left corner, shown.
  static HLWorldTranslationWindow* trigger(const std::string& selected, QPoint topLeft = {100, 400}) {
    auto* w = new HLWorldTranslationWindow(QRect(topLeft.x(), topLeft.y() - 40, 40, 40), selected);
    w->translators = wordtranslation::clientTranslators();
    w->setLevel(appkit::kModalPanelWindowLevel);
    w->orderFront();
    return w;
  }

  // Clicks the trigger; the deferred deletion of the trigger runs too.
  static HLWorldTranslationTextWindow* click(HLWorldTranslationWindow* trigger) {
    QTest::mouseClick(trigger, Qt::LeftButton, {}, QPoint(20, 20));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto windows = HLWorldTranslationTextWindow::windows();
    return windows.size() == 1 ? windows.front() : nullptr;
  }

  static bool waitForAnswer(HLCoreWorldTranslationView* view) {
    return voicetest::waitFor([&] { return view->timer != nullptr && dispatch::drainMainQueue() == 0; }, 30s);
  }

  voicetest::PrivateHome home;
};

}  // namespace

TEST_F(WordTranslationTest, TriggerOpensTheTranslationWindowWhichTranslatesItsTextOnce) {
  const auto phrases = home.path() / "phrases.json";
  std::ofstream(phrases) << R"({"Xin chào <b>bạn</b>": "a &quot;b&quot; &amp;lt; &amp;gt; &lt;i&gt;"})";
  const auto record = home.path() / "requests.jsonl";
  StandIn standin("translation.py", {"--phrases", phrases.string(), "--record", record.string()});
  useStandIn(standin);
  dispatch::ScopedManualClock clock;

  // Neither the selection nor its translation reaches a log without $NORVO_DEBUG.
  ASSERT_EQ(std::getenv("NORVO_DEBUG"), nullptr);
  std::vector<std::string> systemLines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { systemLines.push_back(entry.text); });
  auto* t = trigger("Xin chào <b>bạn</b>", {100, 400});
  EXPECT_EQ(t->frame(), QRect(100, 360, 40, 40));
  auto* window = click(t);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(HLWorldTranslationWindow::windows().empty()) << "the trigger closes when clicked";
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // 200 points left of the right edge of the 800-point offscreen screen, 100 above the bottom.
  EXPECT_EQ(appkit::Screen::main().frame.width(), 800);
  EXPECT_EQ(window->frame().topLeft(), QPoint(280, 100)) << "the frame's bottom-left corner";
  EXPECT_EQ(window->size(), QSize(320, 430));

  auto* view = window->view();
  EXPECT_EQ(text(view->originTF), "Xin chào <b>bạn</b>");
  EXPECT_EQ(view->originTF->textFormat(), Qt::PlainText);
  EXPECT_EQ(text(view->worldTranslationTitleTF), "Word Translation");
  EXPECT_EQ(view->languageBtn->title(), "Language Settings");
  ASSERT_TRUE(waitForAnswer(view));
  catcher.reset();
  // The entities are decoded once, as in voice translation: "&amp;lt;" is shown as "&lt;".
  EXPECT_EQ(text(view->worldTranslationTF), "a \"b\" &lt; &gt; <i>");
  EXPECT_EQ(view->worldTranslationTF->textFormat(), Qt::PlainText);
  EXPECT_EQ(clipboard(), "the user's clipboard");
  // The log file says that a translation came, and how long it was.
  const std::string logFile = HLCoreLogManager::getLog().value_or("");
  EXPECT_NE(logFile.find(std::string(wordtranslation::kResultLogPrefix) + "43 bytes"), std::string::npos) << logFile;
  for (const std::string& line : systemLines) {
    EXPECT_EQ(line.find("Xin ch"), std::string::npos) << line;
    EXPECT_EQ(line.find("&quot;b"), std::string::npos) << line;
  }
  EXPECT_EQ(logFile.find("Xin ch"), std::string::npos) << logFile;
  EXPECT_EQ(logFile.find("&quot;b"), std::string::npos) << logFile;
  EXPECT_TRUE(ns::UserDefaults::standardUserDefaults().boolForKey(wordtranslation::kWindowMadeKey));

  // One request, signed and accepted, with the word-translation languages; none at a repaint.
  window->repaint();
  dispatch::drainMainQueue();
  auto requests = voicetest::readJsonLines(record);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ns::cast<ns::String>(requests[0]->objectForKey("verdict"))->utf8(), "ok");
  auto body =
      ns::cast<ns::Dictionary>(ns::cast<ns::Dictionary>(requests[0]->objectForKey("body"))->objectForKey("body"));
  EXPECT_EQ(ns::cast<ns::String>(body->objectForKey("content"))->utf8(), "Xin chào <b>bạn</b>");
  EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("sourceTid"))->longLongValue(), 64);
  EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("targetTid"))->longLongValue(), 3);

  // Hidden 5 seconds after the answer; the pointer resting on it holds it, leaving restarts 5 s.
  clock.advance(4s);
  dispatch::drainMainQueue();
  view->mouseEntered();
  clock.advance(10s);
  dispatch::drainMainQueue();
  EXPECT_TRUE(window->isVisible());
  view->mouseExited();
  clock.advance(4900ms);
  dispatch::drainMainQueue();
  EXPECT_TRUE(window->isVisible());
  clock.advance(100ms);
  dispatch::drainMainQueue();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WordTranslationTest, FailedTranslationsShowTheFailureTextAndStillHide) {
  for (const char* mode : {"error", "http-error", "not-json"}) {
    SCOPED_TRACE(mode);
    StandIn standin("translation.py", {"--mode", mode});
    useStandIn(standin);
    dispatch::ScopedManualClock clock;
    auto* window = click(trigger("hello"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForAnswer(window->view()));
    EXPECT_EQ(text(window->view()->worldTranslationTF), "翻译未成功");
    EXPECT_EQ(clipboard(), "the user's clipboard");
    clock.advance(5s);
    dispatch::drainMainQueue();
    EXPECT_FALSE(window->isVisible());
    delete window;
  }
}

TEST_F(WordTranslationTest, LanguageSettingsBecomeTheRequestsIds) {
  const auto record = home.path() / "requests.jsonl";
  StandIn standin("translation.py", {"--record", record.string()});
  useStandIn(standin);
  struct Row {
    const char* source;
    const char* target;
    long long sourceTid, targetTid;
  };
  const Row rows[] = {{"64", "3", 64, 3}, {"en_us", "18", 3, 18}, {"zh_cn", "3", 0, 3}, {" 18x", "", 18, 0}};
  std::size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString(row.source, settings::kWordOriginalTranslationValue);
    d.setString(row.target, settings::kWordTargetTranslationValue);
    auto* window = click(trigger("hi"));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForAnswer(window->view()));
    auto requests = voicetest::readJsonLines(record);
    ASSERT_EQ(requests.size(), ++n);
    auto body =
        ns::cast<ns::Dictionary>(ns::cast<ns::Dictionary>(requests.back()->objectForKey("body"))->objectForKey("body"));
    EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("sourceTid"))->longLongValue(), row.sourceTid);
    EXPECT_EQ(ns::cast<ns::Number>(body->objectForKey("targetTid"))->longLongValue(), row.targetTid);
  }
}

// Nothing selected: the window shows no text, asks nothing and starts no hide timer; it stays.
TEST_F(WordTranslationTest, AnEmptySelectionSendsNoRequestAndStartsNoTimer) {
  const auto record = home.path() / "requests.jsonl";
  StandIn standin("translation.py", {"--record", record.string()});
  useStandIn(standin);
  dispatch::ScopedManualClock clock;
  auto* window = click(trigger(""));
  ASSERT_NE(window, nullptr);
  dispatch::drainMainQueue();
  EXPECT_EQ(text(window->view()->originTF), "");
  EXPECT_EQ(window->view()->timer, nullptr);
  clock.advance(10s);
  dispatch::drainMainQueue();
  EXPECT_TRUE(window->isVisible());
  // The next selection is the first request the service hears.
  auto* next = click(trigger("hi"));
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(waitForAnswer(next->view()));
  EXPECT_EQ(voicetest::readJsonLines(record).size(), 1u);
}

// Without a translation service handed in, the window shows the failure text and hides as after
// a failed request.
TEST_F(WordTranslationTest, WithoutAServiceTheTranslationFails) {
  dispatch::ScopedManualClock clock;
  auto* t = trigger("hello");
  t->translators = {};
  auto* window = click(t);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForAnswer(window->view()));
  EXPECT_EQ(text(window->view()->worldTranslationTF), "翻译未成功");
  clock.advance(5s);
  dispatch::drainMainQueue();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WordTranslationTest, AtMostOneTranslationWindowAndItsButtons) {
  StandIn standin("translation.py", {});
  useStandIn(standin);
  auto* first = click(trigger("one"));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(waitForAnswer(first->view()));
  auto* second = click(trigger("two"));
  ASSERT_NE(second, nullptr) << "the first window went when the second opened";
  auto* view = second->view();
  ASSERT_TRUE(waitForAnswer(view));
  EXPECT_EQ(text(view->worldTranslationTF), "[3] two");

  // The copy buttons put their text on the clipboard, only when clicked.
  EXPECT_EQ(clipboard(), "the user's clipboard");
  QTest::mouseClick(view->originCopyBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "two");
  QTest::mouseClick(view->worldTranslationCopyBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "[3] two");

  // The language button asks the main window for its language page.
  int posted = 0;
  testsupport::ScopedObserver observer(std::string(settings::kTranslationSettingNotification),
                                       [&](const ns::Notification&) { ++posted; });
  QTest::mouseClick(view->languageBtn, Qt::LeftButton);
  observer.remove();
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(second->isVisible());
}

TEST_F(WordTranslationTest, WindowPictures) {
  HLChangeLanguage::setUserLanguage("zh-Hans");
  StandIn standin("translation.py", {});
  useStandIn(standin);
  auto* t = trigger("Xin chào các bạn, hôm nay trời đẹp quá");
  const QString dir = NORVO_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  const QImage triggerShot = t->grab().toImage();
  EXPECT_EQ(triggerShot.size() / triggerShot.devicePixelRatio(), QSize(40, 40));
  ASSERT_TRUE(triggerShot.save(dir + "/word_translation_trigger.png"));
  auto* window = click(t);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitForAnswer(window->view()));
  // The layouts follow the new text, one level of the view per turn of the loop.
  dispatch::runMainLoopUntil([] { return false; }, 50ms);
  const QImage shot = window->grab().toImage();
  EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(320, 430));
  ASSERT_TRUE(shot.save(dir + "/word_translation_window.png"));
}
