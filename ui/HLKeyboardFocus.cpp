#include "HLKeyboardFocus.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <utility>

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

// Gives a widget the focus whenever its window shows.
class FocusWhenShown : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) static_cast<QWidget*>(watched)->setFocus(Qt::OtherFocusReason);
    return false;
  }
};

// Escape, as it reaches a window from the control with the focus (the controls pass it on).
class CancelOnEscape : public QObject {
 public:
  CancelOnEscape(QWidget* window, std::function<void()> cancel) : QObject(window), cancel_(std::move(cancel)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    if (!key->isAutoRepeat()) {
      auto cancel = cancel_;  // cancelling may end the window's owner
      cancel();
    }
    return true;
  }

 private:
  std::function<void()> cancel_;
};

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

// The keys of a picker's list, and the ring's reasons to follow and redraw.
class Choosable : public QObject {
 public:
  Choosable(QAbstractItemView* list, std::function<void(int)> choose)
      : QObject(list), list_(list), viewport_(list->viewport()), mark_(new RowMark(list)), choose_(std::move(choose)) {
    list->installEventFilter(this);
    viewport_->installEventFilter(this);
    auto redraw = [mark = mark_] { mark->update(); };
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, mark_, redraw);
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, mark_, redraw);
  }

  // Only the mark is touched on the events a list may still get while it is being destroyed.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == viewport_) {
      if (event->type() == QEvent::Resize || event->type() == QEvent::Move) mark_->follow(viewport_);
      return false;
    }
    switch (event->type()) {
      case QEvent::Show:
        list_->setFocus(Qt::OtherFocusReason);
        // Once the rows are laid out, the current one is in sight.
        QMetaObject::invokeMethod(
            list_, [list = list_] { list->scrollTo(list->currentIndex()); }, Qt::QueuedConnection);
        break;
      case QEvent::FocusIn:
      case QEvent::FocusOut: mark_->update(); break;
      case QEvent::KeyPress: return keyPress(static_cast<QKeyEvent*>(event));
      default: break;
    }
    return false;
  }

 private:
  bool keyPress(QKeyEvent* event) {
    const int rows = list_->model() ? list_->model()->rowCount() : 0;
    switch (event->key()) {
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        const QModelIndex current = list_->currentIndex();
        if (event->isAutoRepeat() || !current.isValid()) return true;
        auto choose = choose_;  // the choice may close the list's window and end its owner
        choose(current.row());
        return true;
      }
      // The table's own Home and End move along the row: here they go to the first and last row.
      case Qt::Key_Home: setCurrentRow(list_, 0); return true;
      case Qt::Key_End: setCurrentRow(list_, rows - 1); return true;
      default: return false;  // the arrows and page keys as the list has them
    }
  }

  QAbstractItemView* list_;
  QWidget* viewport_;
  RowMark* mark_;
  std::function<void(int)> choose_;
};

}  // namespace

void focusWhenShown(QWidget* widget) { widget->installEventFilter(new FocusWhenShown(widget)); }

void cancelOnEscape(QWidget* window, std::function<void()> cancel) {
  new CancelOnEscape(window, std::move(cancel));  // owned by the window
}

void makeChoosable(QAbstractItemView* list, std::function<void(int row)> choose) {
  list->setFocusPolicy(Qt::StrongFocus);
  new Choosable(list, std::move(choose));  // owned by the list
}

void setCurrentRow(QAbstractItemView* list, int row) {
  QAbstractItemModel* model = list->model();
  if (!model || row < 0 || row >= model->rowCount()) return;
  list->setCurrentIndex(model->index(row, 0));
}

}  // namespace keyboard_focus
