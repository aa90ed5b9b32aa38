/*
 * Boxes points, sizes, rectangles, edge insets and ranges in a single value class, registered as
 * NSConcreteValue under Value, and gives it archiving, equality, hashing and a printable form.
 * Each operation visits the stored variant and picks the code for its alternative at compile time.
 * encodeWithCoder: writes a kind number under NS.special followed by that kind's fields under NS.*
 * keys. The class method initWithCoder: reads the kind first and then only that kind's keys, so
 * the two must agree on both numbers and key names.
 */
#include "foundation/struct_values.h"

#include <charconv>
#include <functional>

#include "foundation/archiver.h"
#include "foundation/values.h"

namespace ns {

namespace {

// Kinds as they are written to an archive ("NS.special").
enum Special : long long {
  // These numbers are stored in archives and decode switches on them, so changing one stops
  // existing archives from reading back.
  kSpecialPoint = 1,
  kSpecialSize = 2,
  kSpecialRect = 3,
  kSpecialRange = 4,
  kSpecialInsets = 5
};

// Shortest round-trip form from to_chars: 1.0 gives "1" and 0.5 gives "0.5".
std::string numberText(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// out starts as "{", so a size above 1 means an element is already present. Example: {1, 2.5}
// gives "{1, 2.5}".
std::string listText(std::initializer_list<double> values) {
  std::string out = "{";
  for (double v : values) {
    if (out.size() > 1) out += ", ";
    out += numberText(v);
  }
  return out + "}";
}

Id encode(StructValue& self, std::span<const Id> args) {
  // A missing first argument, or one that is not a KeyedArchiver, writes nothing and returns null.
  auto coder = args.empty() ? nullptr : cast<KeyedArchiver>(args[0]);
  if (!coder) return nullptr;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Point>) {
          coder->encodeInt64(kSpecialPoint, "NS.special");
          coder->encodeDouble(s.x, "NS.x");
          coder->encodeDouble(s.y, "NS.y");
        } else if constexpr (std::is_same_v<S, Size>) {
          coder->encodeInt64(kSpecialSize, "NS.special");
          coder->encodeDouble(s.width, "NS.width");
          coder->encodeDouble(s.height, "NS.height");
        } else if constexpr (std::is_same_v<S, Rect>) {
          coder->encodeInt64(kSpecialRect, "NS.special");
          coder->encodeDouble(s.origin.x, "NS.x");
          coder->encodeDouble(s.origin.y, "NS.y");
          coder->encodeDouble(s.size.width, "NS.width");
          coder->encodeDouble(s.size.height, "NS.height");
        } else if constexpr (std::is_same_v<S, EdgeInsets>) {
          coder->encodeInt64(kSpecialInsets, "NS.special");
          coder->encodeDouble(s.top, "NS.top");
          coder->encodeDouble(s.left, "NS.left");
          coder->encodeDouble(s.bottom, "NS.bottom");
          coder->encodeDouble(s.right, "NS.right");
        } else {
          coder->encodeInt64(kSpecialRange, "NS.special");
          // Casting an unsigned value above LLONG_MAX wraps, and decode casts it back to unsigned,
          // so the bits survive the round trip.
          coder->encodeInt64(static_cast<long long>(s.location), "NS.location");
          coder->encodeInt64(static_cast<long long>(s.length), "NS.length");
        }
      },
      self.storage());
  return nullptr;
}

Id decode(const Class&, std::span<const Id> args) {
  auto coder = args.empty() ? nullptr : cast<KeyedUnarchiver>(args[0]);
  if (!coder) return nullptr;
  auto d = [&](std::string_view key) { return coder->decodeDouble(key); };
  Ref<StructValue> v;
  // The kind is read first because it decides which keys are read next.
  switch (coder->decodeInt64("NS.special")) {
    case kSpecialPoint: v = StructValue::valueWithPoint({d("NS.x"), d("NS.y")}); break;
    case kSpecialSize: v = StructValue::valueWithSize({d("NS.width"), d("NS.height")}); break;
    case kSpecialRect: v = StructValue::valueWithRect({{d("NS.x"), d("NS.y")}, {d("NS.width"), d("NS.height")}}); break;
    case kSpecialInsets:
      v = StructValue::valueWithEdgeInsets({d("NS.top"), d("NS.left"), d("NS.bottom"), d("NS.right")});
      break;
    case kSpecialRange:
      v = StructValue::valueWithRange({static_cast<std::uint64_t>(coder->decodeInt64("NS.location")),
                                       static_cast<std::uint64_t>(coder->decodeInt64("NS.length"))});
      break;
    // An unknown kind records a corrupt-data error on the unarchiver and yields null.
    default:
      coder->failWithError(Error::withDescription(kCocoaErrorDomain, kCoderReadCorruptError,
                                                  "a value of an unknown structure type"));
      return nullptr;
  }
  // The value is built before any error is checked, then dropped if any field read left an error
  // on the coder.
  return coder->error() ? nullptr : v;
}

}  // namespace

// Encoding is an instance method and decoding a class method, because no instance exists until
// decoding builds one.
const Class& StructValue::classObject() {
  static const Class& cls = ClassBuilder<StructValue>("NSConcreteValue", &Value::classObject())
                                .method("encodeWithCoder:", encode)
                                .classMethod("initWithCoder:", decode)
                                .build();
  return cls;
}

const char* StructValue::objCType() const {
  return std::visit([](const auto& s) { return structEncoding<std::decay_t<decltype(s)>>(); }, value_);
}

bool StructValue::isEqual(const Object& other) const {
  // dynamic_cast makes any other Value class unequal. Variant equality needs the same alternative
  // and equal fields, so a Point and a Size with the same numbers differ.
  auto* o = dynamic_cast<const StructValue*>(&other);
  return o && o->value_ == value_;
}

std::size_t StructValue::hash() const {
  // Seeding with the variant index makes Point{1,2} and Size{1,2} hash differently. Each field is
  // then folded in order as h*31 plus its std::hash.
  std::size_t h = value_.index();
  auto mix = [&h](auto v) { h = h * 31 + std::hash<decltype(v)>{}(v); };
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Point>) mix(s.x), mix(s.y);
        else if constexpr (std::is_same_v<S, Size>) mix(s.width), mix(s.height);
        else if constexpr (std::is_same_v<S, Rect>)
          mix(s.origin.x), mix(s.origin.y), mix(s.size.width), mix(s.size.height);
        else if constexpr (std::is_same_v<S, EdgeInsets>) mix(s.top), mix(s.left), mix(s.bottom), mix(s.right);
        else mix(s.location), mix(s.length);
      },
      value_);
  return h;
}

std::string StructValue::description() const {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        // Example: a rect with origin {1,2} and size {3,4} prints "NSRect: {{1, 2}, {3, 4}}".
        if constexpr (std::is_same_v<S, Point>) return "NSPoint: " + listText({s.x, s.y});
        else if constexpr (std::is_same_v<S, Size>) return "NSSize: " + listText({s.width, s.height});
        else if constexpr (std::is_same_v<S, Rect>)
          return "NSRect: {" + listText({s.origin.x, s.origin.y}) + ", " + listText({s.size.width, s.size.height}) +
                 "}";
        else if constexpr (std::is_same_v<S, EdgeInsets>)
          return "NSEdgeInsets: " + listText({s.top, s.left, s.bottom, s.right});
        else return "NSRange: {" + std::to_string(s.location) + ", " + std::to_string(s.length) + "}";
      },
      value_);
}

// Returns this same object rather than a new one.
Id StructValue::copy() const { return self(); }

namespace detail {
// Code 5 follows the KVC codes 1 to 4, and the value is shown by its description, or as "nil".
Ref<Error> structMismatch(std::string_view key, const Id& value, std::string_view encoding) {
  return Error::withDescription("NSKeyValueCodingErrorDomain", 5,
                                "value " + (value ? value->description() : std::string("nil")) + " for key " +
                                    std::string(key) + " is not a structure of type " + std::string(encoding));
}
}  // namespace detail

}  // namespace ns
