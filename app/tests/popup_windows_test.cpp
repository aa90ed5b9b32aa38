// The core's pop-up windows on offscreen Qt: placement, the failure window's delayed close,
// windows replaced by new ones, and texts held back shown whole to be copied with the pointer.
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include "HLChangeLanguage.h"
#include "HLCorePopupWindows.h"
#include "appkit/pasteboard.h"
#include "appkit/screen.h"
#include "test_support.h"
#include "user_click.h"

using namespace std::chrono_literals;

namespace {

std::string clipboard() {
  return appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString).value_or("");
}

// The left button pressed at `from` and released at `to` in the text view, as a mouse drags.
void drag(QPlainTextEdit* view, QPoint from, QPoint to) {
  QWidget* area = view->viewport();
  QMouseEvent down(QEvent::MouseButtonPress, from, area->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(area, &down);
  QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &move);
  QMouseEvent up(QEvent::MouseButtonRelease, to, area->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(area, &up);
}

// Where the text view shows the character at `position`.
QPoint at(QPlainTextEdit* view, int position) {
  QTextCursor cursor(view->document());
  cursor.setPosition(position);
  return view->cursorRect(cursor).center();
}

// Opens the text view's context menu at `where` with the right button and chooses the entry
// titled `title`; false when the menu does not open or has no such entry.
bool chooseFromContextMenu(QPlainTextEdit* view, QPoint where, const QString& title) {
  bool chosen = false;
  QTimer::singleShot(0, view, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) {
      if (action->text() == title && action->isEnabled()) {
        chosen = true;
        action->trigger();
      }
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, where, view->viewport()->mapToGlobal(where));
  QApplication::sendEvent(view->viewport(), &event);
  return chosen;
}

}  // namespace

TEST(PopupWindowsTest, FailureWindowsCloseFiveSecondsAfterTheyOpenedEachOnItsOwn) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  HLCorePopupWindows popups;
  popups.showAudioRecorderFailViewWithTitle("Dictation");
  popups.closeWithDelayTime(5, popups.coreRecordFailedWindowController());
  auto* first = popups.coreRecordFailedWindowController().get();
  ASSERT_TRUE(first && first->isVisible());
  clock.advance(3s);
  dispatch::drainMainQueue();
  // A second failure within the 5 seconds replaces the first; it has its own 5 seconds.
  popups.showAudioRecorderFailViewWithTitle("Voice translation");
  popups.closeWithDelayTime(5, popups.coreRecordFailedWindowController());
  auto* second = popups.coreRecordFailedWindowController().get();
  ASSERT_TRUE(second && second->isVisible());
  clock.advance(2s);
  dispatch::drainMainQueue();
  EXPECT_TRUE(second->isVisible()) << "the first window's close does not close the second";
  clock.advance(3s);
  dispatch::drainMainQueue();
  EXPECT_FALSE(second->isVisible());
}

// A text that was not pasted has a failure window of its own line; a session without text keeps
// the recognition failure's.
TEST(PopupWindowsTest, APasteFailureSaysWhatHappenedAndARecognitionFailureKeepsItsLine) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  HLCorePopupWindows popups;
  for (const char* key : {"recording_fail_notPasted_TitleString", "recording_fail_clipboard_TitleString"}) {
    SCOPED_TRACE(key);
    const std::string line = HLChangeLanguage::localizedString(key);
    ASSERT_FALSE(line.empty());
    popups.showPasteFailViewWithTitle("Dictation", line, 5);
    auto* failure = popups.coreRecordFailedWindowController().get();
    ASSERT_TRUE(failure && failure->isVisible());
    EXPECT_EQ(failure->recordingFailTitleTF->text().toStdString(), "Dictation");
    EXPECT_EQ(failure->recordingFailDetailTF->text().toStdString(), line);
    clock.advance(5s);
    dispatch::drainMainQueue();
    EXPECT_FALSE(failure->isVisible());
  }
  popups.showAudioRecorderFailViewWithTitle("Dictation");
  EXPECT_EQ(popups.coreRecordFailedWindowController()->recordingFailDetailTF->text().toStdString(),
            HLChangeLanguage::localizedString("recording_fail_TitleString"));
}

TEST(PopupWindowsTest, TheLogButtonShowsTheDictationFailureWindowAndLeavesItOpen) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  HLCorePopupWindows popups;
  EXPECT_FALSE(popups.logWindowController);
  popups.showAudioRecorderViewWithTitle("Dictation");
  popups.logBtnClick();
  EXPECT_FALSE(popups.coreRecordingWindowController());
  auto* failure = popups.coreRecordFailedWindowController().get();
  ASSERT_TRUE(failure && failure->isVisible());
  EXPECT_EQ(failure->recordingFailTitleTF->text().toStdString(),
            HLChangeLanguage::localizedString("recording_dictation_TitleString"));
  clock.advance(60s);
  dispatch::drainMainQueue();
  EXPECT_TRUE(failure->isVisible());
  EXPECT_FALSE(popups.logWindowController);
}

TEST(PopupWindowsTest, PopUpsOpenAtTheBottomRightAndReplacedOnesClose) {
  TempHome home;
  HLCorePopupWindows popups;
  popups.showAudioRecorderViewWithTitle("Dictation");
  ASSERT_TRUE(popups.coreRecordingWindowController());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect frame = appkit::fromQtRect(popups.coreRecordingWindowController()->window()->frameGeometry());
  EXPECT_EQ(frame.topLeft(), QPoint(screen.width() - 390, 100));

  popups.showVoiceAssistantWindowWithText("open notes");
  QPointer<QWidget> firstAssistant = popups.coreAssistantSingleWindowController()->window();
  popups.showVoiceAssistantWindowWithText("open mail");
  EXPECT_TRUE(!firstAssistant || !firstAssistant->isVisible()) << "a replaced assistant window is closed";
  EXPECT_TRUE(popups.coreAssistantSingleWindowController()->isVisible());

  // The dictation window comes on the main queue and takes the recording window's place.
  popups.showDictationWithText("", false);
  dispatch::drainMainQueue();
  EXPECT_FALSE(popups.coreDictationResultWindowController()) << "no window for an empty text";
  popups.showDictationWithText("hello", false);
  dispatch::drainMainQueue();
  ASSERT_TRUE(popups.coreDictationResultWindowController());
  EXPECT_FALSE(popups.coreRecordingWindowController());
  popups.closeAllAlter();
  EXPECT_FALSE(popups.coreDictationResultWindowController() || popups.coreAssistantSingleWindowController() ||
               popups.coreRecordFailedWindowController());
}

// Texts held back while the clipboard keeps the user's own copy: the failure window shows them
// whole, one a line, stays until the user closes it, and gets them out with the pointer alone
// (it never has the keyboard): the Copy button copies them all, the context menu's Copy what the
// mouse selected. Long texts wrap inside the window's width and scroll, and the window grows
// upwards from its place, within the screen.
TEST(PopupWindowsTest, HeldBackTextsAreShownWholeAndCopiedWithThePointerUntilClosed) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  std::string longText;
  while (longText.size() < 2000) longText += "The quarterly figures are ready for review, and the team meets at noon. ";
  const std::string chinese =
      "\u4eca\u5929\u4e0b\u5348\u4e09\u70b9\u5728\u7ad9\u53f0\u89c1\u9762\u5427\uff0c\u522b\u5fd8\u4e86"
      "\u5e26\u4f1e\u3002";
  const std::string address =
      "https://docs.example.org/projects/quarterly-planning-2024/budget/overview/second-quarter/final-version";
  const std::vector<std::string> texts = {"Alpha one.", chinese, address, longText};
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : "\n") + text;
  const std::string line = HLChangeLanguage::localizedString("recording_fail_heldBack_TitleString");

  HLCorePopupWindows popups;
  appkit::Pasteboard::general()->setString("the user's own", appkit::kPasteboardTypeString);
  popups.showPasteFailViewWithWholeTexts("Dictation", line, texts);
  auto failure = popups.heldBackTextsWindowController();
  ASSERT_TRUE(failure && failure->isVisible());
  QWidget* window = failure->window();
  QPlainTextEdit* view = failure->recordingFailTextsView;
  EXPECT_EQ(failure->recordingFailTitleTF->text().toStdString(), "Dictation");
  EXPECT_EQ(failure->recordingFailDetailTF->text().toStdString(), line);
  EXPECT_EQ(view->toPlainText().toStdString(), all);
  EXPECT_TRUE(view->isVisible() && failure->recordingFailCopyBtn->isVisible() &&
              failure->recordingFailCloseBtn->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);

  // As wide as every pop-up and in line with them, whole on the screen; the texts wrap (the
  // address too) and scroll.
  const QRect frame = appkit::fromQtRect(window->frameGeometry());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(frame.width(), 340);
  EXPECT_EQ(frame.x(), screen.width() - 390);
  EXPECT_TRUE(screen.contains(window->frameGeometry())) << frame.height();
  EXPECT_LE(view->height(), HLCoreRecordFailedWindowController::kTextsMaximumHeight);
  EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_LE(view->document()->idealWidth(), view->viewport()->width());

  // Nothing closes it while the user reads, and it writes nothing by itself.
  clock.advance(10min);
  dispatch::drainMainQueue();
  EXPECT_TRUE(failure->isVisible());
  EXPECT_EQ(clipboard(), "the user's own");

  // Copy: every text, one a line.
  userClick(failure->recordingFailCopyBtn);
  EXPECT_EQ(clipboard(), all);

  // Selected with the mouse from the middle of the first text into the second, copied from the
  // context menu: that part, the line between them as it was.
  const int second = static_cast<int>(QString::fromStdString(texts[0]).size()) + 1;
  drag(view, at(view, 6), at(view, second + 2));
  EXPECT_TRUE(chooseFromContextMenu(
      view, at(view, second), QString::fromStdString(HLChangeLanguage::localizedString("recording_copy_TitleString"))));
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), "one.\n\u4eca\u5929");
  // Nothing selected: the context menu's Copy takes them all.
  appkit::Pasteboard::general()->setString("the user's own", appkit::kPasteboardTypeString);
  drag(view, at(view, 3), at(view, 3));
  EXPECT_TRUE(chooseFromContextMenu(
      view, at(view, 3), QString::fromStdString(HLChangeLanguage::localizedString("recording_copy_TitleString"))));
  dispatch::drainMainQueue();
  EXPECT_EQ(clipboard(), all);

  userClick(failure->recordingFailCloseBtn);
  EXPECT_FALSE(failure->isVisible());
  EXPECT_TRUE(popups.heldBackTexts().empty());
}

// The held-back texts are nowhere else: their window is not one of the session's. The next press
// (closeAllAlter, then the recording window) and later failure windows leave it open and do not
// cover it; it closes by its Close button, by closeHeldBackTextsWindow, or when new texts replace
// it.
TEST(PopupWindowsTest, HeldBackTextsOutliveTheNextPressAndLaterFailuresUncovered) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  const std::string line = HLChangeLanguage::localizedString("recording_fail_heldBack_TitleString");
  const std::vector<std::string> texts = {"Alpha one.", "Bravo two."};
  const QRect free = appkit::Screen::main().visibleFrame;
  const auto frameOf = [](appkit::WindowController& c) { return appkit::fromQtRect(c.window()->frameGeometry()); };
  // One short text and, taller than the room above the session pop-ups, many.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "The quarterly figures are ready for review. ";
  for (const std::vector<std::string>& shown : {texts, std::vector<std::string>{many, many}}) {
    SCOPED_TRACE(shown.front().size());
    HLCorePopupWindows popups;
    popups.showPasteFailViewWithWholeTexts("Dictation", line, shown);
    auto held = popups.heldBackTextsWindowController();
    ASSERT_TRUE(held && held->isVisible());
    EXPECT_EQ(popups.heldBackTexts(), shown);

    popups.closeAllAlter();
    popups.showAudioRecorderViewWithTitle("Dictation");
    ASSERT_TRUE(held->isVisible()) << "the next press closed the held-back texts";
    const QRect recording = frameOf(*popups.coreRecordingWindowController());
    const QRect heldFrame = frameOf(*held);
    EXPECT_FALSE(heldFrame.intersects(recording)) << heldFrame.y() << " " << recording.y() << "+" << recording.height();
    EXPECT_TRUE(free.contains(heldFrame)) << heldFrame.y() << "+" << heldFrame.height();
    EXPECT_EQ(heldFrame.x(), recording.x());

    popups.showPasteFailViewWithTitle("Dictation",
                                      HLChangeLanguage::localizedString("recording_fail_notPasted_TitleString"), 5,
                                      std::string("Charlie three."));
    ASSERT_TRUE(popups.coreRecordFailedWindowController());
    EXPECT_NE(popups.coreRecordFailedWindowController(), held);
    EXPECT_FALSE(frameOf(*popups.coreRecordFailedWindowController()).intersects(frameOf(*held)));
    clock.advance(10min);
    dispatch::drainMainQueue();
    popups.showAudioRecorderFailViewWithTitle("Voice translation");
    popups.closeRecordingFailWindow();
    popups.closeAllAlter();
    EXPECT_TRUE(held->isVisible()) << "a later failure window closed the held-back texts";
    EXPECT_EQ(popups.heldBackTexts(), shown);
    EXPECT_EQ(held->recordingFailTextsView->toPlainText().toStdString(), shown[0] + "\n" + shown[1]);
  }

  HLCorePopupWindows popups;
  // Replaced by a new call: the caller keeps the texts shown and adds the new one.
  popups.showPasteFailViewWithWholeTexts("Dictation", line, {texts[0]});
  auto first = popups.heldBackTextsWindowController();
  std::vector<std::string> kept = popups.heldBackTexts();
  kept.push_back(texts[1]);
  popups.showPasteFailViewWithWholeTexts("Dictation", line, kept);
  auto second = popups.heldBackTextsWindowController();
  EXPECT_FALSE(first->isVisible());
  ASSERT_TRUE(second->isVisible());
  EXPECT_EQ(popups.heldBackTexts(), texts);
  // Read after all.
  popups.closeHeldBackTextsWindow();
  EXPECT_FALSE(second->isVisible());
  EXPECT_TRUE(popups.heldBackTexts().empty());
  EXPECT_FALSE(popups.heldBackTextsWindowController());
  // The Close button.
  popups.showPasteFailViewWithWholeTexts("Dictation", line, texts);
  auto third = popups.heldBackTextsWindowController();
  userClick(third->recordingFailCloseBtn);
  EXPECT_FALSE(third->isVisible());
  EXPECT_TRUE(popups.heldBackTexts().empty());
}

// The other failure windows keep their one line and their size: no texts, no buttons.
TEST(PopupWindowsTest, AFailureWithoutWholeTextsShowsNoTextView) {
  TempHome home;
  dispatch::ScopedManualClock clock;
  HLCorePopupWindows popups;
  popups.showPasteFailViewWithTitle("Dictation",
                                    HLChangeLanguage::localizedString("recording_fail_notPasted_TitleString"), 5,
                                    std::vector<std::string>{"Alpha one.", "Bravo two."});
  auto failure = popups.coreRecordFailedWindowController();
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->recordingFailTextsPanel->isVisible());
  EXPECT_EQ(failure->window()->size(), QSize(340, 110));
  popups.showPasteFailViewWithWholeTexts("Dictation", "", {});
  EXPECT_FALSE(popups.heldBackTextsWindowController()->recordingFailTextsPanel->isVisible());
}
