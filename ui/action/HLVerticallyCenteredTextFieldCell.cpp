/*
 * Draws a label's text in a frame shrunk vertically to the font's height, and lets the text be
 * edited in a borrowed QLineEdit laid over that same frame. editWithFrame and selectWithFrame both
 * centre the frame and go through beginEditing, which first ends any open editing. endEditing is
 * reached by Return, by a focus-out seen through focusHook_, or by a new editing. It copies the
 * editor's text into the label and then tells the delegate. editor_ and delegate_ are taken out
 * with std::exchange, so a repeated end finds nothing to do.
 */
#include "HLVerticallyCenteredTextFieldCell.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "appkit/event_hook.h"

HLVerticallyCenteredTextFieldCell::HLVerticallyCenteredTextFieldCell(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

HLVerticallyCenteredTextFieldCell::~HLVerticallyCenteredTextFieldCell() {
  // An editing still open ends with the cell: nobody is told.
  delegate_ = nullptr;
  // Cuts the Return connection, so an editor that outlives the cell no longer calls endEditing on
  // it.
  QObject::disconnect(returnPressed_);
}

QRectF HLVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame,
                                                                              std::optional<double> fontHeight) {
  const float h = fontHeight ? static_cast<float>(*fontHeight) : 0.0f;
  // Worked: height 30, h 17.3 → ceil 18, (30−18)×0.5 = 6, giving y 6, height 18. Height 10, h 20 →
  // floor(−5) = −5, so the frame grows to y 5, height 20. Odd slack rounds down: height 31 with no
  // font gives y 15, height 1.
  const long d = static_cast<long>(std::floor((frame.height() - std::ceil(h)) * 0.5));
  return frame.adjusted(0, static_cast<double>(d), 0, -static_cast<double>(d));
}

QRectF HLVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF& frame) const {
  return adjustedFrameToVerticallyCenterText(frame, QFontMetricsF(font()).height());
}

void HLVerticallyCenteredTextFieldCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  const QRectF frame = adjustedFrameToVerticallyCenterText(QRectF(contentsRect()));
  // Only the horizontal alignment is kept; AlignTop inside the already centred frame is what
  // centres the text vertically.
  const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
  // Drawn as plain text whatever the label's format.
  p.drawText(frame, static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine),
             fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
}

// ---- Editing in place ----------------------------------------------------------------------------

void HLVerticallyCenteredTextFieldCell::editWithFrame(const QRectF& frame, QWidget* view, QLineEdit* editor,
                                                      EditingDelegate delegate, const QMouseEvent* event) {
  beginEditing(adjustedFrameToVerticallyCenterText(frame), view, editor, std::move(delegate));
  if (!event) return;
  // The press, and its release, where it fell: the cursor goes there.
  const QPointF at = editor->mapFrom(view, event->position());
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, editor->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, event->modifiers());
    QApplication::sendEvent(editor, &e);
  }
}

void HLVerticallyCenteredTextFieldCell::selectWithFrame(const QRectF& frame, QWidget* view, QLineEdit* editor,
                                                        EditingDelegate delegate, int start, int length) {
  beginEditing(adjustedFrameToVerticallyCenterText(frame), view, editor, std::move(delegate));
  const int size = static_cast<int>(editor->text().size());
  const int from = std::clamp(start, 0, size);
  // Example: "Hello world" has 11 characters; with start 6 and length 99, from is 6 and length is
  // clamped to 11−6 = 5, which selects "world". A negative start becomes 0.
  editor->setSelection(from, std::clamp(length, 0, size - from));
}

void HLVerticallyCenteredTextFieldCell::beginEditing(const QRectF& frame, QWidget* view, QLineEdit* editor,
                                                     EditingDelegate delegate) {
  // The open editing ends first, so its text reaches its own delegate before editor_ and delegate_
  // are replaced.
  endEditing();
  editor_ = editor;
  delegate_ = std::move(delegate);
  editor->setParent(view);
  editor->setGeometry(frame.toAlignedRect());
  editor->setFrame(false);
  editor->setFont(font());
  QPalette colours = editor->palette();
  colours.setColor(QPalette::Text, palette().color(foregroundRole()));
  editor->setPalette(colours);
  editor->setAlignment((alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
  editor->setText(text());
  returnPressed_ = connect(editor, &QLineEdit::returnPressed, this, [this] { endEditing(); });
  // One hook, made on first use, serves every editing. It returns false, so the event still
  // reaches the editor. It reacts only when the current editor_ loses focus, so an earlier editor
  // that is still watched is ignored. A popup taking the focus keeps the editing open.
  if (!focusHook_) {
    focusHook_ = std::make_unique<appkit::EventHook>(nullptr, [this](QObject* watched, QEvent* event) {
      if (event->type() == QEvent::FocusOut && watched == editor_ &&
          static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        endEditing();
      }
      return false;
    });
  }
  focusHook_->watch(editor);
  editor->show();
  editor->raise();
  editor->setFocus(Qt::OtherFocusReason);
}

void HLVerticallyCenteredTextFieldCell::endEditing() {
  // editor_ is cleared before hide(), which may move the focus off the editor. The FocusOut that
  // follows then no longer matches editor_, so the editing is not ended twice.
  QPointer<QLineEdit> editor = std::exchange(editor_, nullptr);
  QObject::disconnect(returnPressed_);
  if (!editor) return;
  const QString edited = editor->text();
  setText(edited);
  editor->hide();
  // The delegate may end the cell: nothing of it is touched afterwards.
  auto delegate = std::exchange(delegate_, nullptr);
  if (delegate) delegate(edited);
}
