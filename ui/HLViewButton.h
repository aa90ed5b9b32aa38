// The shared body of the view-based buttons HLCoreCustomButton and HLWorldTranslationButton: a
// plain view that draws a background (colour or pattern image, any corners rounded) and a title,
// with a second look while pressed, and sends an action to a target.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "appkit/nib.h"

class HLViewButton : public QWidget, public appkit::ActionSender {
 public:
  // Corners of `rectCorners`.
  enum Corner { topLeft = 1, topRight = 2, bottomLeft = 4, bottomRight = 8, allCorners = -1 };

  explicit HLViewButton(QWidget* parent = nullptr);

  QObject* target() const { return target_; }
  void setTarget(QObject* target) { target_ = target; }  // held weakly
  // The action, sent with the button as its argument while the target exists.
  const std::function<void(HLViewButton* sender)>& action() const { return action_; }
  void setAction(std::function<void(HLViewButton* sender)> action) { action_ = std::move(action); }

  bool isHandCursor() const { return isHandCursor_; }
  void setIsHandCursor(bool on) { isHandCursor_ = on; }

  bool mouseDown() const { return mouseDown_; }
  void setMouseDown(bool down);
  double radius() const { return radius_; }
  void setRadius(double radius);
  long rectCorners() const { return rectCorners_; }
  void setRectCorners(long corners);
  const QString& defaultTitle() const { return defaultTitle_; }
  void setDefaultTitle(const QString& title);
  const QString& selectedTitle() const { return selectedTitle_; }
  void setSelectedTitle(const QString& title);
  long textAlignment() const { return textAlignment_; }  // 0 left, 1 centred, other right
  void setTextAlignment(long alignment);
  // 0 none, 1 single underline, 2 double underline, 3 single strikethrough, 4 double strikethrough.
  long textUnderLineStyle() const { return textUnderLineStyle_; }
  void setTextUnderLineStyle(long style);

  // Unset until given; setters store the value and request a redraw only when it changed.
  const std::optional<QColor>& defaultTitleColor() const { return defaultTitleColor_; }
  void setDefaultTitleColor(std::optional<QColor> color);
  const std::optional<QColor>& selectedTitleColor() const { return selectedTitleColor_; }
  void setSelectedTitleColor(std::optional<QColor> color);
  const std::optional<QFont>& defaultFont() const { return defaultFont_; }
  void setDefaultFont(std::optional<QFont> font);
  const std::optional<QFont>& selectedFont() const { return selectedFont_; }
  void setSelectedFont(std::optional<QFont> font);
  const std::optional<QPixmap>& defaultBackgroundImage() const { return defaultBackgroundImage_; }
  void setDefaultBackgroundImage(std::optional<QPixmap> image);
  const std::optional<QPixmap>& selectedBackgroundImage() const { return selectedBackgroundImage_; }
  void setSelectedBackgroundImage(std::optional<QPixmap> image);
  const std::optional<QColor>& defaultBackgroundColor() const { return defaultBackgroundColor_; }
  void setDefaultBackgroundColor(std::optional<QColor> color);
  const std::optional<QColor>& selectedBackgroundColor() const { return selectedBackgroundColor_; }
  void setSelectedBackgroundColor(std::optional<QColor> color);

  // Requests a full redraw while the button is in a superview.
  void setNeedsDisplay();

  // The look chosen for the current state, with the fill-ins (for tests and drawing).
  struct Look {
    QString title;
    QFont font;
    QColor titleColor;
    std::optional<QColor> backgroundColor;
    std::optional<QPixmap> backgroundImage;
  };
  Look currentLook() const;
  // Where the title goes in the bounds.
  QRectF titleRect() const;
  // The background shape for a redraw of `rect`.
  QPainterPath backgroundPath(const QRectF& rect) const;

  void setActionHandler(std::function<void(QWidget* sender)> handler) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // Sends the action when a target and an action are set.
  void sendAction();
  // Only the primary button presses and releases; the others pass to the view below.
  static bool primaryButton(QMouseEvent* event);
  // The press point, in the button's coordinates, lies inside it.
  bool inside(const QPointF& point) const { return rect().contains(point.toPoint()); }
  virtual void logHover(bool entered, bool cursorSet) { (void)entered, (void)cursorSet; }

 private:
  QSizeF titleSize(const Look& look) const;
  void changed() { setNeedsDisplay(); }

  QPointer<QObject> target_;
  std::function<void(HLViewButton*)> action_;
  bool isHandCursor_ = false;
  bool mouseDown_ = false;
  double radius_ = 0;
  long rectCorners_ = 0;
  QString defaultTitle_, selectedTitle_;
  long textAlignment_ = 0;
  long textUnderLineStyle_ = 0;
  std::optional<QColor> defaultTitleColor_, selectedTitleColor_;
  std::optional<QFont> defaultFont_, selectedFont_;
  std::optional<QPixmap> defaultBackgroundImage_, selectedBackgroundImage_;
  std::optional<QColor> defaultBackgroundColor_, selectedBackgroundColor_;
};
