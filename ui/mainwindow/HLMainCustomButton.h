// The button of the main window and its pages: a push button whose look comes from one of four
// states (normal, hover, highlight, selected), each with its own title colour, image, background
// colour, border colour, border width and corner radius. It can work as a toggle. The button
// changes state by itself on hover, press and release, and sends its action on a release while
// the pointer is over it. From the keyboard, Tab reaches it and Space or Enter acts as a click;
// a ring in the focus colour marks it while it has the focus.
//
// Interface files may name the button ("HLMainCustomButton") and give it, like any button there,
// an image (`imageName`: an image of the main bundle), where that image goes beside the title
// (`imagePosition`) and how it is scaled (`imageScaling`).
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <array>
#include <functional>

#include "appkit/nib.h"

class HLMainCustomButton : public QPushButton, public appkit::ActionSender {
  Q_OBJECT
  Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
  Q_PROPERTY(int imagePosition READ imagePosition WRITE setImagePosition)
  Q_PROPERTY(int imageScaling READ imageScaling WRITE setImageScaling)

 public:
  enum State : unsigned long { normal = 0, hoverState = 1, highlight = 2, selectedState = 3 };
  // Where the image goes: the platform's numbering.
  enum ImagePosition {
    noImage = 0,
    imageOnly = 1,
    imageLeft = 2,
    imageRight = 3,
    imageBelow = 4,
    imageAbove = 5,
    imageOverlaps = 6
  };
  // How the image fits the button: the platform's numbering.
  enum ImageScaling { proportionallyDown = 0, axesIndependently = 1, scaleNone = 2, proportionallyUpOrDown = 3 };
  enum class Origin { code, interfaceFile };

  // Made in code: every title colour starts clear.
  explicit HLMainCustomButton(QWidget* parent = nullptr) : HLMainCustomButton(parent, Origin::code) {}
  // Made from an interface file: the normal title colour starts black.
  HLMainCustomButton(QWidget* parent, Origin origin);
  // Lets interface files name the class. Idempotent.
  static void registerViewClass();

  // ---- State ------------------------------------------------------------------------------------
  unsigned long buttonState() const { return buttonState_; }
  // Changes the state only when it differs; `selected` becomes true exactly for 3; the new state's
  // look is applied.
  void setButtonState(unsigned long state);
  bool selected() const { return selected_; }
  void setSelected(bool on) { selected_ = on; }
  bool hover() const { return hover_; }
  void setHover(bool on) { hover_ = on; }
  bool mouseUp() const { return mouseUp_; }
  void setMouseUp(bool on) { mouseUp_ = on; }
  bool canSelected() const { return canSelected_; }
  void setCanSelected(bool on);  // re-applies the current look
  bool hasBorder() const { return hasBorder_; }
  void setHasBorder(bool on);  // re-applies the current look

  // ---- Per-state looks (plain setters: nothing is redrawn) ---------------------------------------
  // What the button shows in one state: the layer's corner radius, border width, border and
  // background colours, the title colour, and the image (none: the image last shown stays).
  struct Look {
    double cornerRadius = 0;
    double borderWidth = 0;
    QColor borderColor;
    QColor titleColor;
    QColor backgroundColor;
    QPixmap image;
  };

 private:
  // One look for each state, indexed by the state; before the names below, which refer into it.
  std::array<Look, 4> looks_;

 public:
  // The looks' fields under their own names.
  double& cornerNormalRadius = looks_[normal].cornerRadius;
  double& cornerHoverRadius = looks_[hoverState].cornerRadius;
  double& cornerHighlightRadius = looks_[highlight].cornerRadius;
  double& cornerSelectedRadius = looks_[selectedState].cornerRadius;
  double& borderNormalWidth = looks_[normal].borderWidth;
  double& borderHoverWidth = looks_[hoverState].borderWidth;
  double& borderHighlightWidth = looks_[highlight].borderWidth;
  double& borderSelectedWidth = looks_[selectedState].borderWidth;
  QColor& borderNormalColor = looks_[normal].borderColor;
  QColor& borderHoverColor = looks_[hoverState].borderColor;
  QColor& borderHighlightColor = looks_[highlight].borderColor;
  QColor& borderSelectedColor = looks_[selectedState].borderColor;
  QColor& normalColor = looks_[normal].titleColor;
  QColor& hoverColor = looks_[hoverState].titleColor;
  QColor& highlightColor = looks_[highlight].titleColor;
  QColor& selectedColor = looks_[selectedState].titleColor;
  QColor& backgroundNormalColor = looks_[normal].backgroundColor;
  QColor& backgroundHoverColor = looks_[hoverState].backgroundColor;
  QColor& backgroundHighlightColor = looks_[highlight].backgroundColor;
  QColor& backgroundSelectedColor = looks_[selectedState].backgroundColor;
  void setNormalColor(const QColor& c) { normalColor = c; }
  void setHoverColor(const QColor& c) { hoverColor = c; }
  void setHighlightColor(const QColor& c) { highlightColor = c; }
  void setSelectedColor(const QColor& c) { selectedColor = c; }
  void setNormalImage(const QPixmap& image) { looks_[normal].image = image; }
  void setHoverImage(const QPixmap& image) { looks_[hoverState].image = image; }
  void setHighlightImage(const QPixmap& image) { looks_[highlight].image = image; }
  void setSelectedImage(const QPixmap& image) { looks_[selectedState].image = image; }
  const QPixmap& normalImage() const { return looks_[normal].image; }
  const QPixmap& hoverImage() const { return looks_[hoverState].image; }
  const QPixmap& highlightImage() const { return looks_[highlight].image; }
  const QPixmap& selectedImage() const { return looks_[selectedState].image; }
  // The image last shown: the fallback of a state without an image of its own.
  const QPixmap& defaultImage() const { return defaultImage_; }
  void setDefaultImage(const QPixmap& image) { defaultImage_ = image; }

  // ---- Title --------------------------------------------------------------------------------------
  // Sets the title, then colours it with the normal colour (whatever the state).
  void setTitle(const QString& title);
  QString title() const { return text(); }
  // Recolours the whole title; an empty title keeps no colour.
  void setFontColor(const QColor& color);
  // The colour the title is drawn in (black until the title is first coloured).
  QColor fontColor() const { return fontColor_.isValid() ? fontColor_ : QColor::fromRgbF(0, 0, 0); }

  // Applies the look of `state` without changing `buttonState`.
  void updateButtonApperaceWithState(unsigned long state);

  // ---- What is drawn (the platform button's image and the layer) --------------------------------
  const QPixmap& image() const { return image_; }
  void setImage(const QPixmap& image);
  double layerCornerRadius() const { return layerCornerRadius_; }
  double layerBorderWidth() const { return layerBorderWidth_; }
  QColor layerBorderColor() const { return layerBorderColor_; }
  QColor layerBackgroundColor() const { return layerBackgroundColor_; }

  QString imageName() const { return imageName_; }
  void setImageName(const QString& name);
  int imagePosition() const { return imagePosition_; }
  void setImagePosition(int position);
  int imageScaling() const { return imageScaling_; }
  void setImageScaling(int scaling);

  // ---- Action -------------------------------------------------------------------------------------
  // Sent on the main queue's next turn after a click; nothing is sent without one.
  const std::function<void(HLMainCustomButton* sender)>& action() const { return action_; }
  void setAction(std::function<void(HLMainCustomButton* sender)> action) { action_ = std::move(action); }
  void setActionHandler(std::function<void(QWidget* sender)> handler) override;

  // ---- Pointer ------------------------------------------------------------------------------------
  void mouseEntered();
  void mouseExited();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void commonInitialize();
  void initializeUI();
  void sendActionLater();

  unsigned long buttonState_ = normal;
  bool selected_ = false, hover_ = false, mouseUp_ = false, canSelected_ = false, hasBorder_ = false;
  QPixmap defaultImage_;
  QColor fontColor_;
  QPixmap image_;
  double layerCornerRadius_ = 0, layerBorderWidth_ = 0;
  QColor layerBorderColor_, layerBackgroundColor_;
  QString imageName_;
  int imagePosition_ = imageLeft;
  int imageScaling_ = proportionallyDown;
  std::function<void(HLMainCustomButton*)> action_;
};
