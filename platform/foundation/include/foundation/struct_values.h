// Value objects that box the platform's small structures (points, sizes, rectangles, edge insets,
// ranges), as NSValue does, and the accessors of properties of those structure types.
//
// A boxed structure reports its type encoding ("{CGPoint=dd}") and gives its structure back only
// as that type: asking a point for its size gives the zero size. Boxed structures archive through
// the keyed archiver and decode wherever NSValue is allowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <type_traits>
#include <variant>

#include "foundation/object.h"
#include "foundation/value.h"

namespace ns {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};
struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};
struct Range {
  std::uint64_t location = 0, length = 0;
  bool operator==(const Range&) const = default;
};

// The type encodings the runtime prints for the structures.
inline constexpr const char* kPointEncoding = "{CGPoint=dd}";
inline constexpr const char* kSizeEncoding = "{CGSize=dd}";
inline constexpr const char* kRectEncoding = "{CGRect={CGPoint=dd}{CGSize=dd}}";
inline constexpr const char* kEdgeInsetsEncoding = "{NSEdgeInsets=dddd}";
inline constexpr const char* kRangeEncoding = "{_NSRange=QQ}";

// A boxed structure; registered as "NSConcreteValue", a subclass of "NSValue".
class StructValue : public Value {
  NS_OBJECT_DECL(StructValue)

 public:
  using Storage = std::variant<Point, Size, Rect, EdgeInsets, Range>;

  explicit StructValue(Storage value) : value_(value) {}
  static Ref<StructValue> valueWithPoint(Point p) { return std::make_shared<StructValue>(p); }
  static Ref<StructValue> valueWithSize(Size s) { return std::make_shared<StructValue>(s); }
  static Ref<StructValue> valueWithRect(Rect r) { return std::make_shared<StructValue>(r); }
  static Ref<StructValue> valueWithEdgeInsets(EdgeInsets i) { return std::make_shared<StructValue>(i); }
  static Ref<StructValue> valueWithRange(Range r) { return std::make_shared<StructValue>(r); }

  // The type encoding of the boxed structure.
  const char* objCType() const;
  Point pointValue() const { return get<Point>(); }
  Size sizeValue() const { return get<Size>(); }
  Rect rectValue() const { return get<Rect>(); }
  EdgeInsets edgeInsetsValue() const { return get<EdgeInsets>(); }
  Range rangeValue() const { return get<Range>(); }
  const Storage& storage() const { return value_; }

  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;
  // "NSPoint: {1, 2}", "NSSize: {3, 4}", "NSRect: {{1, 2}, {3, 4}}", "NSEdgeInsets: {1, 2, 3, 4}",
  // "NSRange: {0, 5}".
  std::string description() const override;
  Id copy() const override;

 private:
  template <class S>
  S get() const {
    const S* s = std::get_if<S>(&value_);
    return s ? *s : S{};
  }
  Storage value_;
};

// The encoding of a structure type.
template <class S>
constexpr const char* structEncoding() {
  if constexpr (std::is_same_v<S, Point>) return kPointEncoding;
  else if constexpr (std::is_same_v<S, Size>) return kSizeEncoding;
  else if constexpr (std::is_same_v<S, Rect>) return kRectEncoding;
  else if constexpr (std::is_same_v<S, EdgeInsets>) return kEdgeInsetsEncoding;
  else if constexpr (std::is_same_v<S, Range>) return kRangeEncoding;
  else static_assert(sizeof(S) == 0, "unsupported structure type");
}

namespace detail {
Ref<Error> structMismatch(std::string_view key, const Id& value, std::string_view encoding);
}  // namespace detail

// Declares a property of a structure type, read and written as a boxed structure:
//   structProperty(ClassBuilder<Shape>("Shape", &Object::classObject()), "origin", &Shape::origin)
// The setter takes only a value of the same structure type; anything else (nil included) is
// refused with an error and leaves the member as it is.
template <class T, class S>
ClassBuilder<T>& structProperty(ClassBuilder<T>& builder, std::string name, S T::*member) {
  const std::string key = name;
  return builder.property(
      std::move(name), structEncoding<S>(),
      [member](const T& o) -> Id { return std::make_shared<StructValue>(o.*member); },
      [member, key](T& o, const Id& v) -> Ref<Error> {
        auto boxed = cast<StructValue>(v);
        const S* s = boxed ? std::get_if<S>(&boxed->storage()) : nullptr;
        if (!s) return detail::structMismatch(key, v, structEncoding<S>());
        o.*member = *s;
        return nullptr;
      });
}
template <class T, class S>
ClassBuilder<T>& structProperty(ClassBuilder<T>&& builder, std::string name, S T::*member) {
  return structProperty(builder, std::move(name), member);
}

}  // namespace ns
