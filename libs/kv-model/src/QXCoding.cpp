/*
 * Archives and restores an object's properties by name through keyed coders, and converts names
 * between camel case and underscore style. qx_encode and qx_decode both walk the property set that
 * forEachCodingProperty builds. A property written under its name is read back under that name,
 * and the name with a leading underscore is tried when the plain name gives nothing. The other
 * helpers change letter case one byte at a time and test whether text is a whole signed decimal
 * integer.
 */
#include "kvmodel/QXCoding.h"

#include <algorithm>

#include "foundation/ascii.h"

namespace qx {

namespace {

// True only when the list exists and one of its elements is a string equal to name; elements that
// are not strings are skipped.
bool holdsName(const ns::Ref<ns::Array>& list, const std::string& name) {
  return list && std::any_of(list->begin(), list->end(), [&](const ns::Id& v) {
           auto s = ns::cast<ns::String>(v);
           return s && s->utf8() == name;
         });
}

template <class F>
void forEachCodingProperty(const ns::Class& cls, F&& f) {
  const auto allowed = qx_totalAllowedCodingPropertyNames(cls);
  const auto ignored = qx_totalIgnoredCodingPropertyNames(cls);
  qx_enumerateProperties(cls, [&](const ns::Ref<QXProperty>& p, bool&) {
    // An empty allowed list admits every property, while a non-empty one admits only the names it
    // holds; the ignored list then removes names even if they are allowed.
    if (allowed->count() > 0 && !holdsName(allowed, p->name())) return;
    if (holdsName(ignored, p->name())) return;
    f(p);
  });
}

// Bytes are taken one at a time; only ASCII letters change case.
char lower(char c) { return ns::ascii::toLower(c); }
char upper(char c) { return ns::ascii::toUpper(c); }

}  // namespace

void qx_encode(const ns::Object& object, ns::KeyedArchiver& coder) {
  forEachCodingProperty(object.objectClass(), [&](const ns::Ref<QXProperty>& p) {
    // A property whose value is null is not written, so decoding later leaves that property
    // unchanged.
    if (ns::Id value = p->valueForObject(object)) coder.encodeObject(value, p->name());
  });
}

void qx_decode(ns::Object& object, ns::KeyedUnarchiver& coder) {
  // These are the classes any property may decode as. Each property adds its own declared class,
  // its array element class for this object's class, and the boxed-value class when its type code
  // begins with '{'.
  std::vector<const ns::Class*> valueClasses = {
      &ns::String::classObject(), &ns::Number::classObject(), &ns::Data::classObject(),
      &ns::Date::classObject(),   &ns::Array::classObject(),  &ns::Dictionary::classObject(),
      &ns::Set::classObject(),    &ns::Null::classObject(),   &ns::URL::classObject()};
  forEachCodingProperty(object.objectClass(), [&](const ns::Ref<QXProperty>& p) {
    std::vector<const ns::Class*> allowed = valueClasses;
    if (p->type() && p->type()->typeClass()) allowed.push_back(p->type()->typeClass());
    if (const ns::Class* element = p->objectClassInArrayForClass(object.objectClass())) allowed.push_back(element);
    if (p->type() && p->type()->code().starts_with('{')) allowed.push_back(&ns::Value::classObject());
    ns::Id value = coder.decodeObjectOfClasses(allowed, p->name());
    // When the plain name yields nothing, the underscored name is tried, e.g. 'title' and then
    // '_title'.
    if (!value) value = coder.decodeObjectOfClasses(allowed, "_" + p->name());
    if (value) p->setValueForObject(value, object);
  });
}

// Every byte that changes when lowered gets an underscore in front of it, so 'userID' becomes
// 'user_i_d' and 'Name' becomes '_name'.
std::string qx_underlineFromCamel(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (lower(c) != c) out += '_';
    out += lower(c);
  }
  return out;
}

// Splits on every underscore. The first piece is copied as is, and each later non-empty piece gets
// its first byte raised. So 'user_first_name' becomes 'userFirstName', while doubled or trailing
// underscores vanish: 'a__b_' gives 'aB' and '_x' gives 'X'.
std::string qx_camelFromUnderline(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find('_', start);
    std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (first) {
      out += piece;
      first = false;
    } else if (!piece.empty()) {
      out += upper(piece[0]);
      out += piece.substr(1);
    }
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string qx_firstCharLower(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = lower(out[0]);
  return out;
}

std::string qx_firstCharUpper(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = upper(out[0]);
  return out;
}

// Accepts optional surrounding whitespace, one sign and at least one digit, and nothing else: '
// -42 ' passes, while '+' and '4.0' do not. No range is checked, so any count of digits passes.
bool qx_isPureInt(std::string_view text) {
  auto skippable = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < text.size() && skippable(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digitsStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digitsStart) return false;
  while (i < text.size() && skippable(text[i])) ++i;
  return i == text.size();
}

}  // namespace qx
