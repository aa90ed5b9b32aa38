/*
 * Represents a status item as a system tray icon. A title is drawn into a pixmap, which becomes
 * the icon, and is also set as the tooltip. A left click or a context request on the icon runs the
 * item's action.
 */
#include "appkit/status_item.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <atomic>

#include "foundation/log.h"

namespace appkit {

bool StatusItem::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

StatusItem::StatusItem(double length) : length_(length) {
  tray_ = std::make_unique<QSystemTrayIcon>();
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) performClick();
                   });
  if (!isTrayAvailable()) {
    // Static, so the missing tray is logged once per process, however many items are made.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) ns::systemLog("status bar: the desktop has no system tray; status items are not shown");
  }
}

StatusItem::~StatusItem() = default;

void StatusItem::setTitle(const std::string& title) {
  title_ = title;
  const QString text = QString::fromStdString(title);
  tray_->setToolTip(text);
  QFont font;
  font.setPixelSize(14);
  QFontMetrics metrics(font);
  // Width is the text advance plus 6, never below 22: an advance of 40 gives a 46×22 pixmap.
  const int width = std::max(22, metrics.horizontalAdvance(text) + 6);
  QPixmap pixmap(width, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
  painter.end();
  setImage(QIcon(pixmap));
}

void StatusItem::setImage(const QIcon& image) {
  tray_->setIcon(image);
  // The icon is set regardless, but it is only shown when a tray exists.
  if (isTrayAvailable()) tray_->show();
}

void StatusItem::performClick() {
  if (action_) action_();
}

// An empty rectangle when the icon is not visible.
QRect StatusItem::buttonGeometry() const { return tray_->isVisible() ? tray_->geometry() : QRect(); }

bool StatusItem::isShown() const { return tray_->isVisible(); }

}  // namespace appkit
