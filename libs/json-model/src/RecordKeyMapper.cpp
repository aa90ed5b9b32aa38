/*
 * Converts model property names into JSON keys through a function held in toJSON_, which
 * convertValue calls; a mapper with no function returns names unchanged. The factories built on
 * initWithModelToJSONBlock wrap their function with a cache in toJSONMap_, guarded by the spin
 * lock in lock_, so each name is computed once per mapper. The dictionary-based factories look
 * names up directly and keep no cache. baseMapper and mapper put a table of exceptions in front of
 * another mapper, and classObject exposes the cache and the lock word as reflective properties.
 */
#include "datarecord/RecordKeyMapper.h"
#include "foundation/ascii.h"

#include <cctype>
#include <thread>

namespace datarecord {

using ns::Ref;

// Registers the reflective properties; the two block properties always read as nullptr and have no
// setter.
const ns::Class& RecordKeyMapper::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<RecordKeyMapper>("RecordKeyMapper", &ns::Object::classObject())
          .property(
              "toJSONMap", "@\"NSMutableDictionary\"", [](const RecordKeyMapper& m) -> ns::Id { return m.toJSONMap(); },
              [](RecordKeyMapper& m, const ns::Id& v) -> Ref<ns::Error> {
                m.setToJSONMap(ns::cast<ns::MutableDictionary>(v));
                return nullptr;
              })
          .property(
              "lock", "i", [](const RecordKeyMapper& m) -> ns::Id { return ns::boxScalar(m.lock()); },
              [](RecordKeyMapper& m, const ns::Id& v) -> Ref<ns::Error> {
                std::int32_t w = 0;
                // A value that does not unbox as an int returns unboxScalar's error and leaves the
                // lock word unchanged.
                if (auto e = ns::unboxScalar<int>(v, w, "lock")) return e;
                m.setLock(w);
                return nullptr;
              })
          .property(
              "JSONToModelKeyBlock", "@?", [](const RecordKeyMapper&) -> ns::Id { return nullptr; }, nullptr)
          .property(
              "modelToJSONKeyBlock", "@?", [](const RecordKeyMapper&) -> ns::Id { return nullptr; }, nullptr)
          .build();
  return cls;
}

RecordKeyMapper::RecordKeyMapper() : toJSONMap_(ns::MutableDictionary::create()) {}

Ref<RecordKeyMapper> RecordKeyMapper::create() { return std::make_shared<RecordKeyMapper>(); }

// Spins until it swaps lock_ from 0 to 1; a failed exchange writes the current value into
// expected, so it is reset to 0 before the next try.
void RecordKeyMapper::acquire() const {
  std::int32_t expected = 0;
  while (!lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    expected = 0;
    std::this_thread::yield();
  }
}

Ref<ns::MutableDictionary> RecordKeyMapper::toJSONMap() const {
  acquire();
  auto map = toJSONMap_;
  release();
  return map;
}

void RecordKeyMapper::setToJSONMap(Ref<ns::MutableDictionary> map) {
  acquire();
  toJSONMap_ = std::move(map);
  release();
}

// The cache stores a found key as a string and a nullopt result as the null object, so a name that
// maps to no key is also computed only once; for example, the snake case mapper stores
// "first_name" under "firstName".
Ref<RecordKeyMapper> RecordKeyMapper::initWithModelToJSONBlock(KeyBlock block) {
  auto mapper = create();
  // The caching wrapper refers to its mapper without owning it.
  std::weak_ptr<RecordKeyMapper> weak = mapper;
  mapper->toJSON_ = [weak, block = std::move(block)](const std::string& name) -> std::optional<std::string> {
    auto self = weak.lock();
    // Once the mapper is gone, the function is called directly, with no cache.
    if (!self) return block ? block(name) : std::optional<std::string>();
    auto key = ns::str(name);
    self->acquire();
    // A mapper whose map was set to nullptr has no cache: every call computes, and nothing is
    // stored.
    ns::Id cached = self->toJSONMap_ ? self->toJSONMap_->objectForKey(key) : nullptr;
    self->release();
    if (cached) {
      if (ns::isNull(cached)) return std::nullopt;
      if (auto s = ns::cast<ns::String>(cached)) return s->utf8();
    }
    // The function runs outside the lock; two threads may both compute an entry, with equal results.
    std::optional<std::string> result = block ? block(name) : std::nullopt;
    ns::Id entry = result ? ns::Id(ns::str(*result)) : ns::Id(ns::Null::null());
    self->acquire();
    if (self->toJSONMap_) self->toJSONMap_->setObject(entry, key);
    self->release();
    return result;
  };
  return mapper;
}

// Only the second function is used.
Ref<RecordKeyMapper> RecordKeyMapper::initWithJSONToModelBlock(KeyBlock, KeyBlock toJSON) {
  return initWithModelToJSONBlock(std::move(toJSON));
}

Ref<RecordKeyMapper> RecordKeyMapper::initWithModelToJSONDictionary(const Ref<ns::Dictionary>& map) {
  auto mapper = create();
  // The dictionary is looked up on every call, so no cache is kept.
  mapper->toJSONMap_ = nullptr;
  Ref<ns::Dictionary> copy = map ? std::static_pointer_cast<ns::Dictionary>(map->copy()) : nullptr;
  mapper->toJSON_ = [copy](const std::string& name) -> std::optional<std::string> {
    if (copy)
      if (auto s = ns::cast<ns::String>(copy->objectForKey(std::string_view(name)))) return s->utf8();
    // A name with no string entry in the dictionary is its own JSON key.
    return name;
  };
  return mapper;
}

Ref<RecordKeyMapper> RecordKeyMapper::initWithDictionary(const Ref<ns::Dictionary>& map) {
  // The dictionary gives property names for JSON keys, so it is turned around before use:
  // {"first_name": "firstName"} becomes {"firstName": "first_name"}.
  return initWithModelToJSONDictionary(map ? swapKeysAndValuesInDictionary(*map) : nullptr);
}

// Each value becomes a key holding its old key; entries whose value is null are dropped.
Ref<ns::Dictionary> RecordKeyMapper::swapKeysAndValuesInDictionary(const ns::Dictionary& dictionary) {
  auto swapped = ns::MutableDictionary::create();
  for (const auto& [k, v] : dictionary.entries())
    if (v) swapped->setObject(k, v);
  return std::static_pointer_cast<ns::Dictionary>(swapped->copy());
}

std::optional<std::string> RecordKeyMapper::convertValue(const std::string& name) const {
  if (!toJSON_) return name;  // a mapper without a conversion leaves names unchanged
  return toJSON_(name);
}

std::optional<std::string> RecordKeyMapper::convertValue(const std::string& name, bool) const {
  return convertValue(name);
}

std::string RecordKeyMapper::snakeCase(std::string_view name) {
  // Every upper-case letter becomes "_" and its lower-case form (replacing them one by one from the
  // first gives the same text, since a replacement never makes a new upper-case letter).
  std::string s;
  s.reserve(name.size() + 4);
  for (char c : name) {
    if (ns::ascii::isUpper(c)) {
      s += '_';
      s += ns::ascii::toLower(c);
    } else {
      s += c;
    }
  }
  // Every run of digits gets "_" in front.
  std::string out;
  out.reserve(s.size() + 4);
  // inRun records whether the last character copied was a digit; for "item2Name" the first pass
  // gives "item2_name" and this one "item_2_name".
  bool inRun = false;
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !inRun) out += '_';
    inRun = digit;
    out += c;
  }
  return out;
}

Ref<RecordKeyMapper> RecordKeyMapper::mapperForSnakeCase() {
  return initWithModelToJSONBlock([](const std::string& name) -> std::optional<std::string> {
    return snakeCase(name);
  });
}

Ref<RecordKeyMapper> RecordKeyMapper::mapperFromUnderscoreCaseToCamelCase() { return mapperForSnakeCase(); }

// Only the first byte is upper-cased, so "firstName" becomes "FirstName"; an empty name stays
// empty.
Ref<RecordKeyMapper> RecordKeyMapper::mapperForTitleCase() {
  return initWithModelToJSONBlock([](const std::string& name) -> std::optional<std::string> {
    std::string s = name;
    if (!s.empty()) s[0] = ns::ascii::toUpper(s[0]);
    return s;
  });
}

Ref<RecordKeyMapper> RecordKeyMapper::mapperFromUpperCaseToLowerCase() {
  return initWithModelToJSONBlock([](const std::string& name) -> std::optional<std::string> {
    std::string s = name;
    for (char& c : s) c = ns::ascii::toUpper(c);
    return s;
  });
}

// Names in exceptions take their string value; any other name goes to base's convertValue, or to
// nullopt when base is null. The result is itself wrapped in a caching mapper.
Ref<RecordKeyMapper> RecordKeyMapper::baseMapper(const Ref<RecordKeyMapper>& base,
                                                 const Ref<ns::Dictionary>& exceptions) {
  Ref<ns::Dictionary> copy = exceptions ? std::static_pointer_cast<ns::Dictionary>(exceptions->copy()) : nullptr;
  return initWithModelToJSONBlock([base, copy](const std::string& name) -> std::optional<std::string> {
    if (copy)
      if (auto s = ns::cast<ns::String>(copy->objectForKey(std::string_view(name)))) return s->utf8();
    if (!base) return std::nullopt;
    return base->convertValue(name);
  });
}

// exceptions is given JSON key to property name and is swapped into the order baseMapper reads.
Ref<RecordKeyMapper> RecordKeyMapper::mapper(const Ref<RecordKeyMapper>& base, const Ref<ns::Dictionary>& exceptions) {
  return baseMapper(base, exceptions ? swapKeysAndValuesInDictionary(*exceptions) : nullptr);
}

}  // namespace datarecord
