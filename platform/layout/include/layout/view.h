#pragma once
// Views and layout constraints without a window system: the view tree, the constraints each view
// holds (in the order added), frames, and a layout pass that solves the constraints of a tree
// with the engine in layout/solver.h and writes the frames back.
//
// Coordinates are flipped, as on the screen and in Qt: y grows downwards, so top < bottom.
// Writing direction is left to right: leading is left and trailing is right. A view shows no
// text, so its baseline is its bottom edge.
//
// Views and constraints live in shared pointers. A view owns its subviews and the constraints it
// holds; a constraint refers to its items and to the view that holds it weakly, so that neither
// keeps the other alive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "layout/solver.h"

namespace layout {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

struct Size {
  double width = 0.0;
  double height = 0.0;
};

struct Rect {
  Point origin;
  Size size;
};

inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }
inline bool operator==(const Rect& a, const Rect& b) { return a.origin == b.origin && a.size == b.size; }

struct EdgeInsets {
  double top = 0.0;
  double left = 0.0;
  double bottom = 0.0;
  double right = 0.0;
};

// Layout attribute codes, with the platform's values.
enum class Attribute : std::int64_t {
  NotAnAttribute = 0,
  Left = 1,
  Right = 2,
  Top = 3,
  Bottom = 4,
  Leading = 5,
  Trailing = 6,
  Width = 7,
  Height = 8,
  CenterX = 9,
  CenterY = 10,
  Baseline = 11,
};

using Priority = float;
namespace priority {
inline constexpr Priority required = 1000.0F;
inline constexpr Priority defaultHigh = 750.0F;
inline constexpr Priority defaultLow = 250.0F;
}  // namespace priority

class View;

// Raised by the constraint factory for a combination that means nothing, and by activation and
// `addConstraint` for a constraint whose items the view does not contain.
struct InvalidConstraint : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  // `first.attribute relation multiplier * second.attribute + constant`. Without a second item
  // the second attribute must be NotAnAttribute and the relation is to the constant alone.
  // `T` may be a subclass (default-constructible); the factory then yields that subclass.
  template <class T = LayoutConstraint>
  static std::shared_ptr<T> create(const std::shared_ptr<View>& firstItem, Attribute firstAttribute, Relation relation,
                                   const std::shared_ptr<View>& secondItem, Attribute secondAttribute,
                                   double multiplier, double constant) {
    auto made = std::make_shared<T>();
    static_cast<LayoutConstraint&>(*made).init(firstItem, firstAttribute, relation, secondItem, secondAttribute,
                                               multiplier, constant);
    return made;
  }

  LayoutConstraint() = default;
  virtual ~LayoutConstraint();
  LayoutConstraint(const LayoutConstraint&) = delete;
  LayoutConstraint& operator=(const LayoutConstraint&) = delete;

  std::shared_ptr<View> firstItem() const { return firstItem_.lock(); }
  std::shared_ptr<View> secondItem() const { return secondItem_.lock(); }
  Attribute firstAttribute() const { return firstAttribute_; }
  Attribute secondAttribute() const { return secondAttribute_; }
  Relation relation() const { return relation_; }
  double multiplier() const { return multiplier_; }

  Priority priority() const { return priority_; }
  void setPriority(Priority p);  // refuses a value outside 0...1000
  double constant() const { return constant_; }
  void setConstant(double c);  // refuses a value that is not finite

  // Active means held by a view. Activating adds it to the closest common ancestor of its items
  // (the first item itself when there is no second); deactivating takes it off its view.
  bool isActive() const;
  void setActive(bool active);
  // The view that holds the constraint, if any.
  std::shared_ptr<View> container() const { return container_.lock(); }

  // Changes made through the animator are those of an animation at its end: there is no
  // screen to animate on, so the new constant takes effect at once.
  class Animator {
   public:
    explicit Animator(LayoutConstraint& c) : constraint_(c) {}
    void setConstant(double c) { constraint_.setConstant(c); }

   private:
    LayoutConstraint& constraint_;
  };
  Animator animator() { return Animator(*this); }

  // The class name the runtime reports, for descriptions; subclasses give their own.
  virtual const char* className() const { return "NSLayoutConstraint"; }

 private:
  friend class View;
  void init(const std::shared_ptr<View>& firstItem, Attribute firstAttribute, Relation relation,
            const std::shared_ptr<View>& secondItem, Attribute secondAttribute, double multiplier, double constant);

  std::weak_ptr<View> firstItem_;
  std::weak_ptr<View> secondItem_;
  bool hasSecondItem_ = false;
  Attribute firstAttribute_ = Attribute::NotAnAttribute;
  Attribute secondAttribute_ = Attribute::NotAnAttribute;
  Relation relation_ = Relation::Equal;
  double multiplier_ = 1.0;
  double constant_ = 0.0;
  Priority priority_ = priority::required;
  std::weak_ptr<View> container_;
};

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  std::shared_ptr<View> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Moves `view` here from wherever it was; the constraints that tied it to its old tree go.
  void addSubview(const std::shared_ptr<View>& view);
  // Also removes, from the old ancestors, every constraint on this view or its descendants.
  void removeFromSuperview();
  // True for the view itself and for every view below it.
  bool isDescendantOf(const View& other) const;
  // The nearest view that both this view and `other` are descendants of; none in two trees.
  std::shared_ptr<View> closestCommonAncestor(const std::shared_ptr<View>& other);

  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
  // The constraint's items must be this view or views below it.
  void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);

  // When set (the default), the layout pass keeps the frame as it is.
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool value) { translatesMask_ = value; }

  // In the superview's coordinates.
  Rect frame() const { return frame_; }
  void setFrame(const Rect& frame) { frame_ = frame; }

  std::size_t hash() const;
  // The class name the runtime reports, for descriptions; subclasses give their own.
  virtual const char* className() const { return "NSView"; }

  // Solves the constraints of the whole tree this view belongs to and sets the frames of every
  // view below the root from the solution; the root's frame is given and stays. A required
  // constraint that contradicts those already taken is left out of the pass and reported on
  // standard error, as the platform does.
  void layoutSubtreeIfNeeded();

 private:
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  bool translatesMask_ = true;
  Rect frame_;
};

}  // namespace layout
