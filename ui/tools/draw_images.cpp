// Draws the application's images into a resource folder: norvo_draw_images <folder>.
// bar_icon: the status-bar icon, a voice mouse seen from above with a sound wave beside it,
// in black on transparent (the status area tints it), at 1x (18 points) and 2x.
// AppIcon_<size>: the application's icon for the desktop's menus, the same mouse and wave in white
// on a blue rounded square, at 48 and 256 pixels.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>
#include <tuple>
#include <utility>

namespace {

// The voice mouse and its sound wave in an 18-point square.
void drawMouse(QPainter& p, QColor color) {
  QPen pen(color, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Mouse body and the split between its buttons.
  QPainterPath body;
  body.addRoundedRect(QRectF(2.5, 2.0, 9.0, 14.0), 4.5, 4.5);
  p.drawPath(body);
  p.drawLine(QPointF(7.0, 2.5), QPointF(7.0, 7.0));
  p.drawLine(QPointF(2.8, 7.5), QPointF(11.2, 7.5));
  // Sound waves.
  p.drawArc(QRectF(10.5, 5.5, 4.0, 7.0), -60 * 16, 120 * 16);
  p.drawArc(QRectF(11.5, 3.5, 5.5, 11.0), -60 * 16, 120 * 16);
}

QImage barIcon(int scale) {
  const int size = 18 * scale;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  drawMouse(p, Qt::black);
  p.end();
  return image;
}

QImage appIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 48.0, size / 48.0);
  QLinearGradient fill(0, 2, 0, 46);
  fill.setColorAt(0, QColor(0x3B, 0x8C, 0xFF));
  fill.setColorAt(1, QColor(0x1B, 0x4D, 0xB8));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
  // The status-bar drawing, 18 points, centred at twice its size.
  p.translate(6, 6);
  p.scale(2, 2);
  drawMouse(p, Qt::white);
  p.end();
  return image;
}

// ---- Main window: backgrounds, title bar, tab and title-button icons ----------------------------
// bgImage-1 ... bgImage-6: dark backgrounds with soft light (760x520); title_bg_icon: the title
// bar's tile (400x48; a glow in the 300-point left cap, a plain middle and right cap); the tab
// icons in grey (<name>_nor) and blue (<name>), 24 points; the title buttons' icons, 20 points.

QImage mainBackground(QColor top, QColor bottom, QColor glow) {
  QImage image(760, 520, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 760, 520);
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.fillRect(image.rect(), fill);
  for (auto [x, y, r, a] : {std::tuple{620.0, 120.0, 360.0, 70}, std::tuple{120.0, 460.0, 300.0, 45}}) {
    QRadialGradient light(x, y, r);
    QColor c = glow;
    c.setAlpha(a);
    light.setColorAt(0, c);
    c.setAlpha(0);
    light.setColorAt(1, c);
    p.fillRect(image.rect(), light);
  }
  p.end();
  return image;
}

QImage titleTile() {
  QImage image(400, 48, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  QLinearGradient fill(0, 0, 0, 48);
  fill.setColorAt(0, QColor(0x20, 0x23, 0x2B));
  fill.setColorAt(1, QColor(0x28, 0x2C, 0x36));
  p.fillRect(image.rect(), fill);
  QLinearGradient glow(0, 0, 300, 0);
  glow.setColorAt(0, QColor(0x2A, 0x99, 0xFF, 70));
  glow.setColorAt(1, QColor(0x2A, 0x99, 0xFF, 0));
  p.fillRect(QRect(0, 0, 300, 48), glow);
  p.fillRect(QRect(0, 47, 400, 1), QColor(255, 255, 255, 28));
  p.end();
  return image;
}

QImage icon(int size, const std::function<void(QPainter&)>& draw) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  p.end();
  return image;
}

QPen iconPen(QColor color, double width = 1.8) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void sparkle(QPainter& p, QPointF c, double r) {
  QPainterPath star;
  star.moveTo(c.x(), c.y() - r);
  star.quadTo(c, QPointF(c.x() + r, c.y()));
  star.quadTo(c, QPointF(c.x(), c.y() + r));
  star.quadTo(c, QPointF(c.x() - r, c.y()));
  star.quadTo(c, QPointF(c.x(), c.y() - r));
  p.drawPath(star);
}

QImage aiItem(QColor color) {
  return icon(24, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    sparkle(p, QPointF(10, 13), 8.5);
    sparkle(p, QPointF(19, 5), 4);
  });
}

void globe(QPainter& p, QRectF box, QColor color, double width) {
  p.setPen(iconPen(color, width));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(box);
  const QPointF c = box.center();
  p.drawEllipse(QRectF(c.x() - box.width() / 4, box.top(), box.width() / 2, box.height()));
  p.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
}

QImage languageItem(QColor color) {
  return icon(24, [&](QPainter& p) { globe(p, QRectF(3, 3, 18, 18), color, 1.8); });
}

QImage actionItem(QColor color) {
  return icon(24, [&](QPainter& p) {
    QPainterPath bolt;
    bolt.moveTo(14, 2);
    bolt.lineTo(5, 14);
    bolt.lineTo(11.5, 14);
    bolt.lineTo(9.5, 22);
    bolt.lineTo(19, 9.5);
    bolt.lineTo(12.5, 9.5);
    bolt.closeSubpath();
    p.setPen(iconPen(color, 1.2));
    p.setBrush(color);
    p.drawPath(bolt);
  });
}

QImage otherItem(QColor color) {
  return icon(24, [&](QPainter& p) {
    p.setPen(iconPen(color));
    for (auto [y, knob] : {std::pair{6.0, 15.0}, std::pair{12.0, 8.0}, std::pair{18.0, 13.0}}) {
      p.drawLine(QPointF(3, y), QPointF(21, y));
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(knob, y), 2.6, 2.6);
    }
  });
}

QImage palette(QColor color) {
  return icon(20, [&](QPainter& p) {
    QPainterPath body;
    body.addEllipse(QRectF(2, 2, 16, 16));
    QPainterPath hole;
    hole.addEllipse(QRectF(11.5, 11.5, 4, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(body.subtracted(hole));
    p.setBrush(QColor(0x20, 0x23, 0x2B));
    for (QPointF dot : {QPointF(6.5, 8), QPointF(10, 5.5), QPointF(13.5, 8), QPointF(6.5, 12.5)}) {
      p.drawEllipse(dot, 1.5, 1.5);
    }
  });
}

QImage helpIcon(QColor color) {
  return icon(20, [&](QPainter& p) {
    p.setPen(iconPen(color, 1.6));
    p.drawEllipse(QRectF(2, 2, 16, 16));
    QPainterPath mark;
    mark.moveTo(7.5, 8);
    mark.cubicTo(7.5, 4.8, 12.5, 4.8, 12.5, 8);
    mark.cubicTo(12.5, 10, 10, 10.2, 10, 12);
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(10, 14.6), 1.1, 1.1);
  });
}

QImage languageIcon(QColor color) {
  return icon(20, [&](QPainter& p) { globe(p, QRectF(2, 2, 16, 16), color, 1.6); });
}

// The other-settings page's switch, 52x30: a pill in the on (0x30FFD6) or off (0x999999) colour
// with a white knob on the right when on, on the left when off.
QImage settingSwitch(bool on) {
  QImage image(52, 30, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(on ? QColor(0x30, 0xFF, 0xD6) : QColor(0x99, 0x99, 0x99));
  p.drawRoundedRect(QRectF(1, 3, 50, 24), 12, 12);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(on ? 29 : 3, 5, 20, 20));
  p.end();
  return image;
}

bool saveMainWindowImages(const QString& folder) {
  bool ok = true;
  auto save = [&](const QImage& image, const QString& name) { ok = image.save(folder + "/" + name + ".png") && ok; };
  const QColor backgrounds[][3] = {
      {QColor(0x1B, 0x2A, 0x4E), QColor(0x24, 0x27, 0x33), QColor(0x3B, 0x8C, 0xFF)},
      {QColor(0x10, 0x3A, 0x3E), QColor(0x1C, 0x24, 0x2C), QColor(0x2F, 0xD1, 0xC4)},
      {QColor(0x38, 0x1F, 0x4F), QColor(0x1E, 0x1B, 0x2D), QColor(0xB0, 0x6C, 0xFF)},
      {QColor(0x3A, 0x3F, 0x4A), QColor(0x22, 0x25, 0x2C), QColor(0xC8, 0xD2, 0xE0)},
      {QColor(0x1D, 0x3D, 0x2A), QColor(0x18, 0x22, 0x1E), QColor(0x6F, 0xD9, 0x8C)},
      {QColor(0x4A, 0x1F, 0x2B), QColor(0x22, 0x1A, 0x1F), QColor(0xFB, 0x97, 0x61)},
  };
  for (int i = 0; i < 6; ++i) {
    save(mainBackground(backgrounds[i][0], backgrounds[i][1], backgrounds[i][2]), QString("bgImage-%1").arg(i + 1));
  }
  save(titleTile(), "title_bg_icon");
  const QColor grey(0x99, 0x99, 0x99), blue(0x2A, 0x99, 0xFF), white(255, 255, 255, 220);
  save(aiItem(grey), "ai_item_nor");
  save(aiItem(blue), "ai_item");
  save(languageItem(grey), "language_item_nor");
  save(languageItem(blue), "language_item");
  save(actionItem(grey), "action_item_nor");
  save(actionItem(blue), "action_item");
  save(otherItem(grey), "other_item_nor");
  save(otherItem(blue), "other_item");
  save(palette(white), "ai_color_nor");
  save(palette(blue), "ai_color_sel");
  save(helpIcon(white), "title_help");
  save(languageIcon(white), "title_language");
  save(settingSwitch(true), "otherSetting_sel");
  save(settingSwitch(false), "otherSetting_nor");
  return ok;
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
  ok = saveMainWindowImages(folder) && ok;
  for (int size : {48, 256}) ok = appIcon(size).save(folder + QString("/AppIcon_%1.png").arg(size)) && ok;
  return ok ? 0 : 1;
}
