// The layer-drawn button, the list's row look, the vertically centred label and the placeholder
// helper.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>
#include <QTest>

#include "HLColor.h"
#include "HLCustomButton.h"
#include "HLCustomTableRowView.h"
#include "HLTextField.h"
#include "HLVerticallyCenteredTextFieldCell.h"
#include "action_test_support.h"

namespace {

using action_test::click;

// Sends a synchronous mouse event whose button is always the left one; `buttons` gives the buttons
// held, LeftButton on press and move, NoButton on release.
void send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Counts how often the button's action handler runs.
struct Clicks {
  int sent = 0;
  void attach(HLCustomButton& b) {
    b.setActionHandler([this](QWidget*) { ++sent; });
  }
};

TEST(HLCustomButtonTest, ColoursFollowTheStateAndSettingShownColoursAnimatesNothing) {
  HLCustomButton b;
  b.resize(120, 40);
  // Until the first colour change the background is red.
  EXPECT_EQ(b.layer().values.at("backgroundColor"), QColor(255, 0, 0));
  b.setOffAnimateDuration(0.25);
  b.setOnAnimateDuration(0.1);
  b.setBackgroundNormalColor(colorWithRGB(0xFB9761));
  // The target colour is in the layer model immediately, while a background animation from the old
  // red runs with the off duration, since the state is still 0.
  EXPECT_EQ(b.layer().values.at("backgroundColor"), colorWithRGB(0xFB9761));  // the model holds the target at once
  ASSERT_EQ(b.layer().animations.count("backgroundColor"), 1u);
  EXPECT_EQ(b.layer().animations.at("backgroundColor").from, QColor(255, 0, 0));
  EXPECT_DOUBLE_EQ(b.layer().animations.at("backgroundColor").duration, 0.25);

  // The same colour again: running animations are removed, none is started.
  b.setBackgroundNormalColor(colorWithRGB(0xFB9761));
  EXPECT_TRUE(b.layer().animations.empty());
  EXPECT_TRUE(b.titleLayer().animations.empty());

  b.setBackgroundHighlightColor(colorWithRGB(0x2A99FF));
  b.setTitleNormalColor(Qt::white);
  b.setTitleHighlightColor(Qt::black);
  // Switching to state 1 takes the highlight colours and animates with the on duration, 0.1,
  // instead of the off one.
  b.setState(1);
  EXPECT_EQ(b.layer().values.at("backgroundColor"), colorWithRGB(0x2A99FF));
  EXPECT_EQ(b.titleLayer().values.at("foregroundColor"), QColor(Qt::black));
  EXPECT_DOUBLE_EQ(b.layer().animations.at("backgroundColor").duration, 0.1);
  b.setState(7);  // anything but 1 is off
  EXPECT_EQ(b.layer().values.at("backgroundColor"), colorWithRGB(0xFB9761));
  b.removeAllAnimations();
  EXPECT_TRUE(b.layer().animations.empty());
}

// Momentary buttons fall back to state 0 on release; the others keep the state 1 the press gave
// them. Either way one press and release sends the action once.
TEST(HLCustomButtonTest, PressesToggleTheStateAndAReleaseSendsTheAction) {
  struct Row {
    bool momentary;
    int stateAfterClick;
  };
  for (const Row& row : {Row{true, 0}, Row{false, 1}}) {
    SCOPED_TRACE(row.momentary);
    HLCustomButton b;
    b.resize(100, 40);
    b.setMomentary(row.momentary);
    Clicks clicks;
    clicks.attach(b);
    send(&b, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    EXPECT_TRUE(b.mouseDown());
    EXPECT_EQ(b.state(), 1);
    send(&b, QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
    EXPECT_FALSE(b.mouseDown());
    EXPECT_EQ(b.state(), row.stateAfterClick);
    EXPECT_EQ(clicks.sent, 1);
    // A release without a press does nothing.
    send(&b, QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
    EXPECT_EQ(clicks.sent, 1);
  }
}

// awakeFromNib is what makes leaving during a press cancel it. With it, mouseDown clears and the
// state drops to 0 at once, and no action is sent. Without it, the press survives and the release
// sends the action.
TEST(HLCustomButtonTest, LeavingWhilePressedCancelsOnlyWithTheInterfaceFilesTrackingArea) {
  for (bool fromNib : {true, false}) {
    SCOPED_TRACE(fromNib);
    HLCustomButton b;
    b.resize(100, 40);
    b.setMomentary(true);
    if (fromNib) b.awakeFromNib();
    Clicks clicks;
    clicks.attach(b);
    send(&b, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send(&b, QEvent::MouseMove, {150, 10}, Qt::LeftButton);  // out of the button
    EXPECT_EQ(b.mouseDown(), !fromNib);
    EXPECT_EQ(b.state(), fromNib ? 0 : 1);
    send(&b, QEvent::MouseMove, {10, 10}, Qt::LeftButton);  // back in: the press stays cancelled
    send(&b, QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
    EXPECT_EQ(clicks.sent, fromNib ? 0 : 1);
    // Both buttons are momentary, so the state ends at 0 whether or not the press was cancelled.
    EXPECT_EQ(b.state(), 0);
  }
}

TEST(HLCustomButtonTest, ADisabledButtonIgnoresPressesAndLetsClicksThrough) {
  QWidget parent;
  auto* enabled = new HLCustomButton(&parent);
  // The first button is made while the parent is enabled and the second after it is disabled,
  // which is what gives them alpha 1.0 and 0.5.
  parent.setEnabled(false);
  auto* disabled = new HLCustomButton(&parent);
  EXPECT_DOUBLE_EQ(enabled->alpha(), 1.0);
  EXPECT_DOUBLE_EQ(disabled->alpha(), 0.5);  // decided once, when made
  Clicks clicks;
  clicks.attach(*disabled);
  disabled->resize(80, 30);
  send(disabled, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
  send(disabled, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
  EXPECT_EQ(clicks.sent, 0);
  EXPECT_EQ(disabled->state(), 0);
  EXPECT_TRUE(disabled->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Re-enabling the parent makes the button take mouse events again, but its alpha stays as it was
  // set when it was made.
  parent.setEnabled(true);
  EXPECT_FALSE(disabled->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_DOUBLE_EQ(disabled->alpha(), 0.5);
}

TEST(HLCustomButtonTest, ImageAndTitlePlacement) {
  QPixmap image(20, 10);
  image.fill(Qt::black);
  HLCustomButton b;
  b.resize(200, 40);
  b.setTitle("Title");
  const QFontMetricsF metrics(b.font());
  const double tw = metrics.horizontalAdvance("Title"), th = metrics.height();
  EXPECT_TRUE(b.titleLayer().attached);
  // The title frame is centred with a rounded origin and a ceiled size. For example, with tw 30
  // and th 17 it sits at x round(85) = 85, y round(11.5) = 12.
  EXPECT_EQ(b.titleLayer().frame,
            QRectF(std::round((200 - tw) / 2), std::round((40 - th) / 2), std::ceil(tw), std::ceil(th)));

  b.setImage(image);
  EXPECT_FALSE(b.imageLayer().attached);  // position 0: no image layer
  b.setSpacing(4);
  b.setImagePosition(HLCustomButton::ImageLeft);
  EXPECT_TRUE(b.imageLayer().attached);
  // The image is centred vertically, (40−10)/2 = 15, and placed the spacing of 4 from the left
  // edge. The title then sits 4 from the right edge.
  EXPECT_EQ(b.imageMaskFrame(), QRectF(4, 15, 20, 10));  // not hugging: s from the left edge
  EXPECT_DOUBLE_EQ(b.titleLayer().frame.left(), std::round(200 - tw - 4));
  b.setImageHugsTitle(true);
  b.setImagePosition(HLCustomButton::ImageLeft);
  // When hugging, image and title are centred as a group, with each pushed 4 away from the middle,
  // so the gap between them is 8. For example, with tw 30 the image starts at 75−4 = 71 and the
  // title at 95+4 = 99.
  EXPECT_DOUBLE_EQ(b.imageMaskFrame().left(), std::round((200 - 20 - tw) / 2 - 4));
  EXPECT_DOUBLE_EQ(b.titleLayer().frame.left(), std::round((200 + 20 - tw) / 2 + 4));

  // A frame change moves the title only.
  const QRectF mask = b.imageMaskFrame();
  b.setFrame(QRect(0, 0, 300, 40));
  EXPECT_EQ(b.imageMaskFrame(), mask);
  // The image mask keeps its old frame while the title is recentred on the new width of 300.
  EXPECT_DOUBLE_EQ(b.titleLayer().frame.left(), std::round((300 + 20 - tw) / 2 + 4));

  b.setImagePosition(HLCustomButton::ImageOnly);
  EXPECT_FALSE(b.titleLayer().attached);
  // With ImageOnly the image alone is centred: x (300−20)/2 = 140, y (40−10)/2 = 15.
  EXPECT_EQ(b.imageMaskFrame(), QRectF(140, 15, 20, 10));

  // The image is drawn as a silhouette in the image colour.
  b.setImageNormalColor(QColor(0, 200, 0));
  b.setBackgroundNormalColor(QColor(Qt::white));
  QImage shot = b.grab().toImage();
  // The grab is in device pixels, so the points are scaled by the ratio. The point 150,20 lies
  // inside the image rect 140..160 by 15..25 and shows the image colour; 20,20 lies outside it and
  // shows the background.
  EXPECT_EQ(shot.pixelColor(QPoint(150, 20) * shot.devicePixelRatio()), QColor(0, 200, 0));
  EXPECT_EQ(shot.pixelColor(QPoint(20, 20) * shot.devicePixelRatio()), QColor(Qt::white));
}

TEST(HLCustomTableRowViewTest, NoSelectionLookWhenTheTableShowsNone) {
  QTableWidget table(1, 1);
  QImage canvas(40, 20, QImage::Format_ARGB32);
  for (auto mode : {QAbstractItemView::NoSelection, QAbstractItemView::SingleSelection}) {
    canvas.fill(Qt::white);
    table.setSelectionMode(mode);
    QPainter p(&canvas);
    HLCustomTableRowView::drawSelectionInRect(&p, QRect(0, 0, 40, 20), &table);
    p.end();
    // With NoSelection nothing is drawn, so the centre stays white; with any other mode the centre
    // takes the fill.
    EXPECT_EQ(canvas.pixelColor(20, 10),
              mode == QAbstractItemView::NoSelection ? QColor(Qt::white) : QColor(0, 117, 227));
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::white));  // inset by one point
  }
}

TEST(HLVerticallyCenteredTextFieldCellTest, AdjustedFrames) {
  using Cell = HLVerticallyCenteredTextFieldCell;
  // 17.3 is ceiled to 18, and (30−18)/2 = 6 is taken off the top and bottom. With no font the
  // whole height is slack, so a height of 30 collapses to 0 at y 15.
  EXPECT_EQ(Cell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 30), 17.3), QRectF(0, 6, 100, 18));
  EXPECT_EQ(Cell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 30), std::nullopt), QRectF(0, 15, 100, 0));
  EXPECT_EQ(Cell::adjustedFrameToVerticallyCenterText(QRectF(0, 0, 100, 31), std::nullopt), QRectF(0, 15, 100, 1));
  EXPECT_EQ(Cell::adjustedFrameToVerticallyCenterText(QRectF(0, 10, 100, 10), 20.0), QRectF(0, 5, 100, 20));  // taller
}

TEST(HLVerticallyCenteredTextFieldCellTest, EditsItsTextInAFieldEditorOnTheCentredFrame) {
  QWidget view;
  view.resize(200, 80);
  auto* cell = new HLVerticallyCenteredTextFieldCell(&view);
  auto* elsewhere = new QLineEdit(&view);
  QFont font;
  font.setPixelSize(14);
  cell->setFont(font);
  cell->setAlignment(Qt::AlignHCenter);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QLineEdit editor;  // the field editor, lent for each editing
  const QRectF frame(10, 40, 120, 30);
  // This is the same centred frame the cell computes, rounded outward to whole pixels as the
  // editor's geometry is.
  const QRect centred = cell->adjustedFrameToVerticallyCenterText(frame).toAlignedRect();
  // Guards that the centring really insets the frame, so a plain geometry match would not pass by
  // accident.
  ASSERT_LT(centred.height(), 30);
  std::vector<QString> told;
  auto delegate = [&](const QString& text) { told.push_back(text); };

  // Selected from a position: typing replaces the selection, Return ends the editing.
  cell->setText("Hello world");
  // Start 6 with length 99 is cut to the 5 remaining characters, so only "world" is selected.
  cell->selectWithFrame(frame, &view, &editor, delegate, 6, 99);
  EXPECT_EQ(editor.parentWidget(), &view);
  EXPECT_EQ(editor.geometry(), centred);
  EXPECT_TRUE(editor.isVisible());
  EXPECT_TRUE(editor.hasFocus());
  EXPECT_EQ(editor.font(), cell->font());
  EXPECT_EQ(editor.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(editor.selectedText(), "world");
  QTest::keyClicks(&editor, "there");
  // Typing alone tells the delegate nothing; only the end of the editing does.
  EXPECT_TRUE(told.empty());
  QTest::keyClick(&editor, Qt::Key_Return);
  EXPECT_EQ(cell->text(), "Hello there");
  EXPECT_EQ(told, std::vector<QString>{"Hello there"});
  EXPECT_FALSE(editor.isVisible());

  // Begun by a press: the cursor goes where it fell (without one, to the end); the focus leaving
  // the editor ends the editing.
  struct Press {
    std::optional<QPointF> at;
    int cursor;
  };
  // The press lands 1 point inside the left edge of the editor, before the centred text, so the
  // cursor goes to 0. With no press the cursor ends at 11, the length of "Hello there".
  for (const Press& press : {Press{frame.topLeft() + QPointF(1, 15), 0}, Press{std::nullopt, 11}}) {
    told.clear();
    std::optional<QMouseEvent> event;
    if (press.at) {
      // The event is in the view's coordinates, as editWithFrame expects; the cell maps it into
      // the editor itself.
      event.emplace(QEvent::MouseButtonPress, *press.at, view.mapToGlobal(*press.at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    }
    cell->editWithFrame(frame, &view, &editor, delegate, event ? &*event : nullptr);
    EXPECT_EQ(editor.geometry(), centred);
    EXPECT_EQ(editor.text(), "Hello there");
    EXPECT_EQ(editor.cursorPosition(), press.cursor);
    // The press and release handed on place the cursor without leaving a selection.
    EXPECT_FALSE(editor.hasSelectedText());
    // The window is active, so the focus moves at once. The editor's FocusOut, which is not a
    // popup reason, ends the editing before the next check.
    elsewhere->setFocus();
    EXPECT_EQ(told, std::vector<QString>{"Hello there"});
    EXPECT_FALSE(editor.isVisible());
  }
}

TEST(HLTextFieldTest, PlaceholderColour) {
  QLineEdit field;
  msSetPlaceholder(&field, "Name");
  EXPECT_EQ(field.placeholderText(), "Name");
  // With no colour given, the placeholder takes the grey with each channel at 2/3. Passing a
  // colour replaces it, as the red below shows.
  EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));
  msSetPlaceholder(&field, "Name", QColor(Qt::red));
  EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), QColor(Qt::red));
}

}  // namespace
