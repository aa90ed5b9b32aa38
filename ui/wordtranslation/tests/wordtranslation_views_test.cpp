// The further word-translation views and windows: the text view with its delayed hides on the
// manual clock and its translation through a scripted translation service, the trigger window
// controller that opens a word-translation window controller at the next click anywhere in the
// application (and only at that one), and that window controller's buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QTest>
#include <QTextCursor>
#include <QTextBlock>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HLChangeLanguage.h"
#include "HLCoreWorldTranslationImageViewWindowController.h"
#include "HLCoreWorldTranslationView.h"
#include "HLCoreWorldTranslationWindowController.h"
#include "HLWorldTranslationTextView.h"
#include "HLWorldTranslationTextWindow.h"
#include "appkit/local_event_monitor.h"
#include "WordTranslationClients.h"
#include "vendor_fixture.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "appkit/pasteboard.h"
#include "dispatch/dispatch.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "testing/TemporarySettings.h"
#include "user_click.h"
#include "testsupport/scoped_observer.h"

using namespace std::chrono_literals;

namespace {

appkit::Application* gApp = nullptr;
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_wordtranslation_views_tests", NORVO_RESOURCE_DIR));

constexpr const char* kUserClipboard = "the user's clipboard";

std::optional<std::string> clipboard() {
  return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString);
}

std::string content(const QTextEdit* view) { return view->toPlainText().toStdString(); }

// A press on the window system's side: through the window, as a user's click arrives.
void clickWindow(QWidget* window, QPoint at = {10, 10}) {
  ASSERT_NE(window->windowHandle(), nullptr);
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
}

// The word-translation window controllers' windows now open.
std::vector<QWidget*> translationControllerWindows() {
  std::vector<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "HLCoreWorldTranslationWindowController" && w->isVisible()) found.push_back(w);
  }
  return found;
}

void saveScreenshot(QWidget* window, const char* name) {
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  const QString path = QString(NORVO_SCREENSHOT_DIR) + "/" + name + ".png";
  EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

// A translation service that records each request and answers when told.
struct ScriptedTranslator {
  struct Request {
    std::string from, to, text;
    std::function<void(const std::optional<std::string>&)> done;
  };
  std::vector<Request> requests;

  wordtranslation::VendorTranslator function() {
    return [this](const std::string& text, const std::string& from, const std::string& to,
                  std::function<void(const std::optional<std::string>&)> done) {
      requests.push_back({from, to, text, std::move(done)});
    };
  }
  // The last request's answer (none: no translation), on the main queue as the service gives it.
  void answer(std::optional<std::string> translation) {
    auto done = requests.back().done;
    dispatch::mainQueue().async([done, translation] { done(translation); });
    dispatch::drainMainQueue();
  }
  void translate(const std::string& dst) { answer(dst); }
};

class WordTranslationViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace();
    HLChangeLanguage::setUserLanguage("en");
    auto& d = ns::UserDefaults::standardUserDefaults();
    d.setString("en", settings::kWordOriginalTranslationValue);
    d.setString("cn", settings::kWordTargetTranslationValue);
    appkit::Pasteboard::general()->setString(kUserClipboard, appkit::kPasteboardTypeString);
  }
  void TearDown() override {
    textView_.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    dispatch::drainMainQueue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    settings_.reset();
  }

  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    dispatch::drainMainQueue();
  }

  // The text view in a window of its own, shown, with the scripted service.
  HLWorldTranslationTextView& textView() {
    if (!textView_) {
      textView_ = std::make_unique<HLWorldTranslationTextView>();
      textView_->translator = translator_.function();
      host_ = new QWidget;
      host_->setAttribute(Qt::WA_DeleteOnClose);
      auto* layout = new QVBoxLayout(host_);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(textView_->view());
      host_->resize(320, 430);
      host_->show();
    }
    return *textView_;
  }

  // A word-translation window, the kind the view's hides order out.
  static HLWorldTranslationTextWindow* wordTranslationWindow() {
    auto* w = new HLWorldTranslationTextWindow(QRect(0, 0, 320, 430));
    w->orderFront();
    return w;
  }

  dispatch::ScopedManualClock clock_;
  std::optional<TemporarySettings> settings_;
  ScriptedTranslator translator_;
  std::unique_ptr<HLWorldTranslationTextView> textView_;
  QWidget* host_ = nullptr;
};

// ---- The text view ---------------------------------------------------------------------------

TEST_F(WordTranslationViewsTest, TextViewTranslatesItsTextOnceAsPlainTextAndLeavesTheClipboard) {
  auto& view = textView();
  view.translateSelection("Hello <b>world</b>");
  ASSERT_EQ(translator_.requests.size(), 1u);
  EXPECT_EQ(translator_.requests[0].from, "en");
  EXPECT_EQ(translator_.requests[0].to, "cn");
  EXPECT_EQ(translator_.requests[0].text, "Hello <b>world</b>");
  EXPECT_EQ(content(view.originTextextView), "Hello <b>world</b>");

  translator_.translate("<i>你好</i> &amp; <b>世界</b>");
  // Shown as it came: markup is text, entities stay as they are.
  EXPECT_EQ(content(view.translationTextView), "<i>你好</i> &amp; <b>世界</b>");
  EXPECT_EQ(view.translationTextView->document()->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
            Qt::AlignHCenter);
  EXPECT_FALSE(view.translationTextView->document()->begin().charFormat().fontItalic());

  // Repaints send nothing more, whatever the clipboard holds, and leave it alone.
  host_->repaint();
  view.view()->repaint();
  dispatch::drainMainQueue();
  EXPECT_EQ(translator_.requests.size(), 1u);
  EXPECT_EQ(clipboard(), kUserClipboard);

  // No translation (a failed request, a refusal, a reply without one) shows the fixed failure text.
  view.translateSelection("again");
  translator_.translate("first");
  view.translateSelection("again");
  translator_.answer(std::nullopt);
  EXPECT_EQ(content(view.translationTextView), "翻译未成功");
  EXPECT_EQ(clipboard(), kUserClipboard);

  // Nothing selected: shown as it is, nothing asked.
  const auto asked = translator_.requests.size();
  view.translateSelection("");
  dispatch::drainMainQueue();
  EXPECT_EQ(content(view.originTextextView), "");
  EXPECT_EQ(translator_.requests.size(), asked);
}

TEST_F(WordTranslationViewsTest, TextViewLanguagesFromTheSettings) {
  auto& view = textView();
  auto& d = ns::UserDefaults::standardUserDefaults();
  // No target language: no request.
  d.removeObjectForKey(settings::kWordTargetTranslationValue);
  view.translateSelection("hello");
  EXPECT_TRUE(translator_.requests.empty());

  // No source language: the text's own.
  d.setString("en", settings::kWordTargetTranslationValue);
  d.removeObjectForKey(settings::kWordOriginalTranslationValue);
  view.translateSelection("今天天气很好");
  ASSERT_EQ(translator_.requests.size(), 1u);
  EXPECT_EQ(translator_.requests[0].from, "cn");
  EXPECT_EQ(translator_.requests[0].to, "en");
}

TEST_F(WordTranslationViewsTest, TextViewTranslatesThroughTheVendorsSignedService) {
  // The vendor's HTTPS stand-in, trusted through the extra-CA setting only; it checks every
  // signature of the request.
  vendortest::VendorStandIns standIns({"--mode", "normal"});
  auto& d = ns::UserDefaults::standardUserDefaults();
  d.setString("en", settings::kWordOriginalTranslationValue);
  d.setString("cn", settings::kWordTargetTranslationValue);
  HLWorldTranslationTextView view;
  view.translator = wordtranslation::vendorClient();
  QWidget* v = view.view();
  v->show();
  auto* window = wordTranslationWindow();

  view.translateSelection("Hello <b>world</b>");
  ASSERT_TRUE(voicetest::waitFor([&] { return !content(view.translationTextView).empty(); }, 30s));
  EXPECT_EQ(content(view.translationTextView), "[cn] Hello <b>world</b>");
  auto records = standIns.httpRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(vendortest::text(records[0]->objectForKey("verdict")), "ok");
  EXPECT_EQ(vendortest::text(records[0]->objectForKey("text")), "Hello <b>world</b>");
  EXPECT_EQ(clipboard(), kUserClipboard);
  advance(5s);
  EXPECT_FALSE(window->isVisible());

  // A wrong secret: the stand-in refuses the signature and the view shows the failure text.
  d.setString("0000", vendor::settings::kApiSecret);
  view.translateSelection("again");
  ASSERT_TRUE(voicetest::waitFor([&] { return content(view.translationTextView) == "翻译未成功"; }, 30s));
  records = standIns.httpRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(vendortest::text(records[1]->objectForKey("verdict")), "rejected");
  v->close();
  delete v;
}

TEST_F(WordTranslationViewsTest, TranslationViewAlsoTranslatesThroughTheVendorsService) {
  vendortest::VendorStandIns standIns({"--mode", "normal"});
  auto& d = ns::UserDefaults::standardUserDefaults();
  HLCoreWorldTranslationView view;
  view.translators = wordtranslation::clientTranslators();
  QWidget* v = view.view();
  v->show();
  auto* window = wordTranslationWindow();
  auto shown = [&] { return view.worldTranslationTF->text().toStdString(); };

  // The settings object as stored.
  d.setString("cn", settings::kWordTargetTranslationValue);
  EXPECT_EQ(ns::cast<ns::String>(HLCoreWorldTranslationView::getWithKey(settings::kWordTargetTranslationValue))->utf8(),
            "cn");
  EXPECT_FALSE(HLCoreWorldTranslationView::getWithKey("NorvoNoSuchSetting"));

  // Both languages from the settings; then no source: the text's own language.
  struct Case {
    const char* source;
    const char* text;
    const char* from;
  } cases[] = {{"en", "Hello <b>world</b>", "en"}, {nullptr, "今天天气很好", "cn"}};
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.source) d.setString(c.source, settings::kWordOriginalTranslationValue);
    else d.removeObjectForKey(settings::kWordOriginalTranslationValue);
    view.worldTranslationTF->clear();
    window->orderFront();
    view.translationWithText(c.text);
    ASSERT_TRUE(voicetest::waitFor([&] { return !shown().empty(); }, 30s));
    EXPECT_EQ(shown(), std::string("[cn] ") + c.text);
    EXPECT_EQ(view.worldTranslationTF->textFormat(), Qt::PlainText);
    auto records = standIns.httpRecords();
    ASSERT_EQ(records.size(), ++asked);
    EXPECT_EQ(vendortest::text(records.back()->objectForKey("verdict")), "ok");
    EXPECT_EQ(vendortest::text(records.back()->objectForKey("text")), c.text);
    // The source language the service was asked with comes back in its reply.
    auto reply = ns::cast<ns::Dictionary>(records.back()->objectForKey("reply"));
    auto data = reply ? ns::cast<ns::Dictionary>(reply->objectForKey("data")) : nullptr;
    auto result = data ? ns::cast<ns::Dictionary>(data->objectForKey("result")) : nullptr;
    ASSERT_TRUE(result);
    EXPECT_EQ(vendortest::text(result->objectForKey("from")), c.from);
    EXPECT_EQ(clipboard(), kUserClipboard);
    advance(5s);  // the hide timer started with the answer
    EXPECT_FALSE(window->isVisible());
  }

  // No target language: nothing is asked.
  d.removeObjectForKey(settings::kWordTargetTranslationValue);
  view.translationWithText("hello");
  dispatch::drainMainQueue();
  EXPECT_EQ(standIns.httpRecords().size(), asked);
  v->close();
  delete v;
}

TEST(WordTranslationLanguage, SourceLanguageOfAText) {
  struct Row {
    const char* text;
    const char* language;
  };
  const Row rows[] = {
      {"今天天气很好", "cn"},
      {"今天天氣很好", "cn"},
      {"今日はいい天気ですね", "ja"},
      {"カタカナ", "ja"},
      {"오늘 날씨가 좋네요", "ko"},
      {"The weather is nice", "en"},
      {"Hôm nay trời đẹp quá", "vi"},
      {"Сегодня хорошая погода", "ru"},
      {"12345 !?", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HLWorldTranslationTextView::sourceLanguageForText(row.text), row.language) << row.text;
  }
}

TEST_F(WordTranslationViewsTest, TextViewHidesTheWindowsFiveSecondsAfterTheAnswerWithHoverPauses) {
  auto& view = textView();
  auto* window = wordTranslationWindow();
  QWidget* tracked = view.view();

  view.translateSelection("hello");
  translator_.translate("你好");
  advance(4900ms);
  EXPECT_TRUE(window->isVisible());
  advance(100ms);
  EXPECT_FALSE(window->isVisible()) << "hidden 5 s after the answer";

  // Several exits without an entry leave several hides pending; one entry cancels them all.
  window->orderFront();
  leave(tracked);
  advance(1s);
  leave(tracked);
  advance(1s);
  leave(tracked);
  advance(1s);
  enter(tracked);
  advance(20s);
  EXPECT_TRUE(window->isVisible());

  // Each exit is a hide of its own: the one of the first exit, then the one of the second.
  leave(tracked);
  advance(3s);
  leave(tracked);
  advance(2s);
  EXPECT_FALSE(window->isVisible());
  window->orderFront();
  advance(2900ms);
  EXPECT_TRUE(window->isVisible());
  advance(100ms);
  EXPECT_FALSE(window->isVisible());

  // A new request cancels the pending hides; its answer schedules a new one.
  window->orderFront();
  leave(tracked);
  advance(1s);
  view.translateSelection("again");
  advance(20s);
  EXPECT_TRUE(window->isVisible()) << "no hide while the request runs";
  translator_.translate("再次");
  advance(5s);
  EXPECT_FALSE(window->isVisible());

  // A view that went cancels its hides.
  window->orderFront();
  leave(tracked);
  textView_.reset();
  advance(10s);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(WordTranslationViewsTest, TextViewLinksCopyAndLeadToTheSettings) {
  auto& view = textView();
  for (auto* button : {view.originCopyBtn, view.translationBtn, view.translationSettingBtn}) {
    EXPECT_TRUE(button->isHandCursor());
    EXPECT_EQ(button->textUnderLineStyle(), 1);
    EXPECT_EQ(button->currentLook().titleColor, QColor(0x1A, 0xAE, 0xFF));
    EXPECT_EQ(button->currentLook().font.pixelSize(), 16);
  }
  EXPECT_EQ(view.originCopyBtn->defaultTitle(), "Copy");
  EXPECT_EQ(view.translationBtn->defaultTitle(), "Copy");
  EXPECT_EQ(view.translationSettingBtn->defaultTitle(), "Translation Settings");
  EXPECT_EQ(view.originTextextView->font().pixelSize(), 16);

  // Empty texts: the clipboard stays as it is.
  QTest::mousePress(view.originCopyBtn, Qt::LeftButton);
  QTest::mousePress(view.translationBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), kUserClipboard);

  view.translateSelection("hello");
  translator_.translate("你好");
  // The links act on the press.
  QTest::mousePress(view.originCopyBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "hello");
  QTest::mousePress(view.translationBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "你好");
}

TEST_F(WordTranslationViewsTest, TranslationSettingsLinkClosesItsWindowEvenWithNoOtherWindow) {
  int posted = 0;
  testsupport::ScopedObserver observer(std::string(settings::kTranslationSettingNotification),
                                       [&](const ns::Notification&) { ++posted; });
  auto& view = textView();
  ASSERT_EQ(QGuiApplication::topLevelWindows().size(), 1);
  QTest::mousePress(view.translationSettingBtn, Qt::LeftButton);
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(host_->isVisible());
}

TEST_F(WordTranslationViewsTest, TranslationSettingsLinkBringsTheFirstWindowForward) {
  auto* mainWindow = new QWidget;  // the application's first window, hidden now
  mainWindow->setAttribute(Qt::WA_DeleteOnClose);
  mainWindow->show();
  mainWindow->hide();
  auto* other = new QWidget;
  other->setAttribute(Qt::WA_DeleteOnClose);
  other->show();
  auto& view = textView();
  view.translationSettingBtnClick();
  EXPECT_TRUE(mainWindow->isVisible());
  EXPECT_FALSE(host_->isVisible());
}

TEST_F(WordTranslationViewsTest, TextViewPicture) {
  HLChangeLanguage::setUserLanguage("zh-Hans");
  auto& view = textView();
  host_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  host_->show();
  view.translateSelection("Hôm nay trời đẹp quá, chúng ta đi dạo nhé <b>bạn</b>");
  translator_.translate("今天天气真好，我们去散步吧 <b>朋友</b>");
  dispatch::runMainLoopUntil([] { return false; }, 50ms);
  EXPECT_EQ(view.translationSettingBtn->defaultTitle(), "翻译设置");
  saveScreenshot(host_, "word_translation_text_view");
}

// ---- The trigger window controller and the window controller it opens ------------------------

TEST_F(WordTranslationViewsTest, AClickAnywhereOpensOneWindowControllerAndClosesTheTrigger) {
  auto* elsewhere = new QWidget;  // another window of the application, with a child under the pointer
  elsewhere->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(elsewhere);
  layout->addWidget(new QWidget);
  elsewhere->resize(200, 100);
  elsewhere->show();

  HLCoreWorldTranslationImageViewWindowController trigger;
  trigger.orderFront();
  EXPECT_TRUE(trigger.isMonitoring());
  EXPECT_EQ(trigger.window()->size(), QSize(40, 40));

  clickWindow(elsewhere, {100, 50});
  auto opened = translationControllerWindows();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0]->windowFlags() & Qt::WindowStaysOnTopHint) << "level 8";
  EXPECT_FALSE(trigger.isVisible());
  EXPECT_FALSE(trigger.isMonitoring());
  EXPECT_EQ(appkit::LocalEventMonitor::count(), 0u);

  // Later clicks, anywhere, open nothing more.
  clickWindow(elsewhere);
  clickWindow(opened[0]);
  EXPECT_EQ(translationControllerWindows().size(), 1u);

  // The user closes the window; its controller goes with it.
  opened[0]->close();
  dispatch::drainMainQueue();
  EXPECT_TRUE(translationControllerWindows().empty());
}

TEST_F(WordTranslationViewsTest, AClickOnTheTriggerItselfOpensTheWindowController) {
  HLCoreWorldTranslationImageViewWindowController trigger;
  trigger.orderFront();
  saveScreenshot(trigger.window(), "word_translation_image_view_trigger");
  clickWindow(trigger.window(), {20, 20});
  EXPECT_EQ(translationControllerWindows().size(), 1u);
  EXPECT_FALSE(trigger.isVisible());
}

TEST_F(WordTranslationViewsTest, ATriggerThatGoesUnclickedLeavesNoMonitor) {
  auto* elsewhere = new QWidget;
  elsewhere->setAttribute(Qt::WA_DeleteOnClose);
  elsewhere->show();
  {
    HLCoreWorldTranslationImageViewWindowController trigger;
    trigger.orderFront();
    EXPECT_EQ(appkit::LocalEventMonitor::count(), 1u);
  }
  EXPECT_EQ(appkit::LocalEventMonitor::count(), 0u);
  clickWindow(elsewhere);
  EXPECT_TRUE(translationControllerWindows().empty());
}

TEST_F(WordTranslationViewsTest, LocalMonitorSeesEachPressOnce) {
  auto* window = new QWidget;
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(window);
  auto* inner = new QWidget;
  layout->addWidget(inner);
  window->resize(200, 100);
  window->show();
  std::vector<appkit::Event> seen;
  const auto id = appkit::LocalEventMonitor::addLocalMonitorForEventsMatchingMask(
      appkit::eventMaskFor(appkit::EventType::leftMouseDown), [&](const appkit::Event& e) { seen.push_back(e); });
  clickWindow(window, {30, 40});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, appkit::EventType::leftMouseDown);
  EXPECT_EQ(seen[0].locationInWindow, QPointF(30, 100 - 40)) << "window coordinates from the bottom-left";
  QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, QPoint(30, 40));
  EXPECT_EQ(seen.size(), 1u) << "right presses are not watched";
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(30, 40));
  EXPECT_EQ(seen.size(), 3u) << "both presses of a double click";
  appkit::LocalEventMonitor::removeMonitor(id);
  clickWindow(window);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(WordTranslationViewsTest, WindowControllerShowsEmptyFieldsWhoseCopiesLeaveTheClipboard) {
  HLCoreWorldTranslationWindowController controller;
  controller.orderFront();
  EXPECT_EQ(controller.worldTranslationTitleTF->text(), "Word Translation");
  EXPECT_EQ(controller.languageBtn->title(), "Language Settings");
  EXPECT_EQ(controller.languageBtn->cornerRadius(), 20.0);
  EXPECT_EQ(controller.languageBtn->backgroundNormalColor(), QColor(0xFB, 0x97, 0x61));
  for (auto* button : {controller.originCopyBtn, controller.worldTranslationCopyBtn}) {
    EXPECT_EQ(button->defaultTitle(), "Copy");
    EXPECT_EQ(button->textAlignment(), 1);
    EXPECT_EQ(button->textUnderLineStyle(), 0);
    EXPECT_TRUE(button->isHandCursor());
    EXPECT_EQ(button->currentLook().font.pixelSize(), 14);
  }
  EXPECT_TRUE(controller.originTF->text().isEmpty());
  EXPECT_TRUE(controller.worldTranslationTF->text().isEmpty());
  EXPECT_EQ(controller.originTF->textFormat(), Qt::PlainText);

  QTest::mouseClick(controller.originCopyBtn, Qt::LeftButton);
  QTest::mouseClick(controller.worldTranslationCopyBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), kUserClipboard);

  // With texts, each copy puts its own text on the clipboard, one main-queue turn later.
  controller.originTF->setText("hello");
  controller.worldTranslationTF->setText("你好");
  QTest::mouseClick(controller.originCopyBtn, Qt::LeftButton);
  EXPECT_EQ(clipboard(), kUserClipboard);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "hello");
  QTest::mouseClick(controller.worldTranslationCopyBtn, Qt::LeftButton);
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "你好");

  // The language button asks for the language page and keeps the window in front.
  int posted = 0;
  testsupport::ScopedObserver observer(std::string(settings::kTranslationSettingNotification),
                                       [&](const ns::Notification&) { ++posted; });
  QTest::mouseClick(controller.languageBtn, Qt::LeftButton);
  observer.remove();
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(controller.isVisible());

  controller.originTF->setText("Xin chào các bạn, hôm nay trời đẹp quá");
  controller.worldTranslationTF->setText("大家好，今天天气真好");
  dispatch::runMainLoopUntil([] { return false; }, 50ms);
  EXPECT_EQ(controller.window()->size(), QSize(320, 430));
  saveScreenshot(controller.window(), "word_translation_window_controller");
}

}  // namespace
