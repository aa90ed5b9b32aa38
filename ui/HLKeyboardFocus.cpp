#include "HLKeyboardFocus.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "appkit/event_hook.h"

namespace keyboard_focus {

QColor ringColor() { return QColor(0x2A, 0x99, 0xFF); }

void drawRing(QPainter& painter, const QRectF& bounds, double cornerRadius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipping(false);
  painter.setOpacity(1.0);
  const double half = kRingWidth / 2;
  const double radius = std::max(0.0, cornerRadius - half);
  painter.setPen(QPen(ringColor(), kRingWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
  painter.restore();
}

bool isPressKey(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }

void clickWithKeys(QWidget* button, std::function<void()> click) {
  button->setFocusPolicy(Qt::TabFocus);
  new appkit::EventHook(
      button,
      [button, click = std::move(click)](QObject*, QEvent* event) {
        switch (event->type()) {
          case QEvent::FocusIn:
          case QEvent::FocusOut: button->update(); return false;
          case QEvent::KeyPress:
          case QEvent::KeyRelease: break;
          default: return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isPressKey(key->key())) return false;
        key->accept();
        // The press acts; the release finds it done.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && button->isEnabled()) {
          auto clicking = click;  // the click may end the button, and this hook with it
          clicking();
        }
        return true;
      },
      button);  // owned by the button
}

void makeFocusable(QPushButton* button) {
  button->setFocusPolicy(Qt::TabFocus);
  // Enter presses the button as Space does (outside dialogs only a default button takes Enter).
  button->setAutoDefault(true);
  const QString rule =
      QString("QPushButton:focus { border: %1px solid %2; }").arg(static_cast<int>(kRingWidth)).arg(ringColor().name());
  const QString sheet = button->styleSheet();
  if (!sheet.contains(rule)) button->setStyleSheet(sheet.isEmpty() ? rule : sheet + "\n" + rule);
}

namespace {

// The ring around a list's current row, drawn while the list has the focus. It lies over the
// list's viewport as a sibling, so rows drawn by widgets of their own stay beneath it.
class RowMark : public QWidget {
 public:
  explicit RowMark(QAbstractItemView* list) : QWidget(list), list_(list) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    follow(list->viewport());
    raise();
  }
  // Covers the viewport again after it moved or changed its size.
  void follow(QWidget* viewport) { setGeometry(viewport->geometry()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QModelIndex current = list_->currentIndex();
    if (!list_->hasFocus() || !current.isValid()) return;
    const QRect cell = list_->visualRect(current);  // in the viewport's coordinates, which are this widget's
    QPainter painter(this);
    drawRing(painter, QRectF(0, cell.top(), width(), cell.height()), 4);
  }

 private:
  QAbstractItemView* list_;
};

// A key that works a picker's list: true when the list took it.
bool choosingKey(QAbstractItemView* list, const std::function<void(int)>& choose, QKeyEvent* event) {
  const int rows = list->model() ? list->model()->rowCount() : 0;
  if (isPressKey(event->key())) {
    const QModelIndex current = list->currentIndex();
    if (event->isAutoRepeat() || !current.isValid()) return true;
    auto chosen = choose;  // the choice may close the list's window and end its owner
    chosen(current.row());
    return true;
  }
  switch (event->key()) {
    // The table's own Home and End move along the row: here they go to the first and last row.
    case Qt::Key_Home: setCurrentRow(list, 0); return true;
    case Qt::Key_End: setCurrentRow(list, rows - 1); return true;
    default: return false;  // the arrows and page keys as the list has them
  }
}

}  // namespace

void focusWhenShown(QWidget* widget) {
  new appkit::EventHook(widget, appkit::whenShown([widget] { widget->setFocus(Qt::OtherFocusReason); }),
                        widget);  // owned by the widget
}

void cancelOnEscape(QWidget* window, std::function<void()> cancel) {
  // Escape, as it reaches the window from the control with the focus (the controls pass it on).
  new appkit::EventHook(
      window,
      [cancel = std::move(cancel)](QObject*, QEvent* event) {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        if (!key->isAutoRepeat()) {
          auto cancelling = cancel;  // cancelling may end the window's owner
          cancelling();
        }
        return true;
      },
      window);  // owned by the window
}

void makeChoosable(QAbstractItemView* list, std::function<void(int row)> choose) {
  list->setFocusPolicy(Qt::StrongFocus);
  QWidget* viewport = list->viewport();
  auto* mark = new RowMark(list);
  // The keys of the list, and the ring's reasons to follow and redraw. Only the mark is touched on
  // the events a list may still get while it is being destroyed, and the hook goes with the mark.
  auto* hook = new appkit::EventHook(
      list,
      [list, viewport, mark, choose = std::move(choose)](QObject* watched, QEvent* event) {
        if (watched == viewport) {
          if (event->type() == QEvent::Resize || event->type() == QEvent::Move) mark->follow(viewport);
          return false;
        }
        switch (event->type()) {
          case QEvent::Show:
            list->setFocus(Qt::OtherFocusReason);
            // Once the rows are laid out, the current one is in sight.
            QMetaObject::invokeMethod(
                list, [list] { list->scrollTo(list->currentIndex()); }, Qt::QueuedConnection);
            break;
          case QEvent::FocusIn:
          case QEvent::FocusOut: mark->update(); break;
          case QEvent::KeyPress: return choosingKey(list, choose, static_cast<QKeyEvent*>(event));
          default: break;
        }
        return false;
      },
      mark);
  hook->watch(viewport);
  auto redraw = [mark] { mark->update(); };
  QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, mark, redraw);
  QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, mark, redraw);
}

void setCurrentRow(QAbstractItemView* list, int row) {
  QAbstractItemModel* model = list->model();
  if (!model || row < 0 || row >= model->rowCount()) return;
  list->setCurrentIndex(model->index(row, 0));
}

}  // namespace keyboard_focus
