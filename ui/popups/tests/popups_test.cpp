/*
 * Exercises the session pop-ups offscreen: auto-close timing on a manual clock, the hover pause
 * shared across pop-ups, monitor clean-up, localized and literal texts, copying to the clipboard,
 * assistant row sizes, log contents, placement and rendered colours. Each test gets fresh
 * temporary settings and English as the interface language. advance moves the clock and then
 * drains the main queue, so every timer due by then fires before the next check.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <optional>

#include "HLAssistantTextFields.h"
#include "HLButton.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLCoreAssistantLeftCell.h"
#include "HLCoreAssistantRightCell.h"
#include "HLCoreAssistantSingleWindowController.h"
#include "HLCoreAssistantWindowController.h"
#include "HLCoreDictationResultWindowController.h"
#include "HLCoreRecordFailedWindowController.h"
#include "HLCoreRecordingWindowController.h"
#include "HLCoreTranslationWindowController.h"
#include "SettingsKeys.h"
#include "HLPopupTrackingMonitor.h"
#include "HLSessionPopup.h"
#include "appkit/application.h"
#include "appkit/screen.h"
#include "dispatch/dispatch.h"
#include "foundation/file_manager.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "testing/TemporarySettings.h"
#include "user_click.h"
#include "testsupport/scoped_observer.h"
#include "foundation/scoped_log.h"

namespace {

using namespace std::chrono_literals;

appkit::Application* gApp = nullptr;

// Registered as a global gtest environment, so its set-up runs once before the first test and its
// tear-down after the last.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_popups_tests", NORVO_RESOURCE_DIR));

// Settings in a temporary folder, the interface language from the built resources, and time on
// a manual clock.
class PopupTest : public ::testing::Test {
 protected:
  // English is set per test because several checks compare against literal English titles such as
  // "Dictation" and "Voice translation".
  void SetUp() override {
    settings_.emplace();
    HLChangeLanguage::setUserLanguage("en");
  }
  void TearDown() override {
    // Queued main-queue work, such as deferred copies, runs while the temporary settings still
    // exist, before they are dropped.
    dispatch::drainMainQueue();
    settings_.reset();
  }

  // Moving the clock only makes timers due; draining the queue runs their blocks. advance(4999ms)
  // followed by advance(1ms) checks a 5-second close to the millisecond.
  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    dispatch::drainMainQueue();
  }

  dispatch::ScopedManualClock clock_;
  std::optional<TemporarySettings> settings_;
};

// A left click in the middle of a widget.
void click(QWidget* w) {
  // Press and release at the centre are sent straight to the widget, so no real pointer and no
  // focus are needed.
  const QPoint at = w->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Puts rich content on the pasteboard: an HTML form and a text form.
void fillPasteboard(const QString& text) {
  // QClipboard takes ownership of the mime data. It carries two formats, so a later copy can be
  // checked to have left only text/plain.
  auto* data = new QMimeData;
  data->setHtml("<i>" + text + "</i>");
  data->setText(text);
  QGuiApplication::clipboard()->setMimeData(data);
}
QStringList pasteboardFormats() { return QGuiApplication::clipboard()->mimeData()->formats(); }
QString pasteboardText() { return QGuiApplication::clipboard()->text(); }

QString localized(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

// Writes <dir>/<name>.png; a failed save fails the test and prints the path.
void saveScreenshot(QWidget* window, const char* name) {
  QDir().mkpath(NORVO_SCREENSHOT_DIR);
  const QString path = QString(NORVO_SCREENSHOT_DIR) + "/" + name + ".png";
  EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

// The colour of a pixel is within a few units of `rgb`.
void expectNear(const QColor& c, std::uint32_t rgb) {
  // A tolerance of 6 per channel allows for antialiasing and colour conversion in the grabbed
  // image.
  const QColor want = colorWithRGB(rgb);
  EXPECT_NEAR(c.red(), want.red(), 6) << c.name().toStdString();
  EXPECT_NEAR(c.green(), want.green(), 6) << c.name().toStdString();
  EXPECT_NEAR(c.blue(), want.blue(), 6) << c.name().toStdString();
}

// One pop-up of every kind.
struct AllPopups {
  HLCoreRecordingWindowController recording;
  HLCoreRecordFailedWindowController failure;
  HLCoreDictationResultWindowController dictation;
  HLCoreTranslationWindowController translation;
  HLCoreAssistantSingleWindowController single;
  HLCoreAssistantWindowController conversation;

  // Pointers to the six members in declaration order, for loops that treat every pop-up alike.
  std::vector<appkit::WindowController*> all() {
    return {&recording, &failure, &dictation, &translation, &single, &conversation};
  }
  void load() {
    // Only asks for each window, so the outlets exist for the text checks; show() below also
    // places each window and orders it front.
    for (auto* w : all()) w->window();
  }
  void show() {
    for (auto* w : all()) session_popup::show(*w);
  }
};

}  // namespace

// ---- Auto-close ----------------------------------------------------------------------------------

TEST_F(PopupTest, DictationClosesFiveSecondsAfterTheFinalTextAndEachFinalTextRestartsTheWait) {
  HLCoreDictationResultWindowController w;
  session_popup::show(w);
  w.setDataWithText("hello", false);
  w.setDataWithText("hello world", false);  // interim texts replace, never append, never close
  EXPECT_EQ(w.dictationTextView->toPlainText(), "hello world");
  // Only interim texts so far, so no timer runs and a whole minute closes nothing.
  advance(60s);
  EXPECT_TRUE(w.isVisible());

  // Final texts at 0 s and at 3 s: the second restarts the timer, so the close lands at 3 + 5 = 8
  // s, which is checked at 7.999 s and again at 8 s.
  w.setDataWithText("Hello world.", true);
  advance(3s);
  w.setDataWithText("Hello world!", true);  // the one timer starts again from 5 seconds
  advance(4999ms);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.dictationTextView->toPlainText(), "Hello world!");
  advance(1ms);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.hasPendingClose());
}

TEST_F(PopupTest, ANewWindowGivenOnlyTheFinalTextClosesAfterFiveSeconds) {
  HLCoreDictationResultWindowController w;
  session_popup::show(w);
  // A final text with no interim text before it still starts the 5-second close.
  w.setDataWithText("only result", true);
  advance(4999ms);
  EXPECT_TRUE(w.isVisible());
  advance(1ms);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(PopupTest, HoveringAnyPopupPausesTheCloseOfAllOfThem) {
  HLCoreDictationResultWindowController dictation;
  HLCoreTranslationWindowController translation;
  HLCoreAssistantSingleWindowController single;
  HLCoreAssistantWindowController conversation;
  HLCoreRecordFailedWindowController failure;
  for (appkit::WindowController* w :
       std::initializer_list<appkit::WindowController*>{&dictation, &translation, &single, &conversation, &failure}) {
    session_popup::show(*w);
  }
  // The failure window is left out: it has no close timer, yet its background still posts enter
  // and exit to every monitor.
  std::vector<HLTimedPopupWindowController*> timed = {&dictation, &translation, &single, &conversation};
  dictation.setDataWithText("text", true);
  translation.setDataWithVoiceText("voice", "translation");
  single.setDataWithVoiceText("voice", "");
  conversation.setDataWithVoiceText("voice", "answer");
  // Each of the four got a final result or a translation, so each has a pending close before any
  // pointer event.
  for (auto* w : timed) EXPECT_TRUE(w->hasPendingClose());

  // The pointer rests on the translation window: every pop-up waits.
  enter(translation.window()->findChild<QWidget*>("bgView"));
  for (auto* w : timed) EXPECT_FALSE(w->hasPendingClose());
  advance(30s);
  for (auto* w : timed) EXPECT_TRUE(w->isVisible());

  // Leaving it starts a fresh 5 seconds for each.
  leave(translation.window()->findChild<QWidget*>("bgView"));
  // Four seconds into the fresh closes, entering the failure window stops all four timers again,
  // so the 30 s that follow close nothing.
  advance(4s);
  // The failure window's background is a tracking rectangle too.
  enter(failure.window()->findChild<QWidget*>("bgView"));
  advance(30s);
  for (auto* w : timed) EXPECT_TRUE(w->isVisible());
  leave(failure.window()->findChild<QWidget*>("bgView"));
  // Leaving starts fresh 5-second closes: after 4.999 s all four are still up, and 1 ms later all
  // are closed.
  advance(4999ms);
  for (auto* w : timed) EXPECT_TRUE(w->isVisible());
  advance(1ms);
  for (auto* w : timed) {
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->isMonitoring());  // a closed pop-up no longer watches the pointer
  }
  EXPECT_TRUE(failure.isVisible());  // it has no timer; the core closes it

  // Later pointer events start nothing on the closed ones.
  enter(failure.window()->findChild<QWidget*>("bgView"));
  // The closed pop-ups' monitors were removed on close, so these events reach none of them and
  // start no timer.
  leave(failure.window()->findChild<QWidget*>("bgView"));
  for (auto* w : timed) EXPECT_FALSE(w->hasPendingClose());
}

TEST_F(PopupTest, LeavingAPopupBeforeItsResultStartsItsClose) {
  HLCoreDictationResultWindowController dictation;
  session_popup::show(dictation);
  dictation.setDataWithText("still recognising", false);
  QWidget* bg = dictation.window()->findChild<QWidget*>("bgView");
  enter(bg);
  // Leaving starts a close even without a final text, because mouseExited starts one whenever none
  // is pending.
  leave(bg);
  EXPECT_TRUE(dictation.hasPendingClose());
  advance(5s);
  EXPECT_FALSE(dictation.isVisible());
}

TEST_F(PopupTest, ClosedAndDestroyedPopupsLeaveNoMonitorBehind) {
  // Counted relative to the value on entry, so the test does not depend on the list being empty.
  const std::size_t before = HLPopupTrackingMonitor::monitorCount();
  {
    HLCoreAssistantSingleWindowController first, second;
    session_popup::show(first);
    session_popup::show(second);
    // Showing loads each window, and loading installs one monitor per pop-up.
    EXPECT_EQ(HLPopupTrackingMonitor::monitorCount(), before + 2);
    first.close();  // replaced by a newer one: closed, watching ends
    EXPECT_EQ(HLPopupTrackingMonitor::monitorCount(), before + 1);
    // Starts a close timer on the second pop-up, which its destruction at the closing brace must
    // cancel.
    second.setDataWithVoiceText("x", "");
  }
  // Both are destroyed; the destructor removed the monitor that was still installed.
  EXPECT_EQ(HLPopupTrackingMonitor::monitorCount(), before);
  advance(10s);  // the destroyed pop-up's timer does not fire
}

// ---- Texts ---------------------------------------------------------------------------------------

TEST_F(PopupTest, TranslationWindowStartsItsCloseOnlyWithATranslation) {
  HLCoreTranslationWindowController w;
  session_popup::show(w);
  w.setDataWithVoiceText("bonjour", "");
  w.setDataWithVoiceText("bonjour tout", "");
  // Origin text alone never starts a close, however much time passes.
  advance(60s);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.hasPendingClose());
  EXPECT_EQ(w.originTextTF->text(), "bonjour tout");
  EXPECT_EQ(w.translationTextTF->text(), "");

  w.setDataWithVoiceText("", "翻译失败");  // a failure text counts as a translation
  // An empty origin replaces the one shown before; it is not skipped.
  EXPECT_EQ(w.originTextTF->text(), "");
  EXPECT_EQ(w.translationTextTF->text(), QStringLiteral("翻译失败"));
  advance(5s);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(PopupTest, LongTextsShowAtMostFourLines) {
  HLCoreTranslationWindowController w;
  HLCoreAssistantSingleWindowController single;
  session_popup::show(w);
  session_popup::show(single);
  for (QLabel* label : {w.originTextTF, w.translationTextTF, single.assistantResultTF}) {
    // setMaximumNumberOfLines(label, 4) fixes the height at four line spacings, for example 4 × 17
    // = 68 pixels for a spacing of 17.
    EXPECT_EQ(label->height(), 4 * QFontMetrics(label->font()).lineSpacing());
    EXPECT_TRUE(label->wordWrap());
  }
}

TEST_F(PopupTest, LanguageButtonAsksForTheLanguageSettingsAndKeepsThePopupInFront) {
  HLCoreTranslationWindowController w;
  session_popup::show(w);
  w.setDataWithVoiceText("hola", "hello");
  int posted = 0;
  // Counts posts of the translation-settings notification while the observer is installed; it is
  // removed before the checks so that no later post is counted.
  testsupport::ScopedObserver observer(std::string(settings::kTranslationSettingNotification),
                                       [&](const ns::Notification&) { ++posted; });
  click(w.languageSettingBtn);
  observer.remove();
  EXPECT_EQ(posted, 1);
  // The click asks for the settings but must not close or hide the pop-up.
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.languageSettingBtn->title(), localized("foundation_app_languageSetting_Title"));
  EXPECT_DOUBLE_EQ(w.languageSettingBtn->cornerRadius(), 20.0);
  EXPECT_EQ(w.languageSettingBtn->backgroundNormalColor(), colorWithRGB(0xFB9761));
}

TEST_F(PopupTest, CopyButtonsPutExactlyTheirTextOnThePasteboard) {
  HLCoreDictationResultWindowController dictation;
  HLCoreTranslationWindowController translation;
  session_popup::show(dictation);
  session_popup::show(translation);

  // Empty: the pasteboard is left as it was.
  fillPasteboard("before");
  // With empty texts, every copy button leaves the pasteboard alone: after the queue is drained,
  // the earlier text and its HTML form are still there.
  dictation.setDataWithText("", false);
  click(dictation.dictationCopyBtn);
  translation.setDataWithVoiceText("", "");
  click(translation.originCopyBtn);
  click(translation.translationCopyBtn);
  dispatch::drainMainQueue();
  EXPECT_EQ(pasteboardText(), "before");
  EXPECT_TRUE(pasteboardFormats().contains("text/html"));

  struct Row {
    HLCoreCustomButton* button;
    QString expected;
  };
  // Markup and a line feed must come back exactly as given, neither rendered nor trimmed.
  dictation.setDataWithText("dictated <b>text</b>\nsecond line", true);
  translation.setDataWithVoiceText("spoken words", "translated words");
  const Row rows[] = {
      {dictation.dictationCopyBtn, "dictated <b>text</b>\nsecond line"},
      {translation.originCopyBtn, "spoken words"},
      {translation.translationCopyBtn, "translated words"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.toStdString());
    fillPasteboard("before");
    click(row.button);
    EXPECT_EQ(pasteboardText(), "before");  // one main-queue turn later
    dispatch::drainMainQueue();
    EXPECT_EQ(pasteboardText(), row.expected);
    EXPECT_EQ(pasteboardFormats(), QStringList{"text/plain"});  // every earlier form is gone
  }
}

TEST_F(PopupTest, TextsFollowTheInterfaceLanguage) {
  struct Row {
    const char* language;
    const char* dictationTitle;
    const char* copyTitle;
  };
  const Row rows[] = {
      {"en", "Dictation", "Copy"},  {"zh-Hans", "语音听写", "复制"}, {"zh-HK", "語音聽寫", "複製"},
      {"ja", "音声入力", "コピー"}, {"id-ID", "Dikte", "Salin"},
  };
  // Every key that the pop-ups read; the check below treats a result equal to the key itself as a
  // missing translation.
  const char* const keys[] = {"recording_dictation_TitleString",     "recording_translation_TitleString",
                              "recording_assistant_TitleString",     "recording_TitleString",
                              "recording_fail_TitleString",          "recording_copy_TitleString",
                              "foundation_app_languageSetting_Title"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    HLChangeLanguage::setUserLanguage(row.language);
    for (const char* key : keys) EXPECT_NE(localized(key).toStdString(), key) << key << " is missing";
    EXPECT_EQ(localized("recording_dictation_TitleString"), QString::fromUtf8(row.dictationTitle));
    EXPECT_EQ(localized("recording_copy_TitleString"), QString::fromUtf8(row.copyTitle));

    // A fresh set of pop-ups per language, so each loads its interface file under the language
    // just set.
    AllPopups p;
    p.load();
    // The binding works because AllPopups is an aggregate with six public members, bound in
    // declaration order.
    auto& [recording, failure, dictation, translation, single, conversation] = p;
    EXPECT_EQ(recording.recordingTitleTF->text(), localized("recording_dictation_TitleString"));
    EXPECT_EQ(recording.recordingTF->text(), localized("recording_TitleString"));
    EXPECT_EQ(failure.recordingFailDetailTF->text(), localized("recording_fail_TitleString"));
    EXPECT_EQ(dictation.dictationTitleTF->text(), localized("recording_dictation_TitleString"));
    EXPECT_EQ(dictation.dictationCopyBtn->defaultTitle(), localized("recording_copy_TitleString"));
    EXPECT_EQ(translation.translationTitleTF->text(), localized("recording_translation_TitleString"));
    EXPECT_EQ(translation.originCopyBtn->defaultTitle(), localized("recording_copy_TitleString"));
    EXPECT_EQ(translation.translationCopyBtn->defaultTitle(), localized("recording_copy_TitleString"));
    EXPECT_EQ(translation.languageSettingBtn->title(), localized("foundation_app_languageSetting_Title"));
    EXPECT_EQ(single.singleTitleTF->text(), localized("recording_assistant_TitleString"));
    EXPECT_EQ(conversation.assistantTitleTF->text(), localized("recording_assistant_TitleString"));
  }
}

TEST_F(PopupTest, RecordingAndFailureTitles) {
  HLCoreRecordingWindowController recording;
  recording.setRecordingTitle("too early");  // before the window exists: nothing changes
  EXPECT_FALSE(recording.isLoaded());
  session_popup::show(recording);
  // Still the English dictation title, which shows the early call changed nothing.
  EXPECT_EQ(recording.recordingTitleTF->text(), "Dictation");
  recording.setRecordingTitle(HLChangeLanguage::localizedString("recording_translation_TitleString"));
  EXPECT_EQ(recording.recordingTitleTF->text(), "Voice translation");

  HLCoreRecordFailedWindowController failure;
  session_popup::show(failure);
  EXPECT_EQ(failure.recordingFailTitleTF->text(), "Norvo");  // the interface file's title until set
  failure.setRecordingFailTitle("Voice assistant");
  EXPECT_EQ(failure.recordingFailTitleTF->text(), "Voice assistant");
  advance(60s);  // neither has a timer
  EXPECT_TRUE(recording.isVisible());
  EXPECT_TRUE(failure.isVisible());
}

TEST_F(PopupTest, OutsideTextIsShownLiterallyNeverAsMarkup) {
  const std::string markup = "<b>x</b>";
  const QString literal = QString::fromStdString(markup);
  AllPopups p;
  p.show();
  auto& [recording, failure, dictation, translation, single, conversation] = p;
  recording.setRecordingTitle(markup);
  failure.setRecordingFailTitle(markup);
  // Every setter gets the same markup, so each path by which outside text reaches a label is
  // covered.
  dictation.setDataWithText(markup, false);
  translation.setDataWithVoiceText(markup, markup);
  single.setDataWithVoiceText(markup, "");
  conversation.setDataWithVoiceText(markup, markup);

  EXPECT_EQ(dictation.dictationTextView->toPlainText(), literal);
  EXPECT_EQ(dictation.dictationTextView->document()->toPlainText(), literal);
  // One row for the spoken text and one for the answer, since both texts are non-empty.
  ASSERT_EQ(conversation.numberOfRowsInTableView(), 2);
  auto* voiceTF = conversation.viewForRow(0)->findChild<HLVoiceTextField*>("voiceTF");
  auto* resultTF = conversation.viewForRow(1)->findChild<HLTextField*>("resultTF");
  ASSERT_TRUE(voiceTF && resultTF);
  // voiceTF and resultTF are cast to QLabel for the shared checks; the assertion above has ruled
  // out null.
  for (QLabel* label : {recording.recordingTitleTF, failure.recordingFailTitleTF, translation.originTextTF,
                        translation.translationTextTF, single.assistantResultTF, static_cast<QLabel*>(voiceTF),
                        static_cast<QLabel*>(resultTF)}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), literal);
    // Rendered literally: the label is as wide as the eight characters, not as one bold "x".
    EXPECT_GT(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance("x") * 4);
  }
}

// ---- Assistant windows ---------------------------------------------------------------------------

TEST_F(PopupTest, SingleAssistantWindowShowsOnlyTheSpokenTextAndAlwaysCloses) {
  HLCoreAssistantSingleWindowController w;
  session_popup::show(w);
  // The answer is not shown: the label holds only the spoken text, empty here, and the close
  // starts anyway.
  w.setDataWithVoiceText("", "an answer");
  EXPECT_EQ(w.assistantResultTF->text(), "");
  advance(5s);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(PopupTest, ConversationRowsAndHeights) {
  HLCoreAssistantWindowController w;
  session_popup::show(w);
  // Both texts are empty, so no rows are added at all.
  w.setDataWithVoiceText("", "");
  EXPECT_EQ(w.numberOfRowsInTableView(), 0);
  EXPECT_EQ(w.assistantTableView->rowCount(), 0);

  w.setDataWithVoiceText("open the calendar", "");
  ASSERT_EQ(w.assistantTableView->rowCount(), 2);  // the answer row stays, empty
  EXPECT_TRUE(w.viewForRow(0)->findChild<HLVoiceTextField*>("voiceTF"));
  EXPECT_TRUE(w.viewForRow(1)->findChild<HLTextField*>("resultTF"));

  // The height of one line of the default font; a one-line text measures about this plus 3.
  const double line = QFontMetricsF(QFont()).height();
  EXPECT_DOUBLE_EQ(HLCoreAssistantWindowController::sizeForWidth(290, 0, ""), 0.0);
  EXPECT_NEAR(HLCoreAssistantWindowController::sizeForWidth(290, 0, "open the calendar"), line + 3.0, 1.0);
  // A line feed is removed: the two words are measured joined.
  EXPECT_DOUBLE_EQ(HLCoreAssistantWindowController::sizeForWidth(290, 0, "open\ncalendar"),
                   HLCoreAssistantWindowController::sizeForWidth(290, 0, "opencalendar"));
  std::string longText;
  // Forty words, 200 characters, much wider than 290, so the text wraps onto several lines.
  for (int i = 0; i < 40; ++i) longText += "word ";
  const double tall = HLCoreAssistantWindowController::sizeForWidth(290, 0, longText);
  EXPECT_GT(tall, 2 * line + 3.0);

  w.setDataWithVoiceText("open the calendar", longText);
  // A row's height is its text's measured height plus 50.
  EXPECT_DOUBLE_EQ(w.heightOfRow(0), HLCoreAssistantWindowController::sizeForWidth(290, 0, "open the calendar") + 50.0);
  EXPECT_DOUBLE_EQ(w.heightOfRow(1), tall + 50.0);
  // The table keeps whole-pixel heights, so the double is truncated by the cast.
  EXPECT_EQ(w.assistantTableView->rowHeight(1), static_cast<int>(tall + 50.0));
  // The answer's label has room for every line of it.
  QApplication::processEvents();
  auto* resultTF = w.viewForRow(1)->findChild<HLTextField*>("resultTF");
  // Allows 3 less than the measured height, the same 3 that a single line measures above the
  // font's line height.
  EXPECT_GE(resultTF->height(), static_cast<int>(tall - 3.0));
  EXPECT_EQ(resultTF->width(), 290);
}

TEST_F(PopupTest, TheAssistantWindowsLogNoneOfWhatWasSaidOrAnswered) {
  ASSERT_EQ(std::getenv("NORVO_DEBUG"), nullptr);
  std::vector<std::string> lines;
  {
    // Captures every log entry while the sink is alive; the braces end the capture before the
    // lines are checked.
    const ns::log::ScopedSink catcher([&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
    HLCoreAssistantWindowController conversation;
    session_popup::show(conversation);
    conversation.setDataWithVoiceText("call my sister Lan", "calling Lan now");
    HLCoreAssistantSingleWindowController single;
    session_popup::show(single);
    single.setDataWithVoiceText("call my sister Lan", "calling Lan now");
    // Lets queued work run inside the capture, including the log lines that the tracking views
    // write when first shown.
    QApplication::processEvents();
  }
  // No captured line may contain any part of what was said or answered.
  for (const auto& line : lines) EXPECT_EQ(line.find("Lan"), std::string::npos) << line;
}

// ---- Placement and screenshots -------------------------------------------------------------------

TEST_F(PopupTest, EveryPopupOpensAtTheRightOfTheMainScreenAboveOtherWindowsWithoutFocus) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  AllPopups p;
  for (appkit::WindowController* w : p.all()) {
    SCOPED_TRACE(w->nibName());
    session_popup::show(*w);
    QWidget* window = w->window();
    EXPECT_TRUE(window->isVisible());
    // frame() is in bottom-left coordinates, so y = 100 puts the window's bottom edge 100 points
    // above the bottom of the screen.
    EXPECT_EQ(w->frame().topLeft(), QPoint(screen.width() - 390, 100));  // bottom-left coordinates
    EXPECT_EQ(window->geometry().x(), screen.width() - 390);
    // Qt's bottom() is top + height − 1, so bottom() + 1 is the bottom edge, which in top-left
    // coordinates lies 100 above the screen's height.
    EXPECT_EQ(window->geometry().bottom() + 1, screen.height() - 100);
    EXPECT_EQ(window->width(), 340);
    EXPECT_EQ(w->level(), appkit::kModalPanelWindowLevel);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Showing a pop-up never makes it the active window.
    EXPECT_NE(QApplication::activeWindow(), window);
  }
}

TEST_F(PopupTest, ScreenshotsOfEveryPopup) {
  AllPopups p;
  p.show();
  auto& [recording, failure, dictation, translation, single, conversation] = p;
  failure.setRecordingFailTitle(HLChangeLanguage::localizedString("recording_dictation_TitleString"));
  dictation.setDataWithText("Meet me at the station at half past five, and bring the tickets.", true);
  translation.setDataWithVoiceText("Où se trouve la gare la plus proche ?", "Where is the nearest station?");
  single.setDataWithVoiceText("open the calendar", "");
  conversation.setDataWithVoiceText("what is the weather like tomorrow",
                                    "Tomorrow will be sunny with a light breeze, between 18 and 24 degrees.");
  advance(1s);  // the language button's colour animation has ended
  QApplication::processEvents();

  saveScreenshot(recording.window(), "popup_recording");
  saveScreenshot(failure.window(), "popup_failure");
  saveScreenshot(dictation.window(), "popup_dictation");
  saveScreenshot(translation.window(), "popup_translation");
  saveScreenshot(single.window(), "popup_assistant_single");
  saveScreenshot(conversation.window(), "popup_assistant");

  // The gradient runs from 0x56C1C1 at the left edge to 0x52A6FE at the right edge.
  const QImage shot = recording.window()->grab().toImage();
  // Four rows above the bottom edge and one column in from each side, so the two samples show the
  // gradient's two ends.
  const int y = shot.height() - 4;
  expectNear(shot.pixelColor(1, y), 0x56C1C1);
  expectNear(shot.pixelColor(shot.width() - 2, y), 0x52A6FE);
  // The white panel.
  const QWidget* panel = recording.bgWhiteView;
  const QPoint inPanel = panel->mapTo(recording.window(), QPoint(4, panel->height() / 2));
  expectNear(shot.pixelColor(inPanel), 0xFFFFFF);

  // The spoken text's bubble is filled with 0x2A99FF; the answer's is an outline over the table's
  // layer, black at half opacity over the window's gradient.
  const QImage bubbles = conversation.window()->grab().toImage();
  QWidget* right = conversation.viewForRow(0)->findChild<QWidget*>("bubbleView");
  QWidget* left = conversation.viewForRow(1)->findChild<QWidget*>("bubbleView");
  ASSERT_TRUE(right && left);
  expectNear(bubbles.pixelColor(right->mapTo(conversation.window(), QPoint(3, 3))), 0x2A99FF);
  const QPoint inAnswer = left->mapTo(conversation.window(), QPoint(12, 3));
  // t is the horizontal position as a fraction of the window width; x = 85 on a 340-wide window
  // gives 0.25.
  const double t = static_cast<double>(inAnswer.x()) / conversation.window()->width();
  const QColor from = colorWithRGB(0x56C1C1), to = colorWithRGB(0x52A6FE);
  const QColor layer = bubbles.pixelColor(inAnswer);
  // Expected: the gradient colour at t, halved by black at half opacity. At t = 0 the red channel
  // is 0x56 = 86, so about 43 is expected.
  EXPECT_NEAR(layer.red(), (from.red() * (1 - t) + to.red() * t) / 2, 3);
  EXPECT_NEAR(layer.green(), (from.green() * (1 - t) + to.green() * t) / 2, 3);
  EXPECT_NEAR(layer.blue(), (from.blue() * (1 - t) + to.blue() * t) / 2, 3);
  // The language button's face is 0xFB9761.
  const QImage translationShot = translation.window()->grab().toImage();
  // A point 20 right and 6 down inside the button, on its face and off its rounded corners.
  expectNear(translationShot.pixelColor(translation.languageSettingBtn->mapTo(translation.window(), QPoint(20, 6))),
             0xFB9761);
}

// ---- The fixed "添加" button ----------------------------------------------------------------------

TEST_F(PopupTest, PlainButtonPaintsItsFixedFaceWhateverItsTitle) {
  HLButton button;
  button.setText("<b>ignored</b>");
  button.resize(120, 40);
  const QImage withTitle = button.grab().toImage();
  button.setText("");
  const QImage withoutTitle = button.grab().toImage();
  EXPECT_EQ(withTitle, withoutTitle);  // the own title never shows
  expectNear(withTitle.pixelColor(4, 20), 0x149CE2);
  const QColor corner = withTitle.pixelColor(0, 0);  // rounded corners: the face is not there
  // Passes when the corner pixel is transparent or clearly differs from the face colour, meaning
  // the face is not painted there.
  EXPECT_TRUE(corner.alpha() < 255 || corner.blue() < 200 || corner.red() > 100) << corner.name().toStdString();
  // The white title sits in the middle.
  int white = 0;
  // Counts very light pixels in the central 40 × 30 area; more than 20 of them means a white title
  // has been drawn.
  for (int x = 40; x < 80; ++x)
    for (int y = 5; y < 35; ++y) white += withTitle.pixelColor(x, y).lightness() > 230;
  EXPECT_GT(white, 20);
}
