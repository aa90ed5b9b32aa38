// The core's pop-up windows on offscreen Qt: placement, the failure window's delayed close, and
// windows replaced by new ones.
#include <QGuiApplication>
#include <QScreen>

#include "HLChangeLanguage.h"
#include "HLCorePopupWindows.h"
#include "appkit/screen.h"
#include "test_support.h"

using namespace std::chrono_literals;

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
