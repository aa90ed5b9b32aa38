/*
 * The trigger's view: it loads its two outlets, draws the 28 x 28 badge icon, and on a left press
 * replaces any word-translation window with a new one for the trigger's text, then closes the
 * trigger. The trigger window hands presses to leftMouseWithEvent. showTranslationWindows copies
 * the trigger's translators into the new view before calling translateSelection, so the services
 * are in place before the text is sent.
 */
#include "HLWorldTranslationView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "HLColor.h"
#include "HLWorldTranslationTextWindow.h"
#include "HLWorldTranslationWindow.h"
#include "WordTranslationNames.h"
#include "appkit/screen.h"

HLWorldTranslationView::HLWorldTranslationView(HLWorldTranslationWindow* window)
    : appkit::ViewController("HLWorldTranslationView"), window_(window) {
  outlet("bgView", &bgView);
  outlet("bgImg", &bgImg);
}

void HLWorldTranslationView::viewDidLoad() { bgImg->setPixmap(icon()); }

QPixmap HLWorldTranslationView::icon() {
  // The pixmap is sized in device pixels and tagged with the ratio: at ratio 2 it is 56 x 56
  // pixels but draws as 28 x 28 points. Without an application the ratio is 1.
  const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(QSize(28, 28) * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath badge;
  badge.addRoundedRect(QRectF(0, 0, 28, 28), 7, 7);
  p.fillPath(badge, colorWithRGB(0xFB9761));
  QFont font;
  font.setPixelSize(17);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, 28, 28), Qt::AlignCenter, QStringLiteral("译"));
  p.end();
  return pixmap;
}

void HLWorldTranslationView::leftMouseWithEvent(QMouseEvent*) {
  showTranslationWindows();
  // The order matters: showTranslationWindows reads the trigger's text and translators through
  // window_, so the trigger is closed only afterwards.
  if (window_) window_->close();  // deleted once this event is over
}

void HLWorldTranslationView::showTranslationWindows() {
  // At most one word-translation window: the others go (the platform hid them and kept them).
  for (auto* w : HLWorldTranslationTextWindow::windows()) w->close();
  auto* window = new HLWorldTranslationTextWindow(QRect(0, 0, 320, 430));
  const appkit::Screen main = appkit::Screen::main();
  // The origin is the window's bottom-left corner. On an 800-point screen x is 800 - 470 - 50 =
  // 280, so the 320-point window ends 200 points left of the right edge. An empty screen frame
  // gives x = -520.
  const int x = (main.frame.isEmpty() ? 0 : main.frame.width()) - 470 - 50;
  window->setFrameOrigin(QPoint(x, 100));
  window->setLevel(appkit::kModalPanelWindowLevel);
  window->orderFront();
  // With no trigger the new view keeps its own translators and is given an empty text.
  if (window_) window->view()->translators = window_->translators;
  window->view()->translateSelection(window_ ? window_->text() : std::string());
}
