// The main window's pieces: the state button, the header, the title bar and the two title-bar
// popovers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <vector>
#include <optional>

#include "HLChangeLanguage.h"
#include "HLCustomButton.h"
#include "HLKeyboardFocus.h"
#include "HLLanguageSettingsViewController.h"
#include "HLMainCustomButton.h"
#include "HLMainHeaderCustomView.h"
#include "HLTitleColorSettingViewController.h"
#include "HLTitleView.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "appkit/workspace.h"
#include "dispatch/dispatch.h"
#include "foundation/file_manager.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "testing/TemporarySettings.h"
#include "user_click.h"
#include "testsupport/scoped_observer.h"

namespace {

appkit::Application* gApp = nullptr;

// Registered during static initialisation, so the offscreen application exists before any test in
// this binary runs.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_mainwindow_tests", NORVO_RESOURCE_DIR));

class MainWindowPiecesTest : public ::testing::Test {
 protected:
  // Fresh temporary settings for each test, so stored language, background and other values do not
  // carry over between tests.
  void SetUp() override { settings_.emplace(); }
  void TearDown() override {
    // Queued actions run while the settings still exist; only then are the settings dropped.
    dispatch::drainMainQueue();
    settings_.reset();
  }
  std::optional<TemporarySettings> settings_;
};

void press(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF at(2, 2);
  // Sent straight to the widget at local point (2, 2), with the pressed button also counted as
  // held.
  QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void release(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF at(2, 2);
  // The release carries no held buttons, as after a real release.
  QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
// A click as the user makes it: the pointer comes in, presses and releases; the action follows on
// the main queue.
void click(QWidget* w) {
  enter(w);
  press(w);
  release(w);
  leave(w);
  // The state button sends its action on the next turn of the main queue, so the queue is drained
  // before the caller checks anything.
  dispatch::drainMainQueue();
}

QPixmap pixmap(QColor color) {
  // A 4 by 4 solid image; distinct colours make images that sameImage tells apart.
  QPixmap p(4, 4);
  p.fill(color);
  return p;
}

// Compares pixels, not pixmap identity. A null first image never counts as the same, so a missing
// image fails the check.
bool sameImage(const QPixmap& a, const QPixmap& b) { return !a.isNull() && a.toImage() == b.toImage(); }

// A presenter that only records what it is asked.
class RecordingPresenter : public HLPopoverPresenter {
 public:
  // Drops the controller it is handed, so nothing is shown; the tests only look at the dismissals.
  void presentViewController(std::unique_ptr<HLPopoverViewController>, const QRect&, QWidget*, appkit::RectEdge,
                             appkit::PopoverBehavior) override {}
  // Keeps the raw pointer only, for comparison with the controller the test owns.
  void dismissViewController(HLPopoverViewController* controller) override { dismissed.push_back(controller); }
  std::vector<HLPopoverViewController*> dismissed;
};

}  // namespace

// ---- State button -------------------------------------------------------------------------------

TEST_F(MainWindowPiecesTest, StateButtonClickTogglesAndSendsItsActionOnTheNextTurn) {
  HLMainCustomButton button;
  int sent = 0;
  button.setAction([&](HLMainCustomButton* sender) {
    EXPECT_EQ(sender, &button);
    ++sent;
  });
  enter(&button);
  // Entering alone moves the button into its hover state.
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::hoverState);
  press(&button);
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::highlight);
  // While the primary button is held, mouseUp reports false.
  EXPECT_FALSE(button.mouseUp());
  release(&button);
  EXPECT_TRUE(button.selected());
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::selectedState);
  EXPECT_EQ(sent, 0);  // not yet: on the next turn of the main queue
  dispatch::drainMainQueue();
  EXPECT_EQ(sent, 1);

  // A second click turns the toggle off, and is sent too.
  press(&button);
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::selectedState);  // a selected button does not highlight
  release(&button);
  dispatch::drainMainQueue();
  EXPECT_FALSE(button.selected());
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::normal);
  EXPECT_EQ(sent, 2);

  // Only the primary button presses and clicks.
  enter(&button);
  for (Qt::MouseButton other : {Qt::RightButton, Qt::MiddleButton}) {
    // Each press with another button leaves the state at hover and the count at 2.
    press(&button, other);
    EXPECT_EQ(button.buttonState(), HLMainCustomButton::hoverState);
    release(&button, other);
    dispatch::drainMainQueue();
    EXPECT_FALSE(button.selected());
    EXPECT_EQ(sent, 2);
  }

  // A release after the pointer left is no click.
  press(&button);
  // Leaving between press and release drops the state to normal, not hover, and sends nothing.
  leave(&button);
  release(&button);
  dispatch::drainMainQueue();
  EXPECT_FALSE(button.selected());
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::normal);
  EXPECT_EQ(sent, 2);

  // A button that does not toggle goes back to normal and sends its action.
  button.setCanSelected(false);
  click(&button);
  EXPECT_FALSE(button.selected());
  EXPECT_EQ(button.buttonState(), HLMainCustomButton::normal);
  EXPECT_EQ(sent, 3);

  // A disabled button neither changes nor sends.
  button.setEnabled(false);
  click(&button);
  EXPECT_EQ(sent, 3);
}

TEST_F(MainWindowPiecesTest, StateButtonLooks) {
  // Title colours: clear when made in code, black in the normal state from an interface file.
  HLMainCustomButton inCode;
  EXPECT_EQ(inCode.normalColor().alpha(), 0);
  EXPECT_EQ(inCode.selectedColor().alpha(), 0);
  HLMainCustomButton fromFile(nullptr, HLMainCustomButton::Origin::interfaceFile);
  EXPECT_EQ(fromFile.normalColor(), QColor::fromRgbF(0, 0, 0));
  // A button from an interface file also gets border widths of 2 when selected and 1 otherwise.
  EXPECT_EQ(fromFile.borderSelectedWidth(), 2.0);
  EXPECT_EQ(fromFile.borderNormalWidth(), 1.0);

  HLMainCustomButton button;
  button.setNormalColor(Qt::gray);
  button.setSelectedColor(Qt::blue);
  button.setTitle("Tab");
  // Setting a title colours it with the normal colour at once.
  EXPECT_EQ(button.fontColor(), QColor(Qt::gray));

  // Images: a per-state image shows once the look is applied; a state without one keeps the
  // image shown before.
  const QPixmap normal = pixmap(Qt::red), selected = pixmap(Qt::green);
  button.setNormalImage(normal);
  EXPECT_TRUE(button.image().isNull());
  button.updateButtonApperaceWithState(HLMainCustomButton::normal);
  EXPECT_TRUE(sameImage(button.image(), normal));
  button.setButtonState(HLMainCustomButton::highlight);
  // Highlight has no image of its own here, so the normal image stays.
  EXPECT_TRUE(sameImage(button.image(), normal));
  button.setSelectedImage(selected);
  button.setButtonState(HLMainCustomButton::selectedState);
  EXPECT_TRUE(button.selected());
  EXPECT_TRUE(sameImage(button.image(), selected));
  EXPECT_EQ(button.fontColor(), QColor(Qt::blue));

  // A new title takes the normal colour even while selected.
  button.setTitle("Other");
  EXPECT_EQ(button.fontColor(), QColor(Qt::gray));

  // Corners and borders only with a border.
  button.setCornerSelectedRadius(8);
  button.setBorderSelectedColor(Qt::white);
  button.updateButtonApperaceWithState(HLMainCustomButton::selectedState);
  // With no border, the corner radius and border width stay 0, even after the selected look is
  // applied.
  EXPECT_EQ(button.layerCornerRadius(), 0);
  EXPECT_EQ(button.layerBorderWidth(), 0);
  // Turning the border on applies the selected look at once: radius 8, the white colour, and width
  // 2, a width this code-made button has without being given one.
  button.setHasBorder(true);
  EXPECT_EQ(button.layerCornerRadius(), 8);
  EXPECT_EQ(button.layerBorderWidth(), 2.0);
  EXPECT_EQ(button.layerBorderColor(), QColor(Qt::white));
}

TEST_F(MainWindowPiecesTest, StateButtonLookNamesReachTheirOwnState) {
  using B = HLMainCustomButton;
  // One row per state holds pointers to that state's six setters and six getters, so every pair is
  // checked the same way.
  struct Row {
    B::State state;
    void (B::*setRadius)(double);
    double (B::*radius)() const;
    void (B::*setWidth)(double);
    double (B::*width)() const;
    void (B::*setBorder)(const QColor&);
    const QColor& (B::*border)() const;
    void (B::*setTitle)(const QColor&);
    const QColor& (B::*title)() const;
    void (B::*setBackground)(const QColor&);
    const QColor& (B::*background)() const;
    void (B::*setImage)(const QPixmap&);
    const QPixmap& (B::*image)() const;
  };
  const Row rows[] = {
      {B::normal, &B::setCornerNormalRadius, &B::cornerNormalRadius, &B::setBorderNormalWidth, &B::borderNormalWidth,
       &B::setBorderNormalColor, &B::borderNormalColor, &B::setNormalColor, &B::normalColor,
       &B::setBackgroundNormalColor, &B::backgroundNormalColor, &B::setNormalImage, &B::normalImage},
      {B::hoverState, &B::setCornerHoverRadius, &B::cornerHoverRadius, &B::setBorderHoverWidth, &B::borderHoverWidth,
       &B::setBorderHoverColor, &B::borderHoverColor, &B::setHoverColor, &B::hoverColor, &B::setBackgroundHoverColor,
       &B::backgroundHoverColor, &B::setHoverImage, &B::hoverImage},
      {B::highlight, &B::setCornerHighlightRadius, &B::cornerHighlightRadius, &B::setBorderHighlightWidth,
       &B::borderHighlightWidth, &B::setBorderHighlightColor, &B::borderHighlightColor, &B::setHighlightColor,
       &B::highlightColor, &B::setBackgroundHighlightColor, &B::backgroundHighlightColor, &B::setHighlightImage,
       &B::highlightImage},
      {B::selectedState, &B::setCornerSelectedRadius, &B::cornerSelectedRadius, &B::setBorderSelectedWidth,
       &B::borderSelectedWidth, &B::setBorderSelectedColor, &B::borderSelectedColor, &B::setSelectedColor,
       &B::selectedColor, &B::setBackgroundSelectedColor, &B::backgroundSelectedColor, &B::setSelectedImage,
       &B::selectedImage},
  };
  // Every state gets values of its own; then each name and each look must show its state's.
  B button;
  std::vector<QPixmap> images;
  // State n (1 to 4) gets radius n, width 10 + n, and colours and an image built from n. A name
  // wired to the wrong state would show another state's number.
  for (int n = 1; const Row& r : rows) {
    (button.*r.setRadius)(n);
    (button.*r.setWidth)(10 + n);
    (button.*r.setBorder)(QColor(n, 0, 0));
    (button.*r.setTitle)(QColor(0, n, 0));
    (button.*r.setBackground)(QColor(0, 0, n));
    images.push_back(pixmap(QColor(n, n, n)));
    (button.*r.setImage)(images.back());
    ++n;
  }
  for (int n = 1; const Row& r : rows) {
    SCOPED_TRACE(r.state);
    // look(state) and the named getters must both give the state's own values.
    const B::Look& look = button.look(r.state);
    EXPECT_EQ(look.cornerRadius, n);
    EXPECT_EQ((button.*r.radius)(), n);
    EXPECT_EQ(look.borderWidth, 10 + n);
    EXPECT_EQ((button.*r.width)(), 10 + n);
    EXPECT_EQ(look.borderColor, QColor(n, 0, 0));
    EXPECT_EQ((button.*r.border)(), QColor(n, 0, 0));
    EXPECT_EQ(look.titleColor, QColor(0, n, 0));
    EXPECT_EQ((button.*r.title)(), QColor(0, n, 0));
    EXPECT_EQ(look.backgroundColor, QColor(0, 0, n));
    EXPECT_EQ((button.*r.background)(), QColor(0, 0, n));
    EXPECT_TRUE(sameImage(look.image, images[static_cast<std::size_t>(n - 1)]));
    EXPECT_TRUE(sameImage((button.*r.image)(), images[static_cast<std::size_t>(n - 1)]));
    ++n;
  }
}

TEST_F(MainWindowPiecesTest, CustomButtonsClickOncePerKeyPressAndMarkTheFocus) {
  QWidget window;
  window.resize(200, 100);
  auto* stateButton = new HLMainCustomButton(&window);
  auto* layerButton = new HLCustomButton(&window);
  auto* other = new QPushButton(&window);
  int clicks = 0;
  stateButton->setAction([&](HLMainCustomButton*) { ++clicks; });
  layerButton->setActionHandler([&](QWidget*) { ++clicks; });
  window.show();
  window.activateWindow();
  // Keyboard focus, and so the key handling below, needs an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  for (QWidget* button : {static_cast<QWidget*>(stateButton), static_cast<QWidget*>(layerButton)}) {
    SCOPED_TRACE(button->metaObject()->className());
    button->setGeometry(10, 10, 80, 30);
    // Both button kinds take focus only by tab.
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    // A focused button draws the ring colour at the centre of its top edge.
    EXPECT_EQ(focused.pixelColor(focused.width() / 2, 0).rgb(), keyboard_focus::ringColor().rgb());

    struct Key {
      QEvent::Type type;
      int key;
      bool autoRepeat;
      int clicksAfter;
    };
    // clicksAfter is the running total. Space clicks once on press, while its auto-repeat and its
    // release add nothing. Return and Enter click on press, and other keys do nothing.
    const Key keys[] = {
        {QEvent::KeyPress, Qt::Key_Space, false, 1},    {QEvent::KeyPress, Qt::Key_Space, true, 1},
        {QEvent::KeyRelease, Qt::Key_Space, false, 1},  {QEvent::KeyPress, Qt::Key_Return, false, 2},
        {QEvent::KeyRelease, Qt::Key_Return, false, 2}, {QEvent::KeyPress, Qt::Key_Enter, false, 3},
        {QEvent::KeyPress, Qt::Key_A, false, 3},
    };
    clicks = 0;
    for (const Key& k : keys) {
      QKeyEvent event(k.type, k.key, Qt::NoModifier, QString(), k.autoRepeat);
      QApplication::sendEvent(button, &event);
      // Clicks may be queued, so the queue is drained before each count.
      dispatch::drainMainQueue();
      EXPECT_EQ(clicks, k.clicksAfter) << k.key << (k.type == QEvent::KeyPress ? " pressed" : " released");
    }
    button->setEnabled(false);
    QKeyEvent disabled(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(button, &disabled);
    dispatch::drainMainQueue();
    // A disabled button ignores the key, and the count stays 3.
    EXPECT_EQ(clicks, 3);
    button->setEnabled(true);

    other->setFocus(Qt::TabFocusReason);
    const QImage unfocused = button->grab().toImage();
    // Once focus moves to the other button, the ring is gone.
    EXPECT_NE(unfocused.pixelColor(unfocused.width() / 2, 0).rgb(), keyboard_focus::ringColor().rgb());
  }
}

// ---- Header and title bar -----------------------------------------------------------------------

TEST_F(MainWindowPiecesTest, HeaderTabsReportTheirModuleTypes) {
  HLMainHeaderCustomView header;
  header.appBtnClick();  // no callback: nothing happens
  std::vector<long> types;
  header.setModuleTypeBlock([&](long type) { types.push_back(type); });
  header.appBtnClick();
  header.languageBtnClick();
  header.actionBtnClick();
  header.otherBtnClick();
  // The four tabs report 101 to 104 in the order they were clicked.
  EXPECT_EQ(types, (std::vector<long>{101, 102, 103, 104}));
  header.resize(200, 64);
  // Resized to 200 by 64, the header paints white at (100, 30).
  EXPECT_EQ(header.grab().toImage().pixelColor(100, 30), QColor(Qt::white));
}

TEST_F(MainWindowPiecesTest, TitleBarFillsWithTheStretchedTitleImage) {
  const QImage source = appkit::imageNamed("title_bg_icon").toImage();
  // At least 325 wide, the 300 and 25 points the pattern keeps on either side of the 500-point
  // middle.
  ASSERT_GE(source.width(), 325);
  const QImage pattern = HLTitleView::patternImageForWidth(500);
  EXPECT_EQ(pattern.width(), 825);  // 300 + 500 + 25
  EXPECT_EQ(pattern.height(), source.height());

  HLTitleView title;
  title.resize(500, source.height());
  const QImage drawn = title.grab().toImage();
  // The left cap is the source's own; further right the squeezed middle shows.
  for (QPoint at : {QPoint(10, 10), QPoint(299, 30), QPoint(420, 5)}) {
    // Points inside the first 300 and further right must match the stretched pattern.
    EXPECT_EQ(drawn.pixelColor(at), pattern.pixelColor(at)) << at.x() << "," << at.y();
  }
  EXPECT_EQ(drawn.pixelColor(10, 10), source.pixelColor(10, 10));
}

// ---- Interface-language popover -----------------------------------------------------------------

TEST_F(MainWindowPiecesTest, LanguagePopoverMarksTheCurrentLanguage) {
  struct Case {
    const char* stored;
    std::optional<int> marked;
    const char* englishRowName;
  };
  // id-ID marks row 4 and ja row 3. vi is not among the five rows, so nothing is marked. Row 2's
  // name is English written in the stored language.
  for (const Case& c :
       {Case{"id-ID", 4, "Bahasa Inggris"}, Case{"ja", 3, "英語"}, Case{"vi", std::nullopt, "English"}}) {
    SCOPED_TRACE(c.stored);
    HLChangeLanguage::setUserLanguage(c.stored);
    HLLanguageSettingsViewController controller;
    controller.view();
    ASSERT_EQ(controller.numberOfRowsInTableView(), 5);
    for (int row = 0; row < 5; ++row) {
      // When marked is empty, c.marked == row is false for every row.
      EXPECT_EQ(controller.rowViewForRow(row)->isSel(), c.marked == row) << row;
      EXPECT_EQ(controller.heightOfRow(row), 30);
    }
    EXPECT_EQ(controller.cellForRow(2)->nameTF->text().toStdString(), c.englishRowName);
  }
}

TEST_F(MainWindowPiecesTest, ChoosingALanguageSwitchesCallsBackAnnouncesAndCloses) {
  int announced = 0;
  // Counts language-change notifications for as long as the observer lives, which is the whole
  // test.
  testsupport::ScopedObserver observer(std::string(settings::kChangeLanguageNotification),
                                       [&](const ns::Notification&) { ++announced; });
  RecordingPresenter presenter;
  HLLanguageSettingsViewController controller;
  controller.setPresentingViewController(&presenter);
  std::vector<std::string> codes;
  controller.setTitleLanguageSettingBlock([&](const std::string& code) { codes.push_back(code); });
  QWidget* table = controller.view();
  table->show();
  // A click on the row of English.
  QTableWidget* list = controller.languageTableView;
  // A real click at the centre of row 2 in the viewport, so the table's own selection path runs.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
  EXPECT_EQ(HLChangeLanguage::userLanguage(), "en");
  EXPECT_EQ(HLChangeLanguage::localizedString("foundation_app_language_en"), "English");
  EXPECT_EQ(codes, (std::vector<std::string>{"en"}));
  EXPECT_EQ(announced, 1);
  // The controller asks its presenter to dismiss itself.
  EXPECT_EQ(presenter.dismissed, (std::vector<HLPopoverViewController*>{&controller}));
  // The current language again: callback and notification all the same.
  controller.shouldSelectRow(2);
  EXPECT_EQ(codes.size(), 2u);
  EXPECT_EQ(announced, 2);
  // A row outside the list only closes.
  controller.shouldSelectRow(7);
  EXPECT_EQ(codes.size(), 2u);
  EXPECT_EQ(announced, 2);
  // Every selection dismisses, whether in range or not, three in all.
  EXPECT_EQ(presenter.dismissed.size(), 3u);
}

TEST_F(MainWindowPiecesTest, ResetOfTheLanguageChoicesWritesTheFirstUseValuesInTheInterfaceLanguage) {
  auto& d = ns::UserDefaults::standardUserDefaults();
  struct Case {
    const char* language;
    const char* dictation;
    const char* target;
    const char* wordSource;
  } cases[] = {
      {"en", "Mandarin(China)", "English", "Chinese(Simplified)"},
      {"zh-Hans", "普通话(中国)", "英语", "中文简体(中国)"},
      {"ja", "中国語の簡体", "英語(アメリカ)", "中国語の簡体"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    HLChangeLanguage::setUserLanguage(c.language);
    for (const char* key : {settings::kDictationValue, settings::kTranslationTargetValue,
                            settings::kWordOriginalTranslationValue, settings::kWordTargetTranslationValue}) {
      // Stores another value in every code key first, so the reset has to overwrite each one.
      d.setString("64", key);
    }
    // Writes the shown names in the interface language and the codes, which are the same in every
    // language.
    HLLanguageSettingsViewController::changeBaseData();
    // An absent key reads as "(none)", so a missing write fails with a readable value.
    auto text = [&](const char* key) { return d.stringForKey(key) ? d.stringForKey(key)->utf8() : "(none)"; };
    EXPECT_EQ(text(settings::kDictationString), c.dictation);
    EXPECT_EQ(text(settings::kDictationValue), "zh_cn");
    EXPECT_EQ(text(settings::kTranslationTargetString), c.target);
    EXPECT_EQ(text(settings::kTranslationTargetValue), "3");
    EXPECT_EQ(text(settings::kWordOriginalTranslationString), c.wordSource);
    EXPECT_EQ(text(settings::kWordOriginalTranslationValue), "0");
    EXPECT_EQ(text(settings::kWordTargetTranslationString), c.target);
    EXPECT_EQ(text(settings::kWordTargetTranslationValue), "3");
  }
}

// ---- Background popover -------------------------------------------------------------------------

TEST_F(MainWindowPiecesTest, BackgroundPopoverReportsAndStoresTheChosenImage) {
  auto& defaults = ns::UserDefaults::standardUserDefaults();
  RecordingPresenter presenter;
  {
    HLTitleColorSettingViewController controller;
    controller.setPresentingViewController(&presenter);
    std::vector<std::string> names;
    controller.setTitleColorSettingBlock([&](const std::string& name) { names.push_back(name); });
    QWidget* v = controller.view();
    v->show();
    // Buttons are found by object name; button 3 shows the bgImage-3 image.
    auto* third = v->findChild<HLMainCustomButton*>("bgButton3");
    ASSERT_TRUE(third);
    EXPECT_TRUE(sameImage(third->image(), appkit::imageNamed("bgImage-3")));
    // A click through the user path is reported, stored under kColorSettingBg and dismissed.
    click(third);
    EXPECT_EQ(names, (std::vector<std::string>{"bgImage-3"}));
    EXPECT_EQ(defaults.stringForKey(settings::kColorSettingBg)->utf8(), "bgImage-3");
    EXPECT_EQ(presenter.dismissed.size(), 1u);
  }
  {
    // Without a callback nothing is stored; the popover closes all the same.
    HLTitleColorSettingViewController controller;
    controller.setPresentingViewController(&presenter);
    QWidget* v = controller.view();
    v->show();
    click(v->findChild<HLMainCustomButton*>("bgButton5"));
    // The store still holds bgImage-3 from the first block.
    EXPECT_EQ(defaults.stringForKey(settings::kColorSettingBg)->utf8(), "bgImage-3");
    EXPECT_EQ(presenter.dismissed.size(), 2u);
  }
}

// ---- Members no path leans on, one table ----------------------------------------------------------

TEST_F(MainWindowPiecesTest, EachMemberExistsAndDoesWhatItIsFor) {
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  // Each row pairs a member's name with its check; the trace below names the row when a check
  // fails.
  const Row rows[] = {
      {"hoverImage, highlightImage: read back as stored, shown when their state's look is applied",
       [] {
         HLMainCustomButton button;
         EXPECT_TRUE(button.hoverImage().isNull());
         EXPECT_TRUE(button.highlightImage().isNull());
         const QPixmap hover = pixmap(Qt::yellow), highlight = pixmap(Qt::cyan);
         button.setHoverImage(hover);
         button.setHighlightImage(highlight);
         EXPECT_TRUE(sameImage(button.hoverImage(), hover));
         EXPECT_TRUE(sameImage(button.highlightImage(), highlight));
         EXPECT_TRUE(button.image().isNull());  // a plain store: nothing is redrawn
         enter(&button);
         // Entering applies the hover look, so the hover image shows; pressing then shows the
         // highlight image.
         EXPECT_TRUE(sameImage(button.image(), button.hoverImage()));
         press(&button);
         EXPECT_TRUE(sameImage(button.image(), button.highlightImage()));
       }},
      {"action: the state button's action reads back as the one a click sends",
       [] {
         HLMainCustomButton button;
         EXPECT_FALSE(button.action());
         std::vector<HLMainCustomButton*> sent;
         button.setAction([&](HLMainCustomButton* sender) { sent.push_back(sender); });
         ASSERT_TRUE(button.action());
         // Calling the action read back and then clicking both reach the same block, with the
         // button as sender.
         button.action()(&button);
         click(&button);
         EXPECT_EQ(sent, (std::vector<HLMainCustomButton*>{&button, &button}));
       }},
      {"titleLanguageSettingBlock: the block the opener set, called with the chosen code",
       [] {
         RecordingPresenter presenter;
         HLLanguageSettingsViewController controller;
         controller.setPresentingViewController(&presenter);
         EXPECT_FALSE(controller.titleLanguageSettingBlock());
         std::vector<std::string> codes;
         controller.setTitleLanguageSettingBlock([&](const std::string& code) { codes.push_back(code); });
         ASSERT_TRUE(controller.titleLanguageSettingBlock());
         // The block read back is the one that was set: a direct call and choosing row 3 both give
         // "ja".
         controller.titleLanguageSettingBlock()("ja");
         controller.view();
         controller.shouldSelectRow(3);
         EXPECT_EQ(codes, (std::vector<std::string>{"ja", "ja"}));
       }},
      {"titleColorSettingBlock: the block the opener set, called with the chosen image's name",
       [] {
         RecordingPresenter presenter;
         HLTitleColorSettingViewController controller;
         controller.setPresentingViewController(&presenter);
         EXPECT_FALSE(controller.titleColorSettingBlock());
         std::vector<std::string> names;
         controller.setTitleColorSettingBlock([&](const std::string& name) { names.push_back(name); });
         ASSERT_TRUE(controller.titleColorSettingBlock());
         // A direct call and a click on button 4 both reach the block set above.
         controller.titleColorSettingBlock()("bgImage-2");
         QWidget* v = controller.view();
         v->show();
         click(v->findChild<HLMainCustomButton*>("bgButton4"));
         EXPECT_EQ(names, (std::vector<std::string>{"bgImage-2", "bgImage-4"}));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    row.check();
    // Drains after each row, so actions queued by one check do not run inside the next.
    dispatch::drainMainQueue();
  }
}
