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

  // The look of `state`.
  const Look& look(State state) const { return looks_[state]; }

  // The looks' fields under the names the button has always given them.
  double cornerNormalRadius() const { return looks_[normal].cornerRadius; }
  void setCornerNormalRadius(double radius) { looks_[normal].cornerRadius = radius; }
  double cornerHoverRadius() const { return looks_[hoverState].cornerRadius; }
  void setCornerHoverRadius(double radius) { looks_[hoverState].cornerRadius = radius; }
  double cornerHighlightRadius() const { return looks_[highlight].cornerRadius; }
  void setCornerHighlightRadius(double radius) { looks_[highlight].cornerRadius = radius; }
  double cornerSelectedRadius() const { return looks_[selectedState].cornerRadius; }
  void setCornerSelectedRadius(double radius) { looks_[selectedState].cornerRadius = radius; }
  double borderNormalWidth() const { return looks_[normal].borderWidth; }
  void setBorderNormalWidth(double width) { looks_[normal].borderWidth = width; }
  double borderHoverWidth() const { return looks_[hoverState].borderWidth; }
  void setBorderHoverWidth(double width) { looks_[hoverState].borderWidth = width; }
  double borderHighlightWidth() const { return looks_[highlight].borderWidth; }
  void setBorderHighlightWidth(double width) { looks_[highlight].borderWidth = width; }
  double borderSelectedWidth() const { return looks_[selectedState].borderWidth; }
  void setBorderSelectedWidth(double width) { looks_[selectedState].borderWidth = width; }
  const QColor& borderNormalColor() const { return looks_[normal].borderColor; }
  void setBorderNormalColor(const QColor& color) { looks_[normal].borderColor = color; }
  const QColor& borderHoverColor() const { return looks_[hoverState].borderColor; }
  void setBorderHoverColor(const QColor& color) { looks_[hoverState].borderColor = color; }
  const QColor& borderHighlightColor() const { return looks_[highlight].borderColor; }
  void setBorderHighlightColor(const QColor& color) { looks_[highlight].borderColor = color; }
  const QColor& borderSelectedColor() const { return looks_[selectedState].borderColor; }
  void setBorderSelectedColor(const QColor& color) { looks_[selectedState].borderColor = color; }
  const QColor& normalColor() const { return looks_[normal].titleColor; }
  void setNormalColor(const QColor& color) { looks_[normal].titleColor = color; }
  const QColor& hoverColor() const { return looks_[hoverState].titleColor; }
  void setHoverColor(const QColor& color) { looks_[hoverState].titleColor = color; }
  const QColor& highlightColor() const { return looks_[highlight].titleColor; }
  void setHighlightColor(const QColor& color) { looks_[highlight].titleColor = color; }
  const QColor& selectedColor() const { return looks_[selectedState].titleColor; }
  void setSelectedColor(const QColor& color) { looks_[selectedState].titleColor = color; }
  const QColor& backgroundNormalColor() const { return looks_[normal].backgroundColor; }
  void setBackgroundNormalColor(const QColor& color) { looks_[normal].backgroundColor = color; }
  const QColor& backgroundHoverColor() const { return looks_[hoverState].backgroundColor; }
  void setBackgroundHoverColor(const QColor& color) { looks_[hoverState].backgroundColor = color; }
  const QColor& backgroundHighlightColor() const { return looks_[highlight].backgroundColor; }
  void setBackgroundHighlightColor(const QColor& color) { looks_[highlight].backgroundColor = color; }
  const QColor& backgroundSelectedColor() const { return looks_[selectedState].backgroundColor; }
  void setBackgroundSelectedColor(const QColor& color) { looks_[selectedState].backgroundColor = color; }
  const QPixmap& normalImage() const { return looks_[normal].image; }
  void setNormalImage(const QPixmap& image) { looks_[normal].image = image; }
  const QPixmap& hoverImage() const { return looks_[hoverState].image; }
  void setHoverImage(const QPixmap& image) { looks_[hoverState].image = image; }
  const QPixmap& highlightImage() const { return looks_[highlight].image; }
  void setHighlightImage(const QPixmap& image) { looks_[highlight].image = image; }
  const QPixmap& selectedImage() const { return looks_[selectedState].image; }
  void setSelectedImage(const QPixmap& image) { looks_[selectedState].image = image; }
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
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void commonInitialize();
  void initializeUI();
  void sendActionLater();
  // A click from the keyboard.
  void keyClick();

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
  // One look for each state, indexed by the state.
  std::array<Look, 4> looks_;
};
