/*
 * Accessors for a tagged value that may hold nothing, text, a number, a geometric value, a view, a
 * view attribute or an array. Each typed getter returns the stored value when the kind matches and
 * a zero or empty default otherwise, so callers can ask without checking the kind first. objCType
 * gives the type encoding string, which constraints use to pick a constant setter. description
 * gives a readable form for debug output.
 */
#include "LYTObject.h"

#include <charconv>
#include <cstdio>

// Value kinds are the ones that set a constant rather than naming a second item for a constraint.
bool LYTObject::isValue() const {
  switch (kind()) {
    case Kind::Number:
    case Kind::Point:
    case Kind::Size:
    case Kind::EdgeInsets:
    case Kind::Rect: return true;
    default: return false;
  }
}

std::string LYTObject::objCType() const {
  switch (kind()) {
    case Kind::Number: return "d";
    case Kind::Point: return "{CGPoint=dd}";
    case Kind::Size: return "{CGSize=dd}";
    case Kind::EdgeInsets: return "{NSEdgeInsets=dddd}";
    case Kind::Rect: return "{CGRect={CGPoint=dd}{CGSize=dd}}";
    default: return {};
  }
}

double LYTObject::doubleValue() const {
  const double* d = std::get_if<double>(&value_);
  return d ? *d : 0.0;
}

layout::Point LYTObject::pointValue() const {
  const auto* p = std::get_if<layout::Point>(&value_);
  return p ? *p : layout::Point{};
}

layout::Size LYTObject::sizeValue() const {
  const auto* s = std::get_if<layout::Size>(&value_);
  return s ? *s : layout::Size{};
}

layout::EdgeInsets LYTObject::edgeInsetsValue() const {
  const auto* i = std::get_if<layout::EdgeInsets>(&value_);
  return i ? *i : layout::EdgeInsets{};
}

std::shared_ptr<layout::View> LYTObject::view() const {
  const auto* v = std::get_if<std::shared_ptr<layout::View>>(&value_);
  return v ? *v : nullptr;
}

std::shared_ptr<LYTViewAttribute> LYTObject::viewAttribute() const {
  const auto* a = std::get_if<std::shared_ptr<LYTViewAttribute>>(&value_);
  return a ? *a : nullptr;
}

const std::vector<LYTObject>& LYTObject::array() const {
  static const std::vector<LYTObject> empty;
  const auto* a = std::get_if<std::shared_ptr<const std::vector<LYTObject>>>(&value_);
  // An array object holding a null pointer reads as empty. The static vector lets the getter
  // return a reference in every case.
  return a && *a ? **a : empty;
}

std::string LYTObject::description() const {
  char buf[64];
  switch (kind()) {
    case Kind::Nothing: return "(null)";
    case Kind::Text: return *text();
    case Kind::Number: {
      // Shortest text that reads back as the same number, e.g. 10.5 gives "10.5"; an empty string
      // when conversion fails.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, doubleValue());
      return ec == std::errc() ? std::string(buf, end) : std::string();
    }
    case Kind::View: std::snprintf(buf, sizeof buf, "<NSView: %p>", static_cast<const void*>(view().get())); return buf;
    case Kind::ViewAttribute:
      std::snprintf(buf, sizeof buf, "<LYTViewAttribute: %p>", static_cast<const void*>(viewAttribute().get()));
      return buf;
    case Kind::Array: {
      std::string out = "(";
      // Elements are described recursively and joined, e.g. two numbers give "(10, 20)".
      for (std::size_t i = 0; i < array().size(); ++i) out += (i ? ", " : "") + array()[i].description();
      return out + ")";
    }
    default: std::snprintf(buf, sizeof buf, "<NSValue %s>", objCType().c_str()); return buf;
  }
}
