// A push button drawn entirely from its own layers: background and border on the button's layer,
// the image as a silhouette in the image colour, and the title. Its colours switch, with a short
// animation, between a normal set and a highlight set as the button's state goes between off (0)
// and on (1); a press toggles the state, so the button works as a momentary button (highlighted
// while pressed) or as a toggle. Tab reaches it, Space or Enter clicks it, and a ring in the focus
// colour marks it while it has the focus. The action page, the pop-ups and the word translation
// use it.
//
// The layers are kept as a model (the values the layers hold, and the animations added to
// them), which painting shows: an animated colour is painted at its in-between value on the
// process clock while the model already holds the target, as layers do.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appkit/nib.h"
#include "dispatch/clock.h"
#include "dispatch/delayed.h"

class HLCustomButton : public QAbstractButton, public appkit::ActionSender {
  Q_OBJECT
  Q_PROPERTY(bool momentary READ momentary WRITE setMomentary)
  Q_PROPERTY(double onAnimateDuration READ onAnimateDuration WRITE setOnAnimateDuration)
  Q_PROPERTY(double offAnimateDuration READ offAnimateDuration WRITE setOffAnimateDuration)
  Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
  Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
  Q_PROPERTY(double spacing READ spacing WRITE setSpacing)
  Q_PROPERTY(QColor borderNormalColor READ borderNormalColor WRITE setBorderNormalColor)
  Q_PROPERTY(QColor borderHighlightColor READ borderHighlightColor WRITE setBorderHighlightColor)
  Q_PROPERTY(QColor backgroundNormalColor READ backgroundNormalColor WRITE setBackgroundNormalColor)
  Q_PROPERTY(QColor backgroundHighlightColor READ backgroundHighlightColor WRITE setBackgroundHighlightColor)
  Q_PROPERTY(QColor imageNormalColor READ imageNormalColor WRITE setImageNormalColor)
  Q_PROPERTY(QColor imageHighlightColor READ imageHighlightColor WRITE setImageHighlightColor)
  Q_PROPERTY(QColor titleNormalColor READ titleNormalColor WRITE setTitleNormalColor)
  Q_PROPERTY(QColor titleHighlightColor READ titleHighlightColor WRITE setTitleHighlightColor)
  Q_PROPERTY(QString title READ title WRITE setTitle)
  Q_PROPERTY(int imagePosition READ imagePosition WRITE setImagePosition)
  Q_PROPERTY(bool imageHugsTitle READ imageHugsTitle WRITE setImageHugsTitle)
  Q_PROPERTY(int state READ state WRITE setState)

 public:
  // Where the image goes relative to the title.
  enum ImagePosition {
    NoImage = 0,
    ImageOnly = 1,
    ImageLeft = 2,
    ImageRight = 3,
    ImageBelow = 4,
    ImageAbove = 5,
    ImageOverlaps = 6,
    ImageLeading = 7,
    ImageTrailing = 8
  };

  // A layer's colour property; an invalid QColor is "none" (nothing painted).
  struct Animation {
    QColor from, to;
    double duration = 0;  // seconds
    dispatch::TimePoint start;
  };
  struct LayerModel {
    std::map<std::string, QColor> values;         // "borderColor", "backgroundColor", "foregroundColor"
    std::map<std::string, Animation> animations;  // by key path, kept after they finish
    QRectF frame;
    bool attached = false;  // a sublayer of the button's layer
    QString string;         // text layers: the title
    QFont font;             // text layers: the button's font
  };

  explicit HLCustomButton(QWidget* parent = nullptr);
  ~HLCustomButton() override;
  // Lets interface files name the class ("HLCustomButton"); a button made from one gets the
  // tracking area (awakeFromNib). Idempotent.
  static void registerViewClass();

  // What an interface file adds after loading: the tracking area that lets the pointer leaving
  // the button cancel a press. Buttons made in code have none.
  void awakeFromNib();
  bool hasTrackingArea() const { return trackingArea_; }

  bool mouseDown() const { return mouseDown_; }
  void setMouseDown(bool down) { mouseDown_ = down; }
  bool momentary() const { return momentary_; }
  void setMomentary(bool momentary);
  double onAnimateDuration() const { return onAnimateDuration_; }
  void setOnAnimateDuration(double seconds) { onAnimateDuration_ = seconds; }
  double offAnimateDuration() const { return offAnimateDuration_; }
  void setOffAnimateDuration(double seconds) { offAnimateDuration_ = seconds; }
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);

  QColor borderNormalColor() const { return borderNormalColor_; }
  void setBorderNormalColor(const QColor& c) { setColor(borderNormalColor_, c); }
  QColor borderHighlightColor() const { return borderHighlightColor_; }
  void setBorderHighlightColor(const QColor& c) { setColor(borderHighlightColor_, c); }
  QColor backgroundNormalColor() const { return backgroundNormalColor_; }
  void setBackgroundNormalColor(const QColor& c) { setColor(backgroundNormalColor_, c); }
  QColor backgroundHighlightColor() const { return backgroundHighlightColor_; }
  void setBackgroundHighlightColor(const QColor& c) { setColor(backgroundHighlightColor_, c); }
  QColor imageNormalColor() const { return imageNormalColor_; }
  void setImageNormalColor(const QColor& c) { setColor(imageNormalColor_, c); }
  QColor imageHighlightColor() const { return imageHighlightColor_; }
  void setImageHighlightColor(const QColor& c) { setColor(imageHighlightColor_, c); }
  QColor titleNormalColor() const { return titleNormalColor_; }
  void setTitleNormalColor(const QColor& c) { setColor(titleNormalColor_, c); }
  QColor titleHighlightColor() const { return titleHighlightColor_; }
  void setTitleHighlightColor(const QColor& c) { setColor(titleHighlightColor_, c); }

  // Moves and resizes the button; the title is laid out again, the image is not.
  void setFrame(const QRect& frame);

  QString title() const { return text(); }
  void setTitle(const QString& title);
  const QPixmap& image() const { return image_; }
  void setImage(const QPixmap& image);
  int imagePosition() const { return imagePosition_; }
  void setImagePosition(int position);
  bool imageHugsTitle() const { return imageHugsTitle_; }
  void setImageHugsTitle(bool hugs) { imageHugsTitle_ = hugs; }
  // 1 on; any other value counts as off.
  int state() const { return state_; }
  void setState(int state);

  // The action, sent with the button on a completed click.
  void setActionHandler(std::function<void(QWidget* sender)> handler) override { action_ = std::move(handler); }

  void removeAllAnimations();

  // The layer model (tests and painting).
  const LayerModel& layer() const { return layer_; }
  const LayerModel& imageLayer() const { return imageLayer_; }
  const LayerModel& titleLayer() const { return titleLayer_; }
  // Where the image silhouette sits inside the image layer (rounded to whole points).
  QRectF imageMaskFrame() const { return imageMask_; }
  // The opacity chosen once at creation: 1.0 when enabled, 0.5 when disabled.
  double alpha() const { return alpha_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setup();
  void setupImageLayer();
  void setupTitleLayer();
  void animateColorWithState(int state);
  void animateLayer(LayerModel& layer, const QColor& color, const std::string& keyPath, double duration);
  void setColor(QColor& member, const QColor& color);
  void toggleState();
  // A click from the keyboard.
  void keyClick();
  void pointerExited();
  void pointerEntered();
  QSizeF titleSize() const;
  QSizeF imageSize() const;
  // The colour a layer shows now: the animation's in-between value, else the model's.
  QColor presentColor(const LayerModel& layer, const std::string& keyPath) const;
  bool animating() const;

  bool trackingArea_ = false;
  bool mouseDown_ = false;
  bool pointerInside_ = false;
  bool momentary_ = false;
  double onAnimateDuration_ = 0, offAnimateDuration_ = 0;
  double cornerRadius_ = 0, borderWidth_ = 0, spacing_ = 0;
  QColor borderNormalColor_, borderHighlightColor_, backgroundNormalColor_, backgroundHighlightColor_;
  QColor imageNormalColor_, imageHighlightColor_, titleNormalColor_, titleHighlightColor_;
  QPixmap image_;
  int imagePosition_ = NoImage;
  bool imageHugsTitle_ = false;
  int state_ = 0;
  double alpha_ = 1.0;
  std::function<void(QWidget*)> action_;

  LayerModel layer_, imageLayer_, titleLayer_;
  QRectF imageMask_;
  // Repaints while an animation runs.
  std::unique_ptr<dispatch::Timer> ticker_;
};
