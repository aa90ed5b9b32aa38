// A text label whose text is drawn in a frame centred vertically on the height of its font. Its
// text may also be edited in place, in a field editor laid over the same centred frame.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QMouseEvent;

namespace appkit {
class EventHook;
}

class HLVerticallyCenteredTextFieldCell : public QLabel {
  Q_OBJECT
 public:
  explicit HLVerticallyCenteredTextFieldCell(QWidget* parent = nullptr);
  ~HLVerticallyCenteredTextFieldCell() override;

  // The frame `frame` inset vertically by d = floor((height − ceil(h)) × 0.5) on each side, h
  // being the font's bounding height taken in single precision (0 without a font). A negative d
  // makes the frame taller.
  static QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame, std::optional<double> fontHeight);
  QRectF adjustedFrameToVerticallyCenterText(const QRectF& frame) const;

  // Told the text when an editing ends.
  using EditingDelegate = std::function<void(const QString& text)>;

  // Editing the cell's text in a field editor. `editor` becomes a child of `view` (the view the
  // cell is drawn in) laid over the centred frame of `frame` (in `view`'s coordinates), shows the
  // cell's text in the cell's font, colour and alignment, and takes the keyboard focus. Return,
  // Enter or the focus leaving the editor ends the editing: the cell takes the editor's text, the
  // editor is hidden, and `delegate` is told the text. A new editing ends the one still open.
  //
  // editWithFrame begins with `event`, the mouse press that asked for the editing (in `view`'s
  // coordinates; none: the cursor goes to the end), handed on to the editor, so that the cursor
  // goes where the press fell.
  void editWithFrame(const QRectF& frame, QWidget* view, QLineEdit* editor, EditingDelegate delegate,
                     const QMouseEvent* event);
  // selectWithFrame begins with `length` characters from `start` selected (cut to the text).
  void selectWithFrame(const QRectF& frame, QWidget* view, QLineEdit* editor, EditingDelegate delegate, int start,
                       int length);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the editor over `frame` (already centred) and begins the editing.
  void beginEditing(const QRectF& frame, QWidget* view, QLineEdit* editor, EditingDelegate delegate);
  void endEditing();

  QPointer<QLineEdit> editor_;
  EditingDelegate delegate_;
  QMetaObject::Connection returnPressed_;
  // Sees the editors lose the focus.
  std::unique_ptr<appkit::EventHook> focusHook_;
};
