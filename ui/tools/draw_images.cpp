// Draws the application's images into a resource folder: norvo_draw_images <folder>.
// bar_icon: the status-bar icon, a voice mouse seen from above with a sound wave beside it,
// in black on transparent (the status area tints it), at 1x (18 points) and 2x.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage barIcon(int scale) {
  const int size = 18 * scale;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  QPen pen(Qt::black, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // Mouse body and the split between its buttons.
  QPainterPath body;
  body.addRoundedRect(QRectF(2.5, 2.0, 9.0, 14.0), 4.5, 4.5);
  p.drawPath(body);
  p.drawLine(QPointF(7.0, 2.5), QPointF(7.0, 7.0));
  p.drawLine(QPointF(2.8, 7.5), QPointF(11.2, 7.5));
  // Sound waves.
  p.drawArc(QRectF(10.5, 5.5, 4.0, 7.0), -60 * 16, 120 * 16);
  p.drawArc(QRectF(11.5, 3.5, 5.5, 11.0), -60 * 16, 120 * 16);
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resource folder>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  bool ok = barIcon(1).save(folder + "/bar_icon.png") && barIcon(2).save(folder + "/bar_icon@2x.png");
  return ok ? 0 : 1;
}
