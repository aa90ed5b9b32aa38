/*
 * Converts JSON (data, text, dictionaries or arrays) into objects of reflected classes, and turns
 * objects back into dictionaries and JSON text; it also copies objects and moves them through
 * keyed archives. Each class carries its own state as an associated object: three mappers, the
 * cached property descriptors and a setter table, all read and written under that state's mutex.
 * Incoming JSON flows tvk_ModelWithJson → handleDataModelEngine → modelFromDictionary, which finds
 * or makes a descriptor for each key and sets the value that valueForKind picks. The reverse path,
 * tvk_Dictionary, walks the class chain root-most first and asks entryByKind or entryByDeclaration
 * for each entry. A thread-local visit stack breaks cycles: an object or container met again while
 * it is still being converted yields nullptr, and callers take that as "no entry".
 */
#include "store/TVK_Model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/date_formatter.h"
#include "foundation/json.h"

namespace {

// nullptr and the root object class both end a superclass walk, so the loops below never reach the
// root's own properties.
bool isRoot(const ns::Class* cls) { return !cls || cls == &ns::Object::classObject(); }

// The classes below NSObject, the root-most first.
std::vector<const ns::Class*> classChain(const ns::Class& cls) {
  std::vector<const ns::Class*> chain;
  // Collected from the class upward and then reversed, so superclass properties come first:
  // Derived : Base gives {Base, Derived}.
  for (const ns::Class* c = &cls; !isRoot(c); c = c->superclass()) chain.push_back(c);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::string lowered(std::string_view text) { return ns::ascii::lowered(text); }

// ---- Per-class state ------------------------------------------------------------------------------

// Setter selector → the writable property it sets, for the class and its superclasses.
using SetterTable = std::unordered_map<std::string, const ns::Property*>;

// One per class, made lazily by stateOf. The three mappers hold the answers of the class's mapper
// hooks (or values set directly); infos holds descriptors keyed by the JSON name they were made
// for.
class ModelState : public ns::Object {
 public:
  std::mutex lock;
  ns::Ref<ns::Dictionary> replaceMapper;    // guarded by lock
  ns::Ref<ns::Dictionary> classMapper;      // guarded by lock
  ns::Ref<ns::Dictionary> containerMapper;  // guarded by lock
  // Name → descriptor; a descriptor is complete before it is put here and never changed after.
  ns::Ref<ns::MutableDictionary> infos = ns::MutableDictionary::create();  // guarded by lock
  // A pointer to a const table, so a reader can keep using it after the lock is released; set once
  // and never replaced.
  std::shared_ptr<const SetterTable> setters;                              // guarded by lock
};

constexpr std::string_view kStateKey = "TVK_Model.state";

ns::Ref<ModelState> stateOf(const ns::Class& cls) {
  // Fast path: the state is already attached to the class.
  if (auto s = cls.associated(kStateKey)) return std::static_pointer_cast<ModelState>(s);
  // The association this call returns is used, not necessarily the state just made, so racing
  // threads end up sharing one state.
  return std::static_pointer_cast<ModelState>(cls.setAssociatedIfAbsent(kStateKey, std::make_shared<ModelState>()));
}

std::shared_ptr<const SetterTable> settersOf(const ns::Class& cls) {
  auto state = stateOf(cls);
  {
    std::lock_guard guard(state->lock);
    if (state->setters) return state->setters;
  }
  // Built outside the lock; the walk covers the class and every superclass, including the root.
  auto table = std::make_shared<SetterTable>();
  for (const ns::Class* c = &cls; c; c = c->superclass())
    for (const ns::Property& p : c->properties())
      if (p.set) table->emplace(TVK_ModelPropertyInfo::setterForName(p.name), &p);
  std::lock_guard guard(state->lock);
  // If another thread stored a table in the meantime, that table is kept and this one is dropped.
  if (!state->setters) state->setters = std::move(table);
  return state->setters;
}

const ns::Property* propertyForSetter(const ns::Class& cls, const std::string& setter) {
  auto table = settersOf(cls);
  auto it = table->find(setter);
  // nullptr when no writable property answers this setter selector; callers then skip the
  // property.
  return it == table->end() ? nullptr : it->second;
}

using MapperSlot = ns::Ref<ns::Dictionary> ModelState::*;

// The member pointer picks which of the three mappers is read.
ns::Ref<ns::Dictionary> cachedMapper(const ns::Class& cls, MapperSlot slot) {
  auto state = stateOf(cls);
  std::lock_guard guard(state->lock);
  return (*state).*slot;
}

void storeMapper(const ns::Class& cls, MapperSlot slot, ns::Ref<ns::Dictionary> mapper) {
  auto state = stateOf(cls);
  std::lock_guard guard(state->lock);
  (*state).*slot = std::move(mapper);
}

// The cached mapper, else the hook's answer (asked without the lock, kept once). A hook that
// converts its own class meets no mapper while it is being asked, instead of asking again.
ns::Ref<ns::Dictionary> mapperOf(const ns::Class& cls, MapperSlot slot, std::string_view hook) {
  // A cached mapper is used without asking the hook again.
  if (auto cached = cachedMapper(cls, slot)) return cached;
  if (!cls.respondsTo(hook)) return nullptr;
  // The (class, hook) pairs being asked on this thread; finding the pair already here means the
  // hook reached itself again.
  thread_local std::vector<std::pair<const ns::Class*, std::string_view>> asking;
  const std::pair<const ns::Class*, std::string_view> self{&cls, hook};
  if (std::find(asking.begin(), asking.end(), self) != asking.end()) return nullptr;
  asking.push_back(self);
  ns::Ref<ns::Dictionary> answer;
  try {
    answer = ns::cast<ns::Dictionary>(cls.perform(hook));
  } catch (...) {
    // Popped before rethrowing so the stack stays balanced when the hook throws.
    asking.pop_back();
    throw;
  }
  asking.pop_back();
  // An answer that is not a dictionary is not cached, so the hook is asked again on the next call.
  if (!answer) return nullptr;
  auto state = stateOf(cls);
  std::lock_guard guard(state->lock);
  // The first answer stored wins when two threads ask at the same time.
  if (!((*state).*slot)) (*state).*slot = std::move(answer);
  return (*state).*slot;
}

// The entry must be a String naming a known class; a missing entry, a non-string or an unknown
// name gives nullptr.
const ns::Class* mappedClass(const ns::Ref<ns::Dictionary>& mapper, const std::string& name) {
  if (!mapper) return nullptr;
  auto className = ns::cast<ns::String>(mapper->objectForKey(name));
  return className ? ns::Class::named(className->utf8()) : nullptr;
}

// Element class for a container property, from the hook
// tvk_ModelReplaceContainerElementClassMapper keyed by property name.
const ns::Class* containerElementClass(const ns::Class& cls, const std::string& propertyName) {
  return mappedClass(mapperOf(cls, &ModelState::containerMapper, "tvk_ModelReplaceContainerElementClassMapper"),
                     propertyName);
}

// ---- Descriptors --------------------------------------------------------------------------------

const ns::Property* findForKey(const ns::Class& cls, std::string_view key) {
  // Lower-cased once so each class level can be matched without regard to case.
  const std::string lowerKey = lowered(key);
  // Subclasses are searched before superclasses. At each level an exact own-property match comes
  // first, then a case-insensitive match over that class's properties, so the key "USERNAME" finds
  // "userName".
  for (const ns::Class* c = &cls; !isRoot(c); c = c->superclass()) {
    if (const ns::Property* p = c->ownProperty(key)) return p;
    for (const ns::Property& p : c->properties())
      if (lowered(p.name) == lowerKey) return &p;
  }
  return nullptr;
}

ns::Ref<TVK_ModelPropertyInfo> infoForProperty(const ns::Property& p, const ns::Class* valueClass) {
  auto info = std::make_shared<TVK_ModelPropertyInfo>();
  // An empty class name means a scalar or an untyped object: the kind comes from the attribute
  // text. Otherwise setClass decides, and an unknown class name resolves to nullptr, which gives
  // the null kind.
  if (p.className.empty()) {
    info->setType(TVK_Model::parserTypeWithAttr(p.attributes));
  } else {
    info->setClass(ns::Class::named(p.className), valueClass);
  }
  info->setSetter(TVK_ModelPropertyInfo::setterForName(p.name));
  info->setGetter(p.name);
  return info;
}

// ---- Guards ---------------------------------------------------------------------------------------

// Objects and containers being converted on this thread; one met again is a cycle.
class VisitGuard {
 public:
  explicit VisitGuard(const void* object) {
    auto& stack = inProgress();
    // Not entered when the pointer is already on the stack; such a guard pushes nothing and its
    // destructor pops nothing, so the pushes and pops of nested guards match.
    entered_ = std::find(stack.begin(), stack.end(), object) == stack.end();
    if (entered_) stack.push_back(object);
  }
  ~VisitGuard() {
    if (entered_) inProgress().pop_back();
  }
  VisitGuard(const VisitGuard&) = delete;
  VisitGuard& operator=(const VisitGuard&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  static std::vector<const void*>& inProgress() {
    thread_local std::vector<const void*> stack;
    return stack;
  }
  bool entered_ = false;
};

// ---- Values -------------------------------------------------------------------------------------

// Data as UTF-8 text; NSNull when the bytes are not UTF-8.
ns::Id dataText(const ns::Data& data) {
  // Invalid bytes become NSNull rather than text that could not be written as JSON.
  if (!ns::isValidUTF8(data.view())) return ns::Null::null();
  return ns::str(std::string(data.view()));
}

// "yyyy-MM-dd HH:mm:ss" in the local time zone.
ns::Id dateText(const ns::Date& date) {
  // Built once; the language makes this static initialization thread-safe.
  static const ns::DateFormatter formatter = [] {
    ns::DateFormatter f;
    f.setDateFormat("yyyy-MM-dd HH:mm:ss");
    return f;
  }();
  const double t = date.timeIntervalSince1970();
  if (!std::isfinite(t) || std::abs(t) > 1e14) return ns::Null::null();  // beyond any calendar year we print
  return ns::str(formatter.stringFromDate(date));
}

bool isScalarKind(std::uint64_t kind) {
  switch (kind) {
    case TVK_ModelPropertyInteger:
    case TVK_ModelPropertyUnsignedInteger:
    case TVK_ModelPropertyFloat:
    case TVK_ModelPropertyDouble:
    case TVK_ModelPropertyBool:
    case TVK_ModelPropertyChar: return true;
    default: return false;
  }
}

// A char from text: the boolean words, else a whole number in the range of a char.
std::optional<signed char> charOfText(const ns::String& s) {
  // The boolean words are matched without regard to case: "YES" and "True" both give 1.
  const std::string low = lowered(s.utf8());
  if (low == "yes" || low == "true") return 1;
  if (low == "no" || low == "false") return 0;
  const int v = s.intValue();
  // Out-of-range numbers give no value, e.g. "200" exceeds 127, so the property is left alone
  // instead of being wrapped.
  if (v < std::numeric_limits<signed char>::min() || v > std::numeric_limits<signed char>::max()) return std::nullopt;
  return static_cast<signed char>(v);
}

// The scalar of a scalar kind as a number, from a number or a string; nullptr for anything else.
ns::Id scalarForKind(std::uint64_t kind, const ns::Id& value) {
  auto n = ns::cast<ns::Number>(value);
  auto s = n ? nullptr : ns::cast<ns::String>(value);
  // Neither a number nor a string (NSNull or a container, for example) gives nullptr, and
  // valueForKind then leaves the property alone.
  if (!n && !s) return nullptr;
  switch (kind) {
    case TVK_ModelPropertyInteger:
      // A whole number goes as it is, so that the property's own range decides (unsigned 64-bit
      // values included); a fraction is cut off.
      if (n) return n->isFloatingPoint() ? ns::Id(ns::num(n->longLongValue())) : ns::Id(n);
      return ns::num(s->longLongValue());
    case TVK_ModelPropertyUnsignedInteger:
      // A string goes through a signed parse and a cast: "-1" becomes 18446744073709551615.
      return ns::Number::withUnsignedLongLong(n ? n->unsignedLongLongValue()
                                                : static_cast<unsigned long long>(s->longLongValue()));
    case TVK_ModelPropertyFloat: return ns::Number::withFloat(n ? n->floatValue() : s->floatValue());
    case TVK_ModelPropertyDouble: return ns::numd(n ? n->doubleValue() : s->doubleValue());
    case TVK_ModelPropertyBool: return ns::boolean(n ? n->boolValue() : s->boolValue());
    case TVK_ModelPropertyChar: {
      if (n) return ns::Number::withChar(n->charValue());
      auto c = charOfText(*s);
      return c ? ns::Id(ns::Number::withChar(*c)) : nullptr;
    }
    default: return nullptr;
  }
}

// A JSON container as plain mutable containers, recursively; no class is looked up.
ns::Id plainCopy(const ns::Id& value) {
  // A container met again on this thread gives nullptr and is left out of its parent. Keys,
  // strings and numbers are shared, not copied.
  VisitGuard guard(value.get());
  if (!guard) return nullptr;
  if (auto d = ns::cast<ns::Dictionary>(value)) {
    auto out = ns::MutableDictionary::create();
    for (const auto& [k, v] : d->entries())
      if (ns::Id c = plainCopy(v)) out->setObject(c, k);
    return out;
  }
  if (auto a = ns::cast<ns::Array>(value)) {
    auto out = ns::MutableArray::create();
    for (const ns::Id& v : *a)
      if (ns::Id c = plainCopy(v)) out->addObject(c);
    return out;
  }
  return value;
}

// A value for a property declared as a mutable collection: the mutable copy of an immutable one.
ns::Id fitMutable(const ns::Class* declared, const ns::Id& value) {
  // Without a declared class or a value, nothing needs fitting.
  if (!declared || !value) return value;
  if ((declared->isSubclassOf(ns::MutableArray::classObject()) && ns::cast<ns::Array>(value) &&
       !ns::cast<ns::MutableArray>(value)) ||
      (declared->isSubclassOf(ns::MutableDictionary::classObject()) && ns::cast<ns::Dictionary>(value) &&
       !ns::cast<ns::MutableDictionary>(value))) {
    // If mutableCopy gives nothing, the immutable value is used as it is.
    if (ns::Id copy = value->mutableCopy()) return copy;
  }
  return value;
}

// ---- JSON to model --------------------------------------------------------------------------------

// The descriptor for a JSON name, made on first meeting: the class's property class mapper names
// the class when it has an entry for the property, else the declaration does.
ns::Ref<TVK_ModelPropertyInfo> makeInfo(const ns::Class& cls, const std::string& name, const ns::Id& value) {
  const ns::Property* p = findForKey(cls, name);
  if (!p) return nullptr;
  // The incoming value's class lets setClass tell a model (a dictionary value) apart from a plain
  // dictionary property.
  const ns::Class* valueClass = value ? &value->objectClass() : nullptr;
  auto mapper = mapperOf(cls, &ModelState::classMapper, "tvk_ModelReplacePropertyClassMapper");
  // The presence of an entry is enough: an entry naming an unknown class resolves to nullptr, and
  // setClass then sets the null kind.
  if (mapper && mapper->objectForKey(p->name)) {
    auto info = std::make_shared<TVK_ModelPropertyInfo>();
    info->setClass(mappedClass(mapper, p->name), valueClass);
    info->setSetter(TVK_ModelPropertyInfo::setterForName(p->name));
    info->setGetter(p->name);
    return info;
  }
  return infoForProperty(*p, valueClass);
}

// The value to set for one JSON value, or nothing to leave the property alone.
std::optional<ns::Id> valueForKind(const ns::Class& cls, const TVK_ModelPropertyInfo& info, const ns::Id& value) {
  const std::uint64_t kind = info.type();
  // NSNull picks the defaults below: an empty string, 0, empty containers, or no change.
  const bool null = ns::isNull(value);
  if (isScalarKind(kind)) {
    ns::Id scalar = scalarForKind(kind, value);
    if (!scalar) return std::nullopt;
    return scalar;
  }
  switch (kind) {
    case TVK_ModelPropertyString: return null ? ns::Id(ns::str("")) : value;
    case TVK_ModelPropertyNumber: return null ? ns::Id(ns::num(0)) : value;
    case TVK_ModelPropertyData:
    case TVK_ModelPropertyDate:
    case TVK_ModelPropertyValue:
      if (null) return std::nullopt;
      return value;
    // The result is set even when it is nullptr (a cycle), or when it is a non-dictionary value
    // passed through unchanged.
    case TVK_ModelPropertyModel: return TVK_Model::handleDataModelEngine(value, info.propertyClass());
    case TVK_ModelPropertyArray: {
      if (null) return ns::Id(ns::MutableArray::create());
      const ns::Class* element = containerElementClass(cls, info.getter());
      // Without an element class, the JSON array is used directly, made mutable when the property
      // is declared mutable.
      if (!element) return fitMutable(info.propertyClass(), value);
      // Each dictionary element becomes a model of the element class. Other elements stay as they
      // are, and elements that convert to nullptr are dropped.
      return TVK_Model::handleDataModelEngine(value, element);
    }
    case TVK_ModelPropertyDictionary: {
      if (null) return ns::Id(ns::MutableDictionary::create());
      const ns::Class* element = containerElementClass(cls, info.getter());
      auto dict = ns::cast<ns::Dictionary>(value);
      if (!element || !dict) return fitMutable(info.propertyClass(), value);
      auto out = ns::MutableDictionary::create();
      for (const auto& [k, v] : dict->entries())
        if (ns::Id converted = TVK_Model::handleDataModelEngine(v, element)) out->setObject(converted, k);
      return ns::Id(out);
    }
    // The null and "other object" kinds, among others, leave the property unchanged.
    default: return std::nullopt;
  }
}

ns::Id modelFromDictionary(const ns::Ref<ns::Dictionary>& json, const ns::Class& cls) {
  // When the target is a dictionary class, a plain copy is returned and no properties are set.
  if (cls.isSubclassOf(ns::Dictionary::classObject())) return plainCopy(json);
  ns::Id object = cls.newInstance();
  if (!object) return nullptr;
  // Checked after the instance is made: a JSON dictionary that nests itself gives nullptr here,
  // and the half-made instance is dropped.
  VisitGuard guard(json.get());
  if (!guard) return nullptr;
  auto replace = mapperOf(cls, &ModelState::replaceMapper, "tvk_ModelReplacePropertyMapper");
  for (const auto& [key, value] : json->entries()) {
    auto keyText = ns::cast<ns::String>(key);
    // Non-string keys cannot name a property and are skipped.
    if (!keyText) continue;
    std::string name = keyText->utf8();
    // The replace mapper renames a JSON key to a property name, e.g. {"id": 5} with the entry id →
    // userId sets userId.
    if (replace)
      if (auto mapped = ns::cast<ns::String>(replace->objectForKey(name))) name = mapped->utf8();
    auto info = TVK_Model::getPropertyInfo(cls, name);
    // A cached descriptor is reused unless its kind is "other object"; that kind is made again
    // from this value, so a dictionary value can turn it into a model, and the new descriptor
    // replaces the cached one.
    if (!info || info->type() == TVK_ModelPropertyObject) {
      info = makeInfo(cls, name, value);
      if (!info) continue;
      // Cached under the JSON name after renaming, so the next object of this class skips
      // findForKey.
      TVK_Model::setModelInfo(cls, info, name);
    }
    const ns::Property* setter = propertyForSetter(cls, info->setter());
    // Read-only properties have no setter entry and get no value.
    if (!setter) continue;
    auto v = valueForKind(cls, *info, value);
    if (!v) continue;
    (void)setter->set(*object, *v);  // a value the property cannot hold leaves it as it is
  }
  return object;
}

// ---- Model to dictionary ------------------------------------------------------------------------

ns::Id outputElement(const ns::Id& value) {
  // Strings, numbers, NSNull and nullptr pass through unchanged. Containers recurse, and any other
  // object becomes its dictionary, or nullptr on a cycle, which callers leave out.
  if (!value || ns::cast<ns::String>(value) || ns::cast<ns::Number>(value) || ns::isNull(value)) return value;
  if (ns::cast<ns::Dictionary>(value)) return TVK_Model::parserDictionaryEngine(value);
  if (ns::cast<ns::Array>(value)) return TVK_Model::parserArrayEngine(value);
  return TVK_Model::tvk_Dictionary(*value);
}

ns::Id numberForKind(std::uint64_t kind, const ns::Id& value) {
  auto n = ns::cast<ns::Number>(value);
  // A value that is not a number (nil included) gives no entry.
  if (!n) return nullptr;
  switch (kind) {
    case TVK_ModelPropertyInteger: return ns::num(n->longLongValue());
    case TVK_ModelPropertyUnsignedInteger: return ns::Number::withUnsignedLongLong(n->unsignedLongLongValue());
    case TVK_ModelPropertyFloat: return ns::Number::withFloat(n->floatValue());
    case TVK_ModelPropertyDouble: return ns::numd(n->doubleValue());
    case TVK_ModelPropertyBool: return ns::boolean(n->boolValue());
    // The value is narrowed to the property's kind, e.g. a char property holding 65 gives a char
    // number 65.
    case TVK_ModelPropertyChar: return ns::Number::withChar(n->charValue());
    default: return nullptr;
  }
}

ns::Id nestedDictionary(const ns::Id& value) {
  // A nil sub-model becomes NSNull, so the key stays in the output.
  if (!value) return ns::Null::null();
  return TVK_Model::tvk_Dictionary(*value);  // nullptr for a cycle: no entry
}

// The entry of a property with a descriptor; nullptr for no entry.
ns::Id entryByKind(const TVK_ModelPropertyInfo& info, const ns::Id& value) {
  const std::uint64_t kind = info.type();
  // Scalars are fitted to their kind; nil gives no entry.
  if (isScalarKind(kind)) return numberForKind(kind, value);
  switch (kind) {
    case TVK_ModelPropertyString:
    // Strings and numbers are passed on; nil becomes NSNull.
    case TVK_ModelPropertyNumber: return value ? value : ns::Null::null();
    // The engines turn nil into NSNull and convert nested elements.
    case TVK_ModelPropertyArray: return TVK_Model::parserArrayEngine(value);
    case TVK_ModelPropertyDictionary: return TVK_Model::parserDictionaryEngine(value);
    case TVK_ModelPropertyNull: return ns::Null::null();
    case TVK_ModelPropertyModel: return nestedDictionary(value);
    case TVK_ModelPropertyDate:
      if (!value) return ns::Null::null();
      if (auto d = ns::cast<ns::Date>(value)) return dateText(*d);
      return value;
    case TVK_ModelPropertyData:
      if (!value) return ns::Null::null();
      if (auto d = ns::cast<ns::Data>(value)) return dataText(*d);
      return value;
    // The value kind, "other object" and any other kind give no entry.
    default: return nullptr;
  }
}

// The entry of a property without a descriptor, by its declaration; nullptr for no entry.
ns::Id entryByDeclaration(const ns::Property& p, const ns::Id& value) {
  // Scalars and untyped objects: the value as it is, or NSNull for nil.
  if (p.className.empty()) return value ? value : ns::Null::null();
  if (!value) return ns::Null::null();
  // An unknown class name gives nullptr, so every test below fails and the value is converted as a
  // model.
  const ns::Class* K = ns::Class::named(p.className);
  auto is = [K](const ns::Class& base) { return K && K->isSubclassOf(base); };
  if (is(ns::String::classObject()) || is(ns::Number::classObject())) return value;
  if (is(ns::Dictionary::classObject())) return TVK_Model::parserDictionaryEngine(value);
  if (is(ns::Array::classObject())) return TVK_Model::parserArrayEngine(value);
  if (is(ns::Date::classObject())) {
    if (auto d = ns::cast<ns::Date>(value)) return dateText(*d);
    return value;
  }
  if (is(ns::Data::classObject())) {
    if (auto d = ns::cast<ns::Data>(value)) return dataText(*d);
    return value;
  }
  // These classes have no JSON form here and get no entry.
  if (is(ns::Value::classObject()) || is(ns::Set::classObject()) || is(ns::URL::classObject()) ||
      is(ns::Error::classObject()))
    return nullptr;
  return TVK_Model::tvk_Dictionary(*value);
}

// ---- Coding ---------------------------------------------------------------------------------------

const std::vector<const ns::Class*>& propertyListClasses() {
  // The plain property-list classes: what an untyped or container property may hold.
  static const std::vector<const ns::Class*> classes = {
      &ns::String::classObject(), &ns::Number::classObject(),     &ns::Data::classObject(), &ns::Date::classObject(),
      &ns::Array::classObject(),  &ns::Dictionary::classObject(), &ns::Null::classObject()};
  return classes;
}

// The classes a property's archived value may be decoded as.
std::vector<const ns::Class*> decodableClasses(const ns::Class& cls, const ns::Property& p) {
  // Struct properties come back as values and scalars as numbers. Any other non-object gives an
  // empty list.
  if (p.isStruct()) return {&ns::Value::classObject()};
  if (p.isScalar()) return {&ns::Number::classObject()};
  if (!p.isObject()) return {};
  if (p.className.empty()) return propertyListClasses();
  const ns::Class* K = ns::Class::named(p.className);
  if (!K) return {};
  std::vector<const ns::Class*> allowed{K};
  if (K->isSubclassOf(ns::Array::classObject()) || K->isSubclassOf(ns::Dictionary::classObject()) ||
      K->isSubclassOf(ns::Set::classObject())) {
    // A container may hold the plain classes and also the element class named by the container
    // mapper, which may ask its hook.
    allowed.insert(allowed.end(), propertyListClasses().begin(), propertyListClasses().end());
    if (const ns::Class* element = containerElementClass(cls, p.name)) allowed.push_back(element);
  }
  return allowed;
}

}  // namespace

// ---- JSON to models -----------------------------------------------------------------------------

ns::Id TVK_Model::tvk_ModelWithJson(const ns::Class& cls, const ns::Id& json) {
  // A nil value, or parsed text or data that yields nothing, gives nullptr.
  if (!json) return nullptr;
  // Data and text are parsed and converted again; a parse result that is neither a dictionary nor
  // an array ends at the last line with nullptr.
  if (auto data = ns::cast<ns::Data>(json)) return tvk_ModelWithJson(cls, ns::json::parse(*data));
  if (auto text = ns::cast<ns::String>(json)) return tvk_ModelWithJson(cls, ns::json::parse(text->utf8()));
  if (ns::cast<ns::Dictionary>(json) || ns::cast<ns::Array>(json)) return handleDataModelEngine(json, &cls);
  return nullptr;
}

// The key path walks into the JSON before converting. Components are split by '.', and each may
// carry indexes, e.g. "data.items[1].user" → key data, key items, element 1, key user.
ns::Id TVK_Model::tvk_ModelWithJson(const ns::Class& cls, const ns::Id& json, std::string_view keyPath) {
  if (!json) return nullptr;
  if (keyPath.empty()) return tvk_ModelWithJson(cls, json);
  ns::Id current;
  if (auto data = ns::cast<ns::Data>(json)) current = ns::json::parse(*data);
  else if (auto text = ns::cast<ns::String>(json)) current = ns::json::parse(text->utf8());
  else if (ns::cast<ns::Dictionary>(json) || ns::cast<ns::Array>(json)) current = json;
  if (!current) return nullptr;

  // Looking up a key on anything but a dictionary gives nullptr, which ends the walk.
  auto entry = [](const ns::Id& container, std::string_view key) -> ns::Id {
    auto d = ns::cast<ns::Dictionary>(container);
    return d ? d->objectForKey(key) : nullptr;
  };
  std::size_t start = 0;
  // The walk stops as soon as a step finds nothing.
  while (current) {
    const std::size_t dot = keyPath.find('.', start);
    const std::string_view component =
        keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const std::size_t bracket = component.find('[');
    if (bracket == std::string_view::npos) {
      current = entry(current, component);
    } else {
      // A key before the first '[' is looked up first; a component like "[0]" indexes the current
      // value directly.
      if (bracket > 0) current = entry(current, component.substr(0, bracket));
      std::string_view rest = component.substr(bracket);
      while (current && !rest.empty()) {
        const std::size_t close = rest.find(']');
        // "[]", a missing ']' or text after ']' that does not begin with '[' makes the whole path
        // fail.
        if (rest.front() != '[' || close == std::string_view::npos || close == 1) return nullptr;
        const std::string_view digits = rest.substr(1, close - 1);
        std::size_t index = 0;
        // Only unsigned digits filling the whole bracket count: "[-1]" and "[1x]" give nullptr.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (ec != std::errc() || end != digits.data() + digits.size()) return nullptr;
        auto array = ns::cast<ns::Array>(current);
        // The current value must be an array, and the index must be within its count.
        if (!array || index >= array->count()) return nullptr;
        current = array->objectAtIndex(index);
        rest.remove_prefix(close + 1);
      }
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!current) return nullptr;
  // A container at the end of the path is converted; anything else is returned as it is, e.g. a
  // string found at the path.
  if (ns::cast<ns::Dictionary>(current) || ns::cast<ns::Array>(current)) return tvk_ModelWithJson(cls, current);
  return current;
}

ns::Id TVK_Model::handleDataModelEngine(const ns::Id& json, const ns::Class* cls) {
  if (!json) return nullptr;
  // Arrays are converted element by element; elements that convert to nullptr (cycles, or
  // dictionaries without a class) are dropped.
  if (auto array = ns::cast<ns::Array>(json)) {
    VisitGuard guard(array.get());
    if (!guard) return nullptr;
    auto out = ns::MutableArray::create();
    for (const ns::Id& element : *array)
      if (ns::Id model = handleDataModelEngine(element, cls)) out->addObject(model);
    return out;
  }
  auto dict = ns::cast<ns::Dictionary>(json);
  // Non-dictionary leaves such as strings and numbers are returned unchanged.
  if (!dict) return json;
  // A dictionary with no class to build gives nullptr.
  if (!cls) return nullptr;
  return modelFromDictionary(dict, *cls);
}

// ---- Models to dictionaries and JSON --------------------------------------------------------------

ns::Ref<ns::MutableDictionary> TVK_Model::tvk_Dictionary(const ns::Object& object) {
  // An object met again during its own conversion gives nullptr, so the enclosing entry is left
  // out.
  VisitGuard guard(&object);
  if (!guard) return nullptr;
  const ns::Class& cls = object.objectClass();
  auto dict = ns::MutableDictionary::create();
  for (const ns::Class* c : classChain(cls)) {
    for (const ns::Property& p : c->properties()) {
      if (!p.get) continue;
      const ns::Id value = p.get(object);
      // Descriptors are looked up on the object's own class and exist only for names met during
      // JSON conversion. Every other property is judged by its declaration.
      auto info = getPropertyInfo(cls, p.name);
      ns::Id entry = info ? entryByKind(*info, value) : entryByDeclaration(p, value);
      // A nullptr entry means "no key"; NSNull entries are kept.
      if (entry) dict->setObject(entry, p.name);
    }
  }
  return dict;
}

// Dictionaries and arrays are converted by the engines and any other object by tvk_Dictionary; a
// cycle at the top gives nullptr.
ns::Ref<ns::String> TVK_Model::tvk_Json(const ns::Id& object) {
  if (!object) return nullptr;
  ns::Id converted;
  if (ns::cast<ns::Dictionary>(object)) converted = parserDictionaryEngine(object);
  else if (ns::cast<ns::Array>(object)) converted = parserArrayEngine(object);
  else converted = tvk_Dictionary(*object);
  if (!converted) return nullptr;
  auto text = ns::json::write(converted);
  // A converted value that cannot be written as JSON gives nullptr.
  return text ? ns::str(std::move(*text)) : nullptr;
}

ns::Id TVK_Model::parserDictionaryEngine(const ns::Id& dictionary) {
  // nil becomes NSNull; a value that is not a dictionary is converted as a single element.
  if (!dictionary) return ns::Null::null();
  auto d = ns::cast<ns::Dictionary>(dictionary);
  if (!d) return outputElement(dictionary);
  VisitGuard guard(d.get());
  if (!guard) return nullptr;
  auto out = ns::MutableDictionary::create();
  for (const auto& [k, v] : d->entries())
    if (ns::Id e = outputElement(v)) out->setObject(e, k);
  return out;
}

ns::Id TVK_Model::parserArrayEngine(const ns::Id& array) {
  // Same rules as parserDictionaryEngine, but for arrays.
  if (!array) return ns::Null::null();
  auto a = ns::cast<ns::Array>(array);
  if (!a) return outputElement(array);
  VisitGuard guard(a.get());
  if (!guard) return nullptr;
  auto out = ns::MutableArray::create();
  for (const ns::Id& v : *a)
    if (ns::Id e = outputElement(v)) out->addObject(e);
  return out;
}

// ---- Copies and coding -----------------------------------------------------------------------------

namespace {

// Copies only the properties that owner lists, each into the setter the target's class has for the
// same name.
void copyProperties(const ns::Object& object, ns::Object& target, const ns::Class& owner) {
  const ns::Class& cls = object.objectClass();
  for (const ns::Property& p : owner.properties()) {
    if (!p.get) continue;
    const ns::Property* setter = propertyForSetter(target.objectClass(), TVK_ModelPropertyInfo::setterForName(p.name));
    if (!setter) continue;
    auto info = TVK_Model::getPropertyInfo(cls, p.name);
    // A property never met during JSON conversion gets a descriptor made from its declaration
    // alone, without caching it.
    if (!info) info = infoForProperty(p, nullptr);
    const ns::Id value = p.get(object);
    // nil values are skipped, so the target keeps whatever its initializer set.
    if (!value) continue;
    // Scalars arrive as numbers and are set as they are.
    if (isScalarKind(info->type())) {
      (void)setter->set(target, value);
      continue;
    }
    ns::Id copy = value->copy();
    // If copy() gives nothing, the object is copied property by property; when both give nothing
    // (a cycle), the property is left unset.
    if (!copy) copy = TVK_Model::tvk_Copy(*value);
    if (copy) (void)setter->set(target, copy);
  }
}

}  // namespace

ns::Id TVK_Model::tvk_Copy(const ns::Object& object) {
  VisitGuard guard(&object);
  if (!guard) return nullptr;
  const ns::Class& cls = object.objectClass();
  ns::Id copy = cls.newInstance();
  if (!copy) return nullptr;
  // Superclass properties are set first, without copying them; then the class's own properties get
  // copies.
  copySuperObject(object, *copy);
  // An object of the root class gets only its new instance.
  if (!isRoot(&cls)) copyProperties(object, *copy, cls);
  return copy;
}

void TVK_Model::copySuperObject(const ns::Object& object, ns::Object& target) {
  const ns::Class& cls = object.objectClass();
  for (const ns::Class* c : classChain(cls)) {
    // The chain is root-most first, so stopping at the object's own class leaves only superclass
    // properties.
    if (c == &cls) break;
    for (const ns::Property& p : c->properties()) {
      if (!p.get) continue;
      const ns::Id value = p.get(object);
      if (!value) continue;
      // The value is passed to the setter without calling copy().
      if (const ns::Property* setter =
              propertyForSetter(target.objectClass(), TVK_ModelPropertyInfo::setterForName(p.name)))
        (void)setter->set(target, value);
    }
  }
}

void TVK_Model::tvk_Encode(const ns::Object& object, ns::KeyedArchiver& coder) {
  // Superclasses first, keyed by property name; nil values are not encoded, so they decode as
  // absent.
  for (const ns::Class* c : classChain(object.objectClass()))
    for (const ns::Property& p : c->properties())
      if (p.get)
        if (ns::Id value = p.get(object)) coder.encodeObject(value, p.name);
}

void TVK_Model::tvk_Decode(ns::Object& object, ns::KeyedUnarchiver& coder) {
  const ns::Class& cls = object.objectClass();
  for (const ns::Class* c : classChain(cls)) {
    for (const ns::Property& p : c->properties()) {
      // Each property may decode only as the classes decodableClasses allows for it.
      ns::Id decoded = coder.decodeObjectOfClasses(decodableClasses(cls, p), p.name);
      // A decoding error ends the whole decode; properties set before it keep their values.
      if (coder.error()) return;
      if (!decoded) continue;
      const ns::Property* setter = propertyForSetter(cls, TVK_ModelPropertyInfo::setterForName(p.name));
      if (!setter) continue;
      // A number is fitted to the property's kind, e.g. 3.7 for an integer property is set as 3.
      if (ns::cast<ns::Number>(decoded)) {
        auto info = getPropertyInfo(cls, p.name);
        std::uint64_t kind = info                  ? info->type()
                             : p.className.empty() ? parserTypeWithAttr(p.attributes)
                                                   : static_cast<std::uint64_t>(TVK_ModelPropertyNumber);
        // The number kind keeps the decoded value. A kind numberForKind does not handle, such as
        // null for an unsupported scalar, sets nothing.
        ns::Id v = kind == TVK_ModelPropertyNumber ? decoded : numberForKind(kind, decoded);
        if (v) (void)setter->set(object, v);
        continue;
      }
      (void)setter->set(object, decoded);
    }
  }
}

// ---- Properties -----------------------------------------------------------------------------------

void TVK_Model::tvk_EnumeratePropertyNameUsingBlock(const ns::Class& cls, const NameBlock& block) {
  // Goes over only the properties the class itself lists. Setting stop inside the block ends the
  // walk after that call, and indexes count from 0.
  if (!block) return;
  bool stop = false;
  std::size_t index = 0;
  for (const ns::Property& p : cls.properties()) {
    block(p.name, index++, stop);
    if (stop) return;
  }
}

void TVK_Model::tvk_EnumeratePropertyAttributesUsingBlock(const ns::Class& cls, const AttributesBlock& block) {
  if (!block) return;
  bool stop = false;
  std::size_t index = 0;
  for (const ns::Property& p : cls.properties()) {
    block(p.name, p, index++, stop);
    if (stop) return;
  }
}

std::uint64_t TVK_Model::parserTypeWithAttr(std::string_view attributes) {
  // Only the type part before the first comma counts: "Tq,N,V_count" → "Tq" → 'q' → integer.
  const std::string_view first = attributes.substr(0, attributes.find(','));
  // Text shorter than "T" plus one code gives the null kind.
  if (first.size() < 2) return TVK_ModelPropertyNull;
  switch (first[1]) {
    case 'c':
    case 'C': return TVK_ModelPropertyChar;
    case 'd':
    case 'D': return TVK_ModelPropertyDouble;
    case 'f': return TVK_ModelPropertyFloat;
    case 'B': return TVK_ModelPropertyBool;
    case 'i':
    case 'l':
    case 'q':
    case 's':
    case 'I':
    case 'L':
    case 'Q':
    // Every integer code, signed or unsigned, maps to the integer kind.
    case 'S': return TVK_ModelPropertyInteger;
    // "T@" (untyped object) and any other code map to the null kind.
    default: return TVK_ModelPropertyNull;
  }
}

std::optional<std::string> TVK_Model::existproperty(const ns::Class& cls, std::string_view key) {
  const ns::Property* p = findForKey(cls, key);
  if (!p) return std::nullopt;
  // The declared spelling is returned, which may differ in case from the key.
  return p->name;
}

ns::Ref<TVK_ModelPropertyInfo> TVK_Model::classExistProperty(const ns::Class& cls, std::string_view key,
                                                             const ns::Class* valueClass) {
  const ns::Property* p = findForKey(cls, key);
  // A fresh descriptor built from the declaration; it is not cached.
  return p ? infoForProperty(*p, valueClass) : nullptr;
}

// ---- Per-class state ------------------------------------------------------------------------------

ns::Ref<TVK_ModelPropertyInfo> TVK_Model::getPropertyInfo(const ns::Class& cls, std::string_view name) {
  auto state = stateOf(cls);
  std::lock_guard guard(state->lock);
  // nullptr when nothing is cached under the name, or when what is cached is not a descriptor.
  return ns::cast<TVK_ModelPropertyInfo>(state->infos->objectForKey(name));
}

void TVK_Model::setModelInfo(const ns::Class& cls, const ns::Ref<TVK_ModelPropertyInfo>& info, std::string_view name) {
  if (!info) return;
  auto state = stateOf(cls);
  std::lock_guard guard(state->lock);
  // Replaces any descriptor cached under the same name; a nullptr descriptor is ignored before the
  // lock is taken.
  state->infos->setObject(info, name);
}

ns::Ref<ns::Dictionary> TVK_Model::getModelPropertyDictionary(const ns::Class& cls) {
  auto state = stateOf(cls);
  std::lock_guard guard(state->lock);
  // A snapshot copy, so the caller can iterate it without holding the lock.
  return ns::cast<ns::Dictionary>(state->infos->copy());
}

ns::Ref<ns::Dictionary> TVK_Model::getContainerElementClassMapper(const ns::Class& cls) {
  // Only the cached mapper: this does not ask the hook.
  return cachedMapper(cls, &ModelState::containerMapper);
}
void TVK_Model::setContainerElementClassMapper(const ns::Class& cls, ns::Ref<ns::Dictionary> mapper) {
  // A stored mapper is used from then on without asking the hook. Storing nullptr makes mapperOf
  // ask the hook again on its next call.
  storeMapper(cls, &ModelState::containerMapper, std::move(mapper));
}
ns::Ref<ns::Dictionary> TVK_Model::getModelPropertyClassMapper(const ns::Class& cls) {
  return cachedMapper(cls, &ModelState::classMapper);
}
void TVK_Model::setModelPropertyClassMapper(const ns::Class& cls, ns::Ref<ns::Dictionary> mapper) {
  storeMapper(cls, &ModelState::classMapper, std::move(mapper));
}
ns::Ref<ns::Dictionary> TVK_Model::getModelReplacePropertyMapper(const ns::Class& cls) {
  return cachedMapper(cls, &ModelState::replaceMapper);
}
void TVK_Model::setModelReplacePropertyMapper(const ns::Class& cls, ns::Ref<ns::Dictionary> mapper) {
  storeMapper(cls, &ModelState::replaceMapper, std::move(mapper));
}
