#pragma once
// What a chain step takes where it accepts any object: a number, a boxed point, size, edge
// insets or rectangle (each with the type encoding the platform gives it), a text, a view, a view
// attribute or an array of such objects. Steps look at the kind and ignore kinds they do not use.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "layout/view.h"

class LYTViewAttribute;

class LYTObject {
 public:
  enum class Kind { Nothing, Number, Point, Size, EdgeInsets, Rect, Text, View, ViewAttribute, Array };

  LYTObject() = default;
  LYTObject(double number) : value_(number) {}                    // NOLINT: numbers read as objects in chains
  LYTObject(int number) : value_(static_cast<double>(number)) {}  // NOLINT
  LYTObject(layout::Point p) : value_(p) {}                       // NOLINT
  LYTObject(layout::Size s) : value_(s) {}                        // NOLINT
  LYTObject(layout::EdgeInsets i) : value_(i) {}                  // NOLINT
  LYTObject(layout::Rect r) : value_(r) {}                        // NOLINT
  LYTObject(std::string text) : value_(std::move(text)) {}        // NOLINT
  LYTObject(const char* text) : value_(std::string(text)) {}      // NOLINT
  LYTObject(std::shared_ptr<layout::View> view) : value_(std::move(view)) {}                // NOLINT
  LYTObject(std::shared_ptr<LYTViewAttribute> attribute) : value_(std::move(attribute)) {}  // NOLINT
  LYTObject(std::vector<LYTObject> array)                                                   // NOLINT
      : value_(std::make_shared<const std::vector<LYTObject>>(std::move(array))) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNothing() const { return kind() == Kind::Nothing; }
  // A boxed value (numbers included), as opposed to an object of another kind.
  bool isValue() const;
  // The type encoding of a boxed value ("d", "{CGPoint=dd}", ...); empty for other kinds.
  std::string objCType() const;

  double doubleValue() const;  // 0 unless a number
  layout::Point pointValue() const;
  layout::Size sizeValue() const;
  layout::EdgeInsets edgeInsetsValue() const;
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  std::shared_ptr<layout::View> view() const;
  std::shared_ptr<LYTViewAttribute> viewAttribute() const;
  // The elements of an array; empty for other kinds.
  const std::vector<LYTObject>& array() const;

  // The text a key reads as in descriptions: a text is itself, a number its shortest decimal
  // form, other objects their kind and address.
  std::string description() const;

 private:
  std::variant<std::monostate, double, layout::Point, layout::Size, layout::EdgeInsets, layout::Rect, std::string,
               std::shared_ptr<layout::View>, std::shared_ptr<LYTViewAttribute>,
               std::shared_ptr<const std::vector<LYTObject>>>
      value_;
};
