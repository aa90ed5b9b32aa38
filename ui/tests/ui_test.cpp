/*
 * Exercises the interface layer in an offscreen application. It covers colour parsing and image
 * stretching as plain functions, the custom view buttons' looks, shapes, painting and mouse
 * handling driven by synthetic events, and the message window's close timer under a manual clock.
 * It also covers the status-bar list's rows, language switching, windows, quit path and popover.
 * Tests that touch settings derive from UiTest, so each gets fresh temporary settings for its
 * body. Timed and queued work moves only when a test advances the clock or drains the main queue,
 * so those calls mark where deferred effects become visible.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <optional>

#include "HLAppAdaptWindowController.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLCommonExecutor.h"
#include "HLCoreCustomButton.h"
#include "HLFoundationListViewController.h"
#include "HLWorldTranslationButton.h"
#include "SettingsKeys.h"
#include "appkit/application.h"
#include "appkit/popover.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"
#include "offscreen_environment.h"
#include "standin.h"
#include "testing/TemporarySettings.h"
#include "testsupport/scoped_observer.h"

namespace {

// The offscreen environment is handed this pointer; the quit test dereferences it, so by the time
// tests run it must point at the running application.
appkit::Application* gApp = nullptr;

// Registered during static initialisation, before main, so gtest sets the environment up ahead of
// every test; gtest takes ownership of the environment object.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<appkit::Application>(gApp, "ui_tests", NORVO_RESOURCE_DIR));

// Settings in a temporary folder, and the interface language loaded from the built resources.
class UiTest : public ::testing::Test {
 protected:
  // Each test gets a newly constructed settings object; the optional lets it be built here rather
  // than together with the fixture.
  void SetUp() override { settings_.emplace(); }
  // Destroying it here, before the next SetUp, keeps settings written by one test out of the next.
  void TearDown() override { settings_.reset(); }
  std::optional<TemporarySettings> settings_;
};

// Checks channel by channel so a failure names the channel; the alpha tolerance is one step of
// QColor's 16-bit channel storage, so a requested 0.5 survives rounding to 16 bits.
void expectColor(const QColor& c, int r, int g, int b, double alpha) {
  EXPECT_EQ(c.red(), r);
  EXPECT_EQ(c.green(), g);
  EXPECT_EQ(c.blue(), b);
  EXPECT_NEAR(c.alphaF(), alpha, 1.0 / 65535);
}

// sendEvent delivers synchronously, skipping the event queue, so the widget has reacted by the
// time this returns; the global position comes from the widget's own mapping.
void press(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void release(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  // After a release no button is still held, hence NoButton for the buttons state while the
  // released button is still named.
  QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

// ---- Colours and stretchable images ----------------------------------------------------------------

TEST(HLColorTest, PackedIntegers) {
  // 0xFB9761 splits into the bytes FB, 97 and 61, that is 251, 151 and 97.
  expectColor(colorWithRGB(0xFB9761), 251, 151, 97, 1.0);
  EXPECT_NEAR(colorWithRGB(0xFB9761).redF(), static_cast<float>(251 / 255.0), 1.0 / 65535);
  expectColor(colorWithRGB(0xFF000000), 0, 0, 0, 1.0);  // the top byte is ignored
  // The second argument supplies alpha, since this packed form carries only three channels.
  expectColor(colorWithRGB(0x0075E3, 0.5), 0, 117, 227, 0.5);
  // Here the top byte is alpha: 0x80 is 128, so alphaF is 128/255, about 0.502.
  expectColor(colorWithRGBA(0x80FB9761), 251, 151, 97, 128 / 255.0);
}

TEST(HLColorTest, HexadecimalTexts) {
  // Rows marked clear expect fully transparent black, which is what a rejected text gives.
  struct Row {
    const char* text;
    bool clear;
    int r, g, b;
  };
  const Row rows[] = {
      {"#fb9761", false, 251, 151, 97},   {"  0xfb9761\n", false, 251, 151, 97},
      {"0X#FB9761", false, 251, 151, 97}, {"fb9761", false, 251, 151, 97},
      {"fb976", true, 0, 0, 0},       // five digits
      {"#0XFB9761", true, 0, 0, 0},   // "#" first: only it goes, eight characters remain
      {"#fb97611", true, 0, 0, 0},    // seven digits
      {"GG9761", false, 0, 151, 97},  // a pair without a hexadecimal digit reads as 0
  };
  for (const auto& row : rows) {
    // Tags any failure in this loop with the input text.
    SCOPED_TRACE(row.text);
    QColor c = HLColor::colorWithHexString(row.text);
    if (row.clear) {
      expectColor(c, 0, 0, 0, 0.0);
    } else {
      expectColor(c, row.r, row.g, row.b, 1.0);
    }
  }
  // The optional second argument sets alpha on an accepted text.
  expectColor(HLColor::colorWithHexString("#000000", 0.25), 0, 0, 0, 0.25);
}

TEST(HLImageTest, ThreePartStretchKeepsTheCaps) {
  // Three 10-pixel bands, red, green and blue, so each output pixel shows which part of the source
  // it came from.
  QImage source(30, 10, QImage::Format_ARGB32_Premultiplied);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 10; ++y) source.setPixelColor(x, y, x < 10 ? Qt::red : x < 20 ? Qt::green : Qt::blue);
  // Caps of 10 on each side and a 40-wide middle give 10 + 40 + 10 = 60; x = 2 falls in the left
  // cap, 30 in the middle (10 to 50) and 57 in the right cap (50 to 60).
  QImage wide = stretchableImageWithLeftCapWidth(source, 10, 40, 10);
  ASSERT_EQ(wide.size(), QSize(60, 10));
  EXPECT_EQ(wide.pixelColor(2, 5), QColor(Qt::red));
  EXPECT_EQ(wide.pixelColor(30, 5), QColor(Qt::green));
  EXPECT_EQ(wide.pixelColor(57, 5), QColor(Qt::blue));
  // A zero-width middle joins the caps directly: 20 wide, red at x = 5 and blue at x = 15.
  QImage noMiddle = stretchableImageWithLeftCapWidth(source, 10, 0, 10);
  ASSERT_EQ(noMiddle.size(), QSize(20, 10));
  EXPECT_EQ(noMiddle.pixelColor(5, 5), QColor(Qt::red));
  EXPECT_EQ(noMiddle.pixelColor(15, 5), QColor(Qt::blue));
  // Zero caps and a zero middle give an empty image rather than a failure.
  EXPECT_EQ(stretchableImageWithLeftCapWidth(source, 0, 0, 0).width(), 0);
}

TEST(HLImageTest, NinePartStretchScalesEdgesAndCentreOnly) {
  // Row-major: grid[y][x] tints the 10-by-10 cell at column x, row y of the source.
  const QColor grid[3][3] = {
      {Qt::red, Qt::green, Qt::blue}, {Qt::cyan, Qt::magenta, Qt::yellow}, {Qt::black, Qt::gray, Qt::white}};
  QImage source(30, 30, QImage::Format_ARGB32_Premultiplied);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y) source.setPixelColor(x, y, grid[y / 10][x / 10]);
  // With 10-pixel insets the corners stay 10 by 10, so in 90 by 60 the top-right corner spans x 80
  // to 90 and the bottom-left spans y 50 to 60; the edges and the centre are scaled.
  QImage out = stretchableImageWithSize(source, QSizeF(90, 60), HLEdgeInsets{10, 10, 10, 10});
  ASSERT_EQ(out.size(), QSize(90, 60));
  EXPECT_EQ(out.pixelColor(5, 5), QColor(Qt::red));  // corners keep their size
  EXPECT_EQ(out.pixelColor(84, 5), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(5, 54), QColor(Qt::black));
  EXPECT_EQ(out.pixelColor(85, 55), QColor(Qt::white));
  EXPECT_EQ(out.pixelColor(45, 4), QColor(Qt::green));  // edges stretched
  EXPECT_EQ(out.pixelColor(4, 30), QColor(Qt::cyan));
  EXPECT_EQ(out.pixelColor(45, 30), QColor(Qt::magenta));  // centre
}

// ---- View-based buttons ------------------------------------------------------------------------

TEST(HLViewButtonTest, DefaultsAndFillIns) {
  QWidget parent;
  HLCoreCustomButton button(&parent);
  button.resize(120, 40);
  auto look = button.currentLook();
  // With nothing set, the current look falls back to this default title, a black title colour and
  // no background colour.
  EXPECT_EQ(look.title, QStringLiteral("按钮"));
  EXPECT_EQ(look.titleColor, QColor(Qt::black));
  EXPECT_EQ(look.font.pixelSize(), 17);  // 17 points, one point a logical pixel
  EXPECT_FALSE(look.backgroundColor);
  const QRectF title = button.titleRect();
  EXPECT_DOUBLE_EQ(title.left(), 0.0);  // left-aligned
  // Default vertical placement centres the title: its top is half the spare height.
  EXPECT_NEAR(title.top(), (40 - title.height()) * 0.5, 1e-9);

  // Pressed without a selected set, the button looks the same.
  button.setDefaultTitle("Copy");
  button.setDefaultTitleColor(QColor(Qt::white));
  // Sets the pressed state directly, with no mouse event.
  button.setMouseDown(true);
  look = button.currentLook();
  EXPECT_EQ(look.title, "Copy");
  EXPECT_EQ(look.titleColor, QColor(Qt::white));
  // Once a selected title exists, the pressed look switches to it and to the selected colour;
  // releasing goes back to the defaults.
  button.setSelectedTitle("Copied");
  button.setSelectedTitleColor(colorWithRGB(0xFB9761));
  EXPECT_EQ(button.currentLook().title, "Copied");
  EXPECT_EQ(button.currentLook().titleColor, colorWithRGB(0xFB9761));
  button.setMouseDown(false);
  EXPECT_EQ(button.currentLook().title, "Copy");
  // An empty title is a title: nothing is drawn in place of "按钮".
  HLCoreCustomButton untitled(&parent);
  untitled.setDefaultTitle(QStringLiteral(""));
  EXPECT_EQ(untitled.currentLook().title, "");
  // isNull tells an explicitly empty title from an unset one, which would fall back to the
  // default.
  EXPECT_FALSE(untitled.currentLook().title.isNull());

  // A long title wraps; centred text sits at (W - w) / 2.
  button.setDefaultTitle("a title much too long for one line of this button");
  // Alignment 1 centres and, below, 2 right-aligns, as the checked rectangles show.
  button.setTextAlignment(1);
  const QRectF wrapped = button.titleRect();
  // More than one and a half line heights means the title took at least two lines in the 120-pixel
  // width.
  EXPECT_GT(wrapped.height(), QFontMetricsF(button.currentLook().font).height() * 1.5);
  EXPECT_NEAR(wrapped.left(), (120 - wrapped.width()) * 0.5, 1e-9);
  button.setTextAlignment(2);
  EXPECT_NEAR(button.titleRect().right(), 120, 1e-9);
}

TEST(HLViewButtonTest, CornerShapes) {
  HLCoreCustomButton button;
  // A 10-pixel radius puts a point half a pixel from each corner outside the rounded arc, so
  // contains() tells rounded corners from square ones.
  button.setRadius(10);
  const QRectF r(0, 0, 100, 40);
  struct Row {
    long corners;
    bool topLeft, topRight, bottomLeft, bottomRight;  // whether the corner's tip is inside
  };
  // The corner mask as these rows show it: 0 rounds none, 3 the two upper corners, 8 only the
  // bottom-right, and both -1 and 15 all four.
  const Row rows[] = {
      {0, true, true, true, true},      {3, false, false, true, true},  // the two upper corners
      {-1, false, false, false, false}, {15, false, false, false, false}, {8, true, true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.corners);
    button.setRectCorners(row.corners);
    const QPainterPath path = button.backgroundPath(r);
    EXPECT_EQ(path.contains(QPointF(0.5, 0.5)), row.topLeft);
    EXPECT_EQ(path.contains(QPointF(99.5, 0.5)), row.topRight);
    EXPECT_EQ(path.contains(QPointF(0.5, 39.5)), row.bottomLeft);
    EXPECT_EQ(path.contains(QPointF(99.5, 39.5)), row.bottomRight);
    // The centre is inside whatever the corner mask.
    EXPECT_TRUE(path.contains(QPointF(50, 20)));
  }
}

TEST(HLViewButtonTest, TheBackgroundLiesOverTheParentAndNoBackgroundLeavesItShowing) {
  // The parent's panel colour, and what each button look leaves at a corner pixel (away from the
  // title) and at the middle of the left edge.
  const QColor panel(0xF6, 0xF6, 0xF6);
  // Black at alpha 128 over panel grey 246 gives 246 × 127/255, about 122.5, hence 0x7B within the
  // tolerance of 2.
  const QColor halfBlack(0, 0, 0, 128);
  const QColor overPanel(0x7B, 0x7B, 0x7B);  // half black over the panel
  struct Case {
    const char* look;
    long corners;
    std::optional<QColor> background;
    QColor corner, edge;
  } cases[] = {
      {"no background, square", 0, std::nullopt, panel, panel},
      {"no background, all corners round", -1, std::nullopt, panel, panel},
      {"translucent, square", 0, halfBlack, overPanel, overPanel},
      {"translucent, upper corners round", 3, halfBlack, panel, overPanel},
      {"opaque, square", 0, QColor(Qt::red), QColor(Qt::red), QColor(Qt::red)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.look);
    QWidget parent;
    // WA_StyledBackground makes a plain QWidget paint its stylesheet background, so the parent
    // really is panel-coloured under the button.
    parent.setAttribute(Qt::WA_StyledBackground);
    parent.setStyleSheet(QString("background-color: %1;").arg(panel.name()));
    parent.resize(200, 80);
    HLCoreCustomButton button(&parent);
    // The button spans (40, 20) to (160, 60); (41, 21) is one pixel in from its top-left corner
    // and (41, 40) is mid left edge, both away from the centred title.
    button.setGeometry(40, 20, 120, 40);
    // A 12-pixel radius leaves (41, 21) outside a rounded corner, so a rounded translucent button
    // shows the bare panel there while its straight left edge still darkens.
    button.setRadius(12);
    button.setRectCorners(c.corners);
    button.setDefaultTitle("Copy");
    button.setTextAlignment(1);
    if (c.background) button.setDefaultBackgroundColor(*c.background);
    // grab() renders the parent together with its children, so the button's painting is composited
    // over the panel.
    const QImage image = parent.grab().toImage();
    // Allows two levels per channel for blending rounding but demands an opaque result.
    auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
             std::abs(a.blue() - b.blue()) <= 2 && a.alpha() == 255;
    };
    const QColor corner = image.pixelColor(41, 21);
    const QColor edge = image.pixelColor(41, 40);
    EXPECT_TRUE(near(corner, c.corner)) << corner.name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(near(edge, c.edge)) << edge.name(QColor::HexArgb).toStdString();
    EXPECT_EQ(image.pixelColor(10, 10), panel);  // beside the button
  }
}

TEST(HLViewButtonTest, CoreButtonSendsOnAReleaseInsideAfterAPressInside) {
  QWidget parent;
  HLCoreCustomButton button(&parent);
  button.resize(100, 40);
  int sent = 0;
  button.setAction([&](HLViewButton* sender) {
    EXPECT_EQ(sender, &button);
    ++sent;
  });
  // Without a target the action is not sent, even on a full click inside.
  press(&button, {10, 10});  // no target yet: nothing is sent
  release(&button, {10, 10});
  EXPECT_EQ(sent, 0);
  button.setTarget(&parent);
  press(&button, {10, 10});
  EXPECT_TRUE(button.mouseDown());
  EXPECT_EQ(sent, 0);  // not on the press
  // A release a little away from the press but still inside counts; the action goes out on
  // release, not on press.
  release(&button, {12, 12});
  EXPECT_FALSE(button.mouseDown());
  EXPECT_EQ(sent, 1);
  press(&button, {10, 10});
  release(&button, {300, 10});  // dragged out: the release point decides
  EXPECT_FALSE(button.mouseDown());
  EXPECT_EQ(sent, 1);
  press(&button, {300, 10});  // a press outside changes nothing
  EXPECT_FALSE(button.mouseDown());
  // A release inside after a press outside sends nothing, since no press inside was recorded.
  release(&button, {10, 10});
  EXPECT_EQ(sent, 1);
  for (Qt::MouseButton other : {Qt::RightButton, Qt::MiddleButton}) {  // only the primary button clicks
    press(&button, {10, 10}, other);
    EXPECT_FALSE(button.mouseDown());
    release(&button, {10, 10}, other);
    EXPECT_EQ(sent, 1);
  }
}

TEST(HLViewButtonTest, WordButtonSendsOnThePress) {
  QWidget parent;
  // Unlike the core button, this one sends as soon as the primary button goes down.
  HLWorldTranslationButton button(&parent);
  button.resize(100, 40);
  int sent = 0;
  button.setTarget(&parent);
  button.setAction([&](HLViewButton*) { ++sent; });
  press(&button, {10, 10});
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(button.mouseDown());
  // The release only clears the pressed state and sends nothing more.
  release(&button, {10, 10});
  EXPECT_EQ(sent, 1);
  EXPECT_FALSE(button.mouseDown());
  press(&button, {10, 10}, Qt::RightButton);  // only the primary button presses
  EXPECT_EQ(sent, 1);
  EXPECT_FALSE(button.mouseDown());
  {
    // Destroyed at the end of this block, so the button's target no longer exists.
    QWidget gone;
    button.setTarget(&gone);
  }
  press(&button, {10, 10});  // the target is gone: nothing is sent
  EXPECT_EQ(sent, 1);
}

// ---- Message window ---------------------------------------------------------------------------------

TEST_F(UiTest, MessageWindowShowsPlainTextAndClosesByButtonOrTimer) {
  // The timers checked here follow this manual clock, so time passes only through advance() and
  // queued work runs only at drainMainQueue().
  dispatch::ScopedManualClock clock;
  {
    HLAppAdaptWindowController w;
    w.setLevel(appkit::kModalPanelWindowLevel);
    w.orderFront();
    // Markup in the message must appear literally, hence the plain-text format check.
    w.reloadWithText("<b>not bold</b>");
    EXPECT_EQ(w.detailLabelTF->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.detailLabelTF->text(), "<b>not bold</b>");
    // The close button's caption comes from the localized strings; the next check ensures that key
    // resolved to some text.
    EXPECT_EQ(w.closeBtn->text(), QString::fromStdString(HLChangeLanguage::localizedString("other_app_version_sure")));
    EXPECT_FALSE(w.closeBtn->text().isEmpty());
    // Without closemsgwindow the window stays.
    clock.advance(std::chrono::seconds(10));
    dispatch::drainMainQueue();
    EXPECT_TRUE(w.isVisible());
    // closemsgwindow arms a three-second close: at 2999 ms the window is still up, and one more
    // millisecond closes it.
    w.closemsgwindow();
    clock.advance(std::chrono::milliseconds(2999));
    dispatch::drainMainQueue();
    EXPECT_TRUE(w.isVisible());
    clock.advance(std::chrono::milliseconds(1));
    dispatch::drainMainQueue();
    EXPECT_FALSE(w.isVisible());
  }
  {
    HLAppAdaptWindowController w;
    w.orderFront();
    w.reloadWithText("");
    EXPECT_TRUE(w.isVisible());
    w.closemsgwindow();
    clock.advance(std::chrono::seconds(1));
    // Clicking at one second, before the timer fires, closes at once and invalidates
    // checkmsgtimer.
    w.closeBtn->click();  // the button stops the timer and closes once
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.checkmsgtimer->isValid());
    w.orderFront();  // shown again by someone else: the old timer does not close it
    clock.advance(std::chrono::seconds(5));
    dispatch::drainMainQueue();
    EXPECT_TRUE(w.isVisible());
    // Closed explicitly, since no timer remains to close it.
    w.close();
  }
}

// ---- Status-bar list --------------------------------------------------------------------------

TEST_F(UiTest, StatusBarListRowsFollowTheLanguage) {
  HLFoundationListViewController list;
  // view() builds the table and its rows; the row data is checked only after it.
  list.view();
  ASSERT_EQ(list.numberOfRowsInTableView(), 5);
  ASSERT_EQ(list.listTableview->rowCount(), 5);
  for (int i = 0; i < 5; ++i) {
    // Row i shows the localized string for foundation_app_list_Title(i+1), so rows 0 to 4 map to
    // Title1 to Title5.
    EXPECT_EQ(list.dataArray[static_cast<std::size_t>(i)],
              HLChangeLanguage::localizedString("foundation_app_list_Title" + std::to_string(i + 1)));
    EXPECT_EQ(list.listTableview->rowHeight(i), 40);
  }
  EXPECT_EQ(list.dataArray[0], "Tentang");  // every start begins in id-ID
  HLChangeLanguage::setUserLanguage("ja");
  // Posting the notification is enough: the list refills its rows synchronously, as the next check
  // runs with no drain.
  ns::NotificationCenter::defaultCenter().postNotificationName(settings::kChangeLanguageNotification);
  EXPECT_EQ(list.dataArray[0], "このアプリについて");
  auto* cell = list.listTableview->cellWidget(0, 0);
  ASSERT_TRUE(cell);
  // Rows are cell widgets whose visible text is a child label named titleLab, so the refresh must
  // reach it as well as dataArray.
  auto* label = cell->findChild<QLabel*>("titleLab");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), QStringLiteral("このアプリについて"));
}

TEST_F(UiTest, StatusBarListRowsDoTheirWork) {
  HLFoundationListViewController list;
  list.view();
  int quits = 0;
  // Row 4 calls this hook, replaced here so the test counts calls instead of quitting.
  list.quit = [&] { ++quits; };
  std::vector<std::string> posted;
  // Records, in order, the names of the two notifications posted while the observer lives.
  testsupport::ScopedObserver observer({settings::kMainSettingNotification, settings::kMainHelpNotification},
                                       [&](const ns::Notification& n) { posted.push_back(n.name()); });
  // Rows 1 and 3 post the settings and help notifications and return false, leaving the row
  // unselected.
  EXPECT_FALSE(list.shouldSelectRow(1));
  EXPECT_FALSE(list.shouldSelectRow(3));
  EXPECT_EQ(posted, (std::vector<std::string>{settings::kMainSettingNotification, settings::kMainHelpNotification}));
  // Removing the observer stops recording before rows with other effects run.
  observer.remove();

  list.shouldSelectRow(2);
  auto* first = list.versionwindow.get();
  ASSERT_TRUE(first);
  QWidget* firstWindow = first->window();
  EXPECT_TRUE(firstWindow->isVisible());
  EXPECT_TRUE(firstWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Choosing row 2 again replaces the version window with a new, visible one rather than adding a
  // second.
  list.shouldSelectRow(2);  // twice: one version window
  EXPECT_NE(list.versionwindow.get(), first);
  EXPECT_TRUE(list.versionwindow->isVisible());
  list.shouldSelectRow(0);
  EXPECT_TRUE(list.aboutwindow && list.aboutwindow->isVisible());
  // The help window is reached here through its method directly.
  list.showCoreHelpWindow();
  EXPECT_TRUE(list.helpwindow && list.helpwindow->isVisible());
  EXPECT_EQ(quits, 0);
  // Row 4 calls quit exactly once.
  list.shouldSelectRow(4);
  EXPECT_EQ(quits, 1);

  // A click selects nothing.
  QTableWidget* table = list.listTableview;
  // Sized so row 2 is visible, and shown, so visualRect gives a real rectangle and the click lands
  // on it.
  table->resize(180, 200);
  list.view()->show();
  // A real mouse click on row 2's cell, which the table must not turn into a selection.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                    table->visualRect(table->model()->index(2, 0)).center());
  EXPECT_TRUE(table->selectedItems().isEmpty());
  EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(UiTest, TheListsVersionWindowAsksTheProductUpdateService) {
  // The version stand-in; this build is 1.0.9. Versions compare by number, as the start-up check's.
  struct Case {
    // Version text that version.py serves.
    const char* served;
    bool offer;
  } cases[] = {{"1.0.10", true}, {"1.0.9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.served);
    // Starts version.py with --version set to the served text, reachable at standin.url().
    voicetest::StandIn standin("version.py", {"--version", c.served});
    // Points the product-update base URL setting at that process, inside this test's temporary
    // settings.
    ns::UserDefaults::standardUserDefaults().setString(standin.url(), settings::kProductUpdateBaseURL);
    HLFoundationListViewController list;
    // The request the application hands the list: the common executor's.
    list.getVersionData = [](const std::string& url, std::function<void(long, ns::Id)> done) {
      HLCommonExecutor::getVersionDataWithEndpoint(url, [done](int status, ns::Id reply) { done(status, reply); });
    };
    list.view();
    list.shouldSelectRow(2);
    ASSERT_TRUE(list.versionwindow);
    HLCoreVersionWindowController& window = *list.versionwindow;
    // The reply is in once the window keeps its "data"; what it shows follows on the main queue.
    ASSERT_TRUE(voicetest::waitFor([&] { return static_cast<bool>(window.versionDic); }, std::chrono::seconds(30)))
        << "no reply from the version stand-in";
    dispatch::drainMainQueue();
    // An offer shows the update and later buttons and hides the confirm button; no offer is the
    // reverse.
    EXPECT_EQ(!window.updateBtn->isHidden(), c.offer);
    EXPECT_EQ(!window.afterBtn->isHidden(), c.offer);
    EXPECT_EQ(window.sureBtn->isHidden(), c.offer);
    // The version field shows the served version when offering, otherwise this build's 1.0.9.
    EXPECT_EQ(window.versionTF->text().toStdString(), c.offer ? c.served : "1.0.9");
    EXPECT_EQ(window.versionNameTF->text().toStdString(),
              HLChangeLanguage::localizedString(c.offer ? "other_app_versionUpdate" : "other_app_version"));
  }
}

TEST_F(UiTest, QuittingFromTheListEndsTheRunLoopWithStatusZero) {
  HLFoundationListViewController list;
  list.view();
  bool closed = false;
  // Runs only once run() has entered the loop, so choosing row 4 with the list's own quit ends
  // that loop.
  QTimer::singleShot(0, [&] {
    EXPECT_FALSE(list.shouldSelectRow(4));
    closed = true;
  });
  // Returning 0 with closed set shows the quit came from the timed call and ended the loop with
  // status zero.
  EXPECT_EQ(gApp->run(), 0);
  EXPECT_TRUE(closed);
}

TEST_F(UiTest, AClickOnARowClosesTheIconsPopover) {
  HLFoundationListViewController list;
  // A no-op quit keeps row 4 from ending the application.
  list.quit = [] {};
  appkit::Popover popover;
  // A transient popover hosts the list as its content.
  popover.setBehavior(appkit::PopoverBehavior::transient);
  popover.setContentViewController(&list);
  for (int row : {1, 3, 4}) {
    SCOPED_TRACE(row);
    // Reopened for each row, since each chosen row is expected to close it.
    popover.showRelativeToRect(QRect(), appkit::RectEdge::maxY);
    ASSERT_TRUE(popover.isShown());
    // Rows 1, 3 and 4 all return false and close the popover that holds the list.
    EXPECT_FALSE(list.shouldSelectRow(row));
    EXPECT_FALSE(popover.isShown());
  }
}

// ---- Members no path leans on, one table -----------------------------------------------------------

TEST_F(UiTest, EachMemberExistsAndDoesWhatItIsFor) {
  // Each row pairs a description, shown by SCOPED_TRACE, with a check run in turn.
  struct Row {
    const char* member;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"languageChange: the list's handler of \"HLChangeLanguageChange\" retitles its rows",
       [] {
         {
           HLFoundationListViewController list;
           list.view();
           HLChangeLanguage::setUserLanguage("ja");
           // Called directly with a notification carrying no object or user info; the handler
           // reads the current language, ja, and retitles the rows.
           list.languageChange(ns::Notification(settings::kChangeLanguageNotification, nullptr, nullptr));
           EXPECT_EQ(list.dataArray[0], "このアプリについて");
           HLChangeLanguage::setUserLanguage("en");
           ns::NotificationCenter::defaultCenter().postNotificationName(settings::kChangeLanguageNotification);
           EXPECT_EQ(list.dataArray[0], HLChangeLanguage::localizedString("foundation_app_list_Title1"));
           EXPECT_NE(list.dataArray[0], "このアプリについて");
         }
         // Gone with the list: a later change reaches no handler.
         ns::NotificationCenter::defaultCenter().postNotificationName(settings::kChangeLanguageNotification);
       }},
      {"the view buttons' looks: each getter reads what its setter stored, unset until then",
       [] {
         HLCoreCustomButton button;
         QPixmap stripes(4, 4);
         stripes.fill(Qt::blue);
         QFont font;
         font.setPixelSize(14);
         // Every look getter returns an empty optional until its setter runs.
         EXPECT_FALSE(button.defaultTitleColor() || button.selectedTitleColor() || button.defaultFont() ||
                      button.selectedFont() || button.defaultBackgroundImage() || button.selectedBackgroundImage() ||
                      button.defaultBackgroundColor() || button.selectedBackgroundColor());
         button.setDefaultTitleColor(QColor(Qt::white));
         button.setSelectedTitleColor(colorWithRGB(0xFB9761));
         button.setDefaultFont(font);
         // Setting default-constructed values still counts as set: the getters then return engaged
         // optionals holding them.
         button.setSelectedFont(QFont());
         button.setDefaultBackgroundImage(stripes);
         button.setSelectedBackgroundImage(QPixmap());
         button.setDefaultBackgroundColor(colorWithRGB(0x2A99FF));
         button.setSelectedBackgroundColor(QColor(Qt::black));
         EXPECT_EQ(button.defaultTitleColor(), QColor(Qt::white));
         EXPECT_EQ(button.selectedTitleColor(), colorWithRGB(0xFB9761));
         EXPECT_EQ(button.defaultFont(), font);
         EXPECT_EQ(button.selectedFont(), QFont());
         ASSERT_TRUE(button.defaultBackgroundImage());
         // The cache key identifies the stored pixmap and matches that of the stripes passed in.
         EXPECT_EQ(button.defaultBackgroundImage()->cacheKey(), stripes.cacheKey());
         // A null pixmap is stored as a value: the optional is engaged though the pixmap is null.
         EXPECT_TRUE(button.selectedBackgroundImage() && button.selectedBackgroundImage()->isNull());
         EXPECT_EQ(button.defaultBackgroundColor(), colorWithRGB(0x2A99FF));
         EXPECT_EQ(button.selectedBackgroundColor(), QColor(Qt::black));
         // What the getters read is what the button draws with.
         EXPECT_EQ(button.currentLook().titleColor, *button.defaultTitleColor());
         EXPECT_EQ(button.currentLook().font, *button.defaultFont());
         // Passing nullopt clears a look back to unset.
         button.setDefaultTitleColor(std::nullopt);
         EXPECT_FALSE(button.defaultTitleColor());
       }},
      {"action: the view button's action reads back as the one it sends",
       [] {
         QWidget parent;
         HLCoreCustomButton button(&parent);
         button.resize(80, 30);
         // No action until one is set; the getter returns an empty function.
         EXPECT_FALSE(button.action());
         QObject target;
         button.setTarget(&target);
         std::vector<HLViewButton*> sent;
         button.setAction([&](HLViewButton* sender) { sent.push_back(sender); });
         ASSERT_TRUE(button.action());
         // Calling the read-back action directly records one sender, and the click below records a
         // second.
         button.action()(&button);
         press(&button, QPoint(5, 5));
         release(&button, QPoint(5, 5));
         EXPECT_EQ(sent, (std::vector<HLViewButton*>{&button, &button}));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    row.check();
    // Drained after each row so queued work from one check runs before the next begins.
    dispatch::drainMainQueue();
  }
}
