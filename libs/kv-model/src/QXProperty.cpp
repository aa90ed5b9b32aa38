/*
 * Describes model properties for key-value conversion. QXPropertyType turns a runtime type code
 * into flags: object, number, bool, Foundation class, or key-value access turned off.
 * QXPropertyKey takes one step of a key path into a dictionary or an array. QXProperty joins a
 * runtime property to its cached type and to per-class key paths and array element classes. Types
 * are cached by code and properties by runtime pointer, so classes that reach the same property
 * share one descriptor. Its per-class maps are keyed by class pointer, each has its own mutex, and
 * changes to them are reported through hooks::configurationChanged.
 */
#include "kvmodel/QXProperty.h"

#include "QXHooks.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "foundation/ascii.h"
#include "foundation/model_classes.h"
#include "foundation/value.h"

namespace qx {

namespace {

// Splits like the platform's componentsSeparatedByString: n separators give n + 1 pieces.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    if (at == std::string::npos) {
      // The tail after the last separator is always pushed, so "a." gives "a" and "", and an empty
      // input gives one empty piece.
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string removeAll(std::string s, const std::string& part) {
  if (part.empty()) return s;
  // Each match is erased before searching again from the same position; an empty part would never
  // advance, hence the early return above.
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at)) s.erase(at, part.size());
  return s;
}

}  // namespace

// ---- QXFoundation -------------------------------------------------------------------------------

bool QXFoundation::isClassFromFoundation(const ns::Class* cls) {
  if (!cls) return false;
  // These two root classes match only by identity; each class in the list below also matches its
  // subclasses through isSubclassOf.
  if (cls == &ns::Object::classObject() || cls == &ns::ManagedObject::classObject()) return true;
  // Built once on the first call; function-local statics are initialized thread-safely.
  static const std::vector<const ns::Class*> kClasses = {
      &ns::URL::classObject(),        &ns::Date::classObject(),   &ns::Value::classObject(),
      &ns::Data::classObject(),       &ns::Error::classObject(),  &ns::Array::classObject(),
      &ns::Dictionary::classObject(), &ns::String::classObject(), &ns::AttributedString::classObject()};
  return std::any_of(kClasses.begin(), kClasses.end(), [cls](const ns::Class* f) { return cls->isSubclassOf(*f); });
}

bool QXFoundation::isFromNSObjectProtocolProperty(std::string_view name) {
  if (name.empty()) return false;
  // Copied once from the protocol description; later calls search that copy.
  static const std::vector<std::string> kNames = ns::objectProtocol().propertyNames;
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// ---- QXPropertyType -----------------------------------------------------------------------------

const ns::Class& QXPropertyType::classObject() {
  // Registers the class with the runtime on first use; later calls return the same object.
  static const ns::Class& cls = ns::ClassBuilder<QXPropertyType>("QXPropertyType", &ns::Object::classObject()).build();
  return cls;
}

// Gives one shared instance per type code; a hit returns the cached instance without parsing
// again.
ns::Ref<QXPropertyType> QXPropertyType::cachedTypeWithCode(const std::string& code) {
  static std::mutex lock;
  static std::unordered_map<std::string, ns::Ref<QXPropertyType>> cache;
  {
    std::lock_guard guard(lock);
    if (auto it = cache.find(code); it != cache.end()) return it->second;
  }
  // Parsing may look classes up by name; it runs outside the cache's lock.
  auto type = std::make_shared<QXPropertyType>();
  type->setCode(code);
  std::lock_guard guard(lock);
  // If another thread stored the same code while this one parsed, emplace keeps the earlier entry
  // and drops this type, so all callers get one instance.
  return cache.emplace(code, type).first->second;
}

void QXPropertyType::setCode(const std::string& code) {
  code_ = code;
  // A bare "@" is an object of unknown class.
  if (code == "@") {
    idType_ = true;
  } else if (code.empty()) {
    // An empty code, which setProperty produces for attributes of one character or fewer, turns
    // key-value access off.
    KVCDisabled_ = true;
  } else if (code.size() >= 4 && code[0] == '@' && code[1] == '"') {
    // Strips the @" prefix and the closing quote: @"NSURL" has 8 characters and substr(2, 5) gives
    // NSURL; the minimum size of 4 leaves at least one name character.
    code_ = code.substr(2, code.size() - 3);
    // Class::named may give null for an unknown name; the Foundation and number flags then stay
    // false.
    typeClass_ = ns::Class::named(code_);
    fromFoundation_ = QXFoundation::isClassFromFoundation(typeClass_);
    numberType_ = typeClass_ && typeClass_->isSubclassOf(ns::Number::classObject());
  } else if (code == ":" || code == "^{objc_ivar=}" || code == "^{objc_method=}") {
    KVCDisabled_ = true;
  }
  // The check runs on code_, which for object types now holds the class name; lowering makes
  // upper-case codes such as "Q" or "B" match too, and "b" or "c" in either case also set the bool
  // flag.
  const std::string low = ns::ascii::lowered(code_);
  static const std::vector<std::string> kNumbers = {"i", "s", "c", "b", "f", "d", "l", "q"};
  if (std::find(kNumbers.begin(), kNumbers.end(), low) != kNumbers.end()) {
    numberType_ = true;
    if (low == "c" || low == "b") boolType_ = true;
  }
}

// Parses like atoi: skips leading spaces, reads an optional sign, then digits up to the first
// other character, so " 12x" gives 12 and a name with no digits gives 0. It returns no value only
// on overflow: "2147483648" passes the loop, being equal to INT_MAX + 1, but fails the final
// check, while "-2147483648" gives INT_MIN.
std::optional<int> qx_keyIndex(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && ns::ascii::isSpace(name[i])) ++i;
  const bool negative = i < name.size() && name[i] == '-';
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) ++i;
  long long value = 0;
  for (; i < name.size() && ns::ascii::isDigit(name[i]); ++i) {
    value = value * 10 + (name[i] - '0');
    // Stopping once the value exceeds INT_MAX + 1 keeps the accumulator from overflowing on long
    // digit runs.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// ---- QXPropertyKey ------------------------------------------------------------------------------

const ns::Class& QXPropertyKey::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<QXPropertyKey>("QXPropertyKey", &ns::Object::classObject()).build();
  return cls;
}

// Answers null unless the object's kind matches the key's type: a Dictionary key looks name_ up in
// a dictionary, and an Array key parses name_ as an index into an array.
ns::Id QXPropertyKey::valueInObject(const ns::Id& object) const {
  if (auto dict = ns::cast<ns::Dictionary>(object); dict && type_ == Dictionary) return dict->objectForKey(name_);
  if (auto array = ns::cast<ns::Array>(object); array && type_ == Array) {
    const std::optional<int> index = qx_keyIndex(name_);
    if (!index) return nullptr;
    // A negative index turns into a huge unsigned value, so the count check below rejects it, as
    // it does any index past the end.
    const auto unsignedIndex = static_cast<unsigned long long>(static_cast<long long>(*index));
    if (array->count() > unsignedIndex) return array->objectAtIndex(static_cast<std::size_t>(unsignedIndex));
  }
  return nullptr;
}

// ---- QXProperty ---------------------------------------------------------------------------------

const ns::Class& QXProperty::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<QXProperty>("QXProperty", &ns::Object::classObject()).build();
  return cls;
}

// Builds and caches one descriptor per runtime property pointer while holding the lock; a null
// pointer also gets a cached entry, with no name or type set.
ns::Ref<QXProperty> QXProperty::cachedPropertyWithProperty(const ns::Property* property) {
  static std::mutex lock;
  static std::unordered_map<const ns::Property*, ns::Ref<QXProperty>> cache;
  std::lock_guard guard(lock);
  auto& slot = cache[property];
  if (!slot) {
    slot = std::make_shared<QXProperty>();
    slot->setProperty(property);
  }
  return slot;
}

void QXProperty::setProperty(const ns::Property* property) {
  property_ = property;
  if (!property) return;
  name_ = property->name;
  const std::string& attributes = property->attributes;
  // The type code is the text between the first character and the first comma: T@"NSString",&,N
  // has its comma at 12, and substr(1, 11) gives @"NSString". With no comma, the rest of the
  // string is used.
  const auto comma = attributes.find(',');
  std::string code = attributes.size() > 1
                         ? attributes.substr(1, comma == std::string::npos ? std::string::npos : comma - 1)
                         : std::string();
  type_ = QXPropertyType::cachedTypeWithCode(code);
}

const ns::Class* QXProperty::srcClass() const {
  // srcClass_ is only read and written under srcLock_.
  std::lock_guard guard(srcLock_);
  return srcClass_;
}

void QXProperty::setSrcClass(const ns::Class* cls) {
  std::lock_guard guard(srcLock_);
  srcClass_ = cls;
}

// A disabled type answers the platform's null object instead of calling valueForKey.
ns::Id QXProperty::valueForObject(const ns::Object& object) const {
  if (type_ && type_->isKVCDisabled()) return ns::Null::null();
  return object.valueForKey(name_);
}

ns::Ref<ns::Error> QXProperty::setValueForObject(const ns::Id& value, ns::Object& object) const {
  // A null value or a disabled type is skipped and reports no error.
  if (!value || (type_ && type_->isKVCDisabled())) return nullptr;
  return object.setValueForKey(value, name_);
}

// Parses data.items[1].tags into the Dictionary keys data, items and tags, with an Array key 1
// after items: four keys in all. Segments without a bracket, including the empty ones from "..",
// become Dictionary keys; a segment that starts with "[" is dropped.
std::optional<QXKeyPath> QXProperty::propertyKeysWithStringKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  QXKeyPath keys;
  for (const std::string& segment : split(key, '.')) {
    const auto bracket = segment.find('[');
    if (bracket == std::string::npos) {
      keys.push_back(std::make_shared<QXPropertyKey>(segment, QXPropertyKey::Dictionary));
      continue;
    }
    const std::string namePart = segment.substr(0, bracket);
    if (namePart.empty()) continue;
    keys.push_back(std::make_shared<QXPropertyKey>(namePart, QXPropertyKey::Dictionary));
    // Removing the name and every "[" from items[1][2] leaves 1]2]; that splits into 1, 2 and a
    // trailing empty piece, which the loop skips.
    const std::string indexPart = removeAll(removeAll(segment, namePart), "[");
    auto pieces = split(indexPart, ']');
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      keys.push_back(std::make_shared<QXPropertyKey>(pieces[i], QXPropertyKey::Array));
    }
  }
  return keys;
}

// Takes a string or an array of strings. Non-string items and keys that parse to no path are
// skipped; when no path remains, nothing is stored and any earlier paths for the class stay in
// place.
void QXProperty::setOriginKey(const ns::Id& key, const ns::Class& cls) {
  if (auto text = ns::cast<ns::String>(key)) {
    auto path = propertyKeysWithStringKey(text->utf8());
    if (path && !path->empty()) setPorpertyKeys({*path}, cls);
  } else if (auto list = ns::cast<ns::Array>(key)) {
    std::vector<QXKeyPath> paths;
    for (const ns::Id& item : *list) {
      auto text = ns::cast<ns::String>(item);
      if (!text) continue;
      auto path = propertyKeysWithStringKey(text->utf8());
      if (path && !path->empty()) paths.push_back(std::move(*path));
    }
    if (!paths.empty()) setPorpertyKeys(paths, cls);
  }
}

void QXProperty::setPorpertyKeys(const std::vector<QXKeyPath>& keys, const ns::Class& cls) {
  // A class with an empty name is refused; stored entries are keyed by class pointer.
  if (keys.empty() || cls.name().empty()) return;
  std::lock_guard guard(propertyKeysLock_);
  // Each store replaces the whole vector, so a snapshot handed out by sharedPropertyKeysForClass
  // never changes under its holder.
  propertyKeysDict_[&cls] = std::make_shared<const std::vector<QXKeyPath>>(keys);
  hooks::configurationChanged();
}

std::vector<QXKeyPath> QXProperty::propertyKeysForClass(const ns::Class& cls) const {
  auto keys = sharedPropertyKeysForClass(cls);
  // Copies the snapshot; a class with no stored paths gets an empty list.
  return keys ? *keys : std::vector<QXKeyPath>{};
}

std::shared_ptr<const std::vector<QXKeyPath>> QXProperty::sharedPropertyKeysForClass(const ns::Class& cls) const {
  std::lock_guard guard(propertyKeysLock_);
  auto it = propertyKeysDict_.find(&cls);
  return it == propertyKeysDict_.end() ? nullptr : it->second;
}

void QXProperty::setObjectClassInArray(const ns::Class* elementClass, const ns::Class& cls) {
  std::lock_guard guard(objectClassInArrayLock_);
  // No class takes away an earlier one: a rebuilt list after an emptied table has none.
  if (!elementClass) {
    // Erasing nothing is no change, so nothing is reported.
    if (objectClassInArrayDict_.erase(&cls) == 0) return;
  } else {
    objectClassInArrayDict_[&cls] = elementClass;
  }
  hooks::configurationChanged();
}

const ns::Class* QXProperty::objectClassInArrayForClass(const ns::Class& cls) const {
  std::lock_guard guard(objectClassInArrayLock_);
  auto it = objectClassInArrayDict_.find(&cls);
  return it == objectClassInArrayDict_.end() ? nullptr : it->second;
}

// Exports each class's key paths as an array of key arrays under the class name, built while
// holding the lock.
ns::Ref<ns::Dictionary> QXProperty::propertyKeysDict() const {
  auto dict = ns::MutableDictionary::create();
  std::lock_guard guard(propertyKeysLock_);
  for (const auto& [cls, paths] : propertyKeysDict_) {
    auto list = ns::MutableArray::create();
    for (const QXKeyPath& path : *paths)
      list->addObject(ns::Array::create(std::vector<ns::Id>(path.begin(), path.end())));
    dict->setObject(list, cls->name());
  }
  return dict;
}

ns::Ref<ns::Dictionary> QXProperty::objectClassInArrayDict() const {
  auto dict = ns::MutableDictionary::create();
  std::lock_guard guard(objectClassInArrayLock_);
  // Each element class is wrapped in QXClassValue so the class can be stored as a dictionary
  // value.
  for (const auto& [cls, element] : objectClassInArrayDict_) dict->setObject(QXClassValue::with(*element), cls->name());
  return dict;
}

// ---- QXClassValue -------------------------------------------------------------------------------

const ns::Class& QXClassValue::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<QXClassValue>("QXClassValue", &ns::Object::classObject()).build();
  return cls;
}

// Calling each classObject registers the four classes up front instead of on first use.
void registerKVModelClasses() {
  QXPropertyType::classObject();
  QXPropertyKey::classObject();
  QXProperty::classObject();
  QXClassValue::classObject();
}

}  // namespace qx
