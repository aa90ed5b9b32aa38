/*
 * Holds every class's conversion configuration in one global slot table and derives from it
 * per-class lists that are cached: the total name lists of four kinds and the property descriptor
 * lists. Setup operations write a slot and then clear the cache whose lists read that slot.
 * Lookups ask the class's hook methods first and then walk the slots from the class up to the
 * root. A global generation counter rises on every configuration write and every cache publish.
 * The per-thread conversion plans built by `planFor` compare against it and are rebuilt whenever
 * it has moved.
 */
#include "kvmodel/QXClass.h"

#include "QXHooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace qx {

namespace {

// ---- Per-class slots ----------------------------------------------------------------------------

struct Slots {
  // Indexed by the numeric value of QXNameList, 0 to 3.
  std::array<ns::Ref<ns::Array>, 4> names{};
  ns::Ref<ns::Dictionary> replacedKeys;
  QXReplacedKeyFunction replacedKey121;
  ns::Ref<ns::Dictionary> objectClassInArray;
  QXNewValueFunction newValue;
  // An optional, so that a class that never set the flag is told apart from one that set it to
  // false.
  std::optional<bool> referenceReplacedKey;
  // The class's last error. It is read only for the class itself and never through superclasses.
  ns::Ref<ns::Error> error;
};

// One mutex guards the whole map. Callbacks passed to read, readChain or write run under it, so
// they must not call back into the table, because std::mutex is not recursive.
class SlotTable {
 public:
  static SlotTable& shared() {
    // Created on first use and never deleted.
    static SlotTable* table = [] {
      auto* t = new SlotTable;
      // The default of every class: object-to-dictionary conversion uses the replaced keys.
      t->slots_[&ns::Object::classObject()].referenceReplacedKey = true;
      return t;
    }();
    return *table;
  }

  template <class F>
  auto read(const ns::Class& cls, F&& f) {
    std::lock_guard guard(lock_);
    auto it = slots_.find(&cls);
    static const Slots kEmpty;
    // A class without an entry sees a shared empty Slots, so reading never creates an entry.
    return f(it == slots_.end() ? kEmpty : it->second);
  }

  // The first value `f` gives along the class and its superclasses, under one hold of the lock.
  template <class F>
  auto readChain(const ns::Class& cls, F&& f) -> decltype(f(std::declval<const Slots&>())) {
    std::lock_guard guard(lock_);
    for (const ns::Class* c = &cls; c; c = c->superclass()) {
      auto it = slots_.find(c);
      if (it == slots_.end()) continue;
      if (auto v = f(it->second)) return v;
    }
    return {};
  }

  template <class F>
  void write(const ns::Class& cls, F&& f, bool configuration = true) {
    std::lock_guard guard(lock_);
    f(slots_[&cls]);
    if (configuration) hooks::configurationChanged();
  }

 private:
  std::mutex lock_;
  std::unordered_map<const ns::Class*, Slots> slots_;
};

// ---- Caches -------------------------------------------------------------------------------------

// A cache keyed by class. Lists are built by the caller without the lock (hooks run then) and
// published once; clearing takes the same lock and moves the generation on, so a list built from
// configuration that changed meanwhile is not published. A hook that asks for the very list that
// is being built for it on its own thread gets an empty one instead of starting the build again.
template <class V>
class ClassCache {
 public:
  template <class Build, class Empty>
  V get(const ns::Class& cls, Build&& build, Empty&& empty) {
    // Pairs of cache and class being built on this thread, so that a hook asking the same cache
    // for the same class is detected.
    thread_local std::vector<std::pair<const void*, const ns::Class*>> building;
    const std::pair<const void*, const ns::Class*> self{this, &cls};
    for (int attempt = 0;; ++attempt) {
      std::uint64_t generation;
      {
        std::lock_guard guard(lock_);
        if (auto it = map_.find(&cls); it != map_.end()) return it->second;
        generation = generation_;
      }
      // Checked only after a cache miss. A request that comes back into itself gets empty(), which
      // is never stored.
      if (std::find(building.begin(), building.end(), self) != building.end()) return empty();
      building.push_back(self);
      V built;
      try {
        built = build();
      } catch (...) {
        building.pop_back();
        throw;
      }
      building.pop_back();
      std::lock_guard guard(lock_);
      if (generation == generation_) {
        // A publish also moves the configuration generation, so a plan built while this list was
        // still missing or empty gets rebuilt.
        hooks::configurationChanged();
        // If another thread published first, emplace keeps that list and returns it, and this
        // build is dropped.
        return map_.emplace(&cls, std::move(built)).first->second;
      }
      // Configuration keeps changing under the build (a hook that sets up): use it unpublished.
      if (attempt >= 3) return built;
    }
  }

  // The published lists, as of the call.
  std::vector<std::pair<const ns::Class*, V>> snapshot() {
    std::lock_guard guard(lock_);
    return {map_.begin(), map_.end()};
  }

  void clear() {
    // Every class's list is dropped, not just one class's, because a class's list also depends on
    // its superclasses' slots.
    std::lock_guard guard(lock_);
    map_.clear();
    ++generation_;
    hooks::configurationChanged();
  }

 private:
  std::mutex lock_;
  std::unordered_map<const ns::Class*, V> map_;  // a class object is unique to its name
  std::uint64_t generation_ = 0;
};

ClassCache<ns::Ref<ns::Array>>& namesCache(QXNameList kind) {
  static std::array<ClassCache<ns::Ref<ns::Array>>, 4> caches;
  // One independent cache for each name-list kind.
  return caches[static_cast<std::size_t>(kind)];
}

ClassCache<QXPropertyList>& propertiesCache() {
  static ClassCache<QXPropertyList> cache;
  return cache;
}

// The class method that is asked for each kind's hook answer.
const char* hookSelector(QXNameList kind) {
  switch (kind) {
    case QXNameList::Allowed: return "qx_allowedPropertyNames";
    case QXNameList::Ignored: return "qx_ignoredPropertyNames";
    case QXNameList::AllowedCoding: return "qx_allowedCodingPropertyNames";
    case QXNameList::IgnoredCoding: return "qx_ignoredCodingPropertyNames";
  }
  return "";
}

// nullptr when the value is not a dictionary.
ns::Id dictionaryValue(const ns::Id& dict, const std::string& key) {
  auto d = ns::cast<ns::Dictionary>(dict);
  return d ? d->objectForKey(key) : nullptr;
}

// Only a string object whose UTF-8 text equals the name matches.
bool isName(const ns::Id& key, const std::string& name) {
  auto s = ns::cast<ns::String>(key);
  return s && s->utf8() == name;
}

// Set once any class was given a value hook through the setup operation.
std::atomic<bool> anyNewValueSlot{false};

std::atomic<std::uint64_t> generationCounter{1};

}  // namespace

namespace hooks {

// Memoises, per class, one bit per hook. The answer is computed outside the lock, so two threads
// may both compute it, and both get the same value. Answers are never dropped, so a class's
// methods must not change after it is first asked. `hook` must be below 32.
bool answers(const ns::Class& cls, Hook hook) {
  struct Answers {
    unsigned known = 0, yes = 0;
  };
  static std::shared_mutex lock;
  static std::unordered_map<const ns::Class*, Answers> table;
  const unsigned bit = 1u << hook;
  {
    std::shared_lock guard(lock);
    if (auto it = table.find(&cls); it != table.end() && (it->second.known & bit)) return it->second.yes & bit;
  }
  static constexpr const char* kSelectors[FromFoundation] = {
      "qx_newValueFromOldValue:property:", "newValueFromOldValue:property:", "qx_keyValuesDidFinishConvertingToObject",
      "qx_keyValuesDidFinishConvertingToObject:", "qx_objectDidFinishConvertingToKeyValues"};
  // FromFoundation uses the platform-class test, NewValueClass asks for a class method, and every
  // other hook asks for an instance method.
  const bool yes = hook == FromFoundation  ? QXFoundation::isClassFromFoundation(&cls)
                   : hook == NewValueClass ? cls.respondsTo(kSelectors[hook])
                                           : cls.instancesRespondTo(kSelectors[hook]);
  std::unique_lock guard(lock);
  Answers& a = table[&cls];
  a.known |= bit;
  if (yes) a.yes |= bit;
  return yes;
}

bool mayChangeValues(const ns::Class& cls, const ns::Class& objectClass) {
  // `anyNewValueSlot` stays true once any slot function was set, even one that was later cleared.
  return anyNewValueSlot || answers(objectClass, NewValueInstance) || answers(cls, NewValueClass);
}

std::uint64_t configurationGeneration() { return generationCounter.load(std::memory_order_acquire); }
void configurationChanged() { generationCounter.fetch_add(1, std::memory_order_acq_rel); }

// A per-thread plan for each class. It is reused while the global generation is unchanged and
// otherwise built again.
std::shared_ptr<const ClassPlan> planFor(const ns::Class& cls) {
  thread_local std::unordered_map<const ns::Class*, std::shared_ptr<const ClassPlan>> plans;
  // Read before the lists are built, so a publish or setup during the build leaves this plan stale
  // for the next call.
  const std::uint64_t generation = configurationGeneration();
  auto& slot = plans[&cls];
  if (slot && slot->generation == generation) return slot;
  auto plan = std::make_shared<ClassPlan>();
  plan->generation = generation;
  plan->fromFoundation = answers(cls, FromFoundation);
  const auto allowed = qx_totalAllowedPropertyNames(cls);
  const auto ignored = qx_totalIgnoredPropertyNames(cls);
  auto holds = [](const ns::Ref<ns::Array>& list, const std::string& name) {
    return list && std::any_of(list->begin(), list->end(), [&](const ns::Id& v) { return isName(v, name); });
  };
  for (const auto& p : *qx_properties(cls)) {
    // The allowed list is never null. An empty one allows every property, and a non-empty one
    // admits only the names in it. A name found in both lists is left out.
    if (allowed->count() > 0 && !holds(allowed, p->name())) continue;
    if (holds(ignored, p->name())) continue;
    // The key paths and element class are the ones recorded for `cls`, not for the class that
    // declares the property.
    plan->steps.push_back({p, p->sharedPropertyKeysForClass(cls), p->objectClassInArrayForClass(cls)});
  }
  plan->valueHooks = mayChangeValues(cls, cls);
  plan->referenceReplacedKey = qx_isReferenceReplacedKeyWhenCreatingKeyValues(cls);
  plan->finishToObject = answers(cls, DidFinishToObject);
  plan->finishToObjectWithDictionary = answers(cls, DidFinishToObjectWithDict);
  plan->finishToKeyValues = answers(cls, DidFinishToKeyValues);
  // A plan built while a hook changed the configuration is used once and built again next time.
  slot = std::move(plan);
  return slot;
}

}  // namespace hooks

// ---- Class enumeration --------------------------------------------------------------------------

void qx_enumerateClasses(const ns::Class& cls, const QXClassVisitor& visitor) {
  if (!visitor) return;
  bool stop = false;
  for (const ns::Class* c = &cls; c; c = c->superclass()) {
    // The class itself is always visited, even when it is a platform class; the walk stops at the
    // first platform superclass.
    if (c != &cls && QXFoundation::isClassFromFoundation(c)) break;
    visitor(*c, stop);
    if (stop) break;
  }
}

void qx_enumerateAllClasses(const ns::Class& cls, const QXClassVisitor& visitor) {
  if (!visitor) return;
  bool stop = false;
  for (const ns::Class* c = &cls; c && !stop; c = c->superclass()) visitor(*c, stop);
}

// ---- Name lists ---------------------------------------------------------------------------------

void qx_setupBlockReturnValue(const ns::Class& cls, const QXArrayFunction& fn, QXNameList kind) {
  // `fn` runs before the lock is taken. An empty function stores nullptr, which removes this
  // class's contribution.
  ns::Ref<ns::Array> value = fn ? fn() : nullptr;
  SlotTable::shared().write(cls, [&](Slots& s) { s.names[static_cast<std::size_t>(kind)] = value; });
  // Clears every class's totals of this kind, since subclasses include this slot too.
  namesCache(kind).clear();
}

// Order: the class hook's answer, then each slot from the class to the root, with duplicates kept.
// Example: the hook gives [a], the own slot [b] and the superclass slot [c], so the total is [a,
// b, c]. A hook answer that is not an array is ignored.
ns::Ref<ns::Array> qx_totalObjectsWithSelector(const ns::Class& cls, QXNameList kind) {
  return namesCache(kind).get(
      cls,
      [&] {
        auto total = ns::MutableArray::create();
        const char* selector = hookSelector(kind);
        if (cls.respondsTo(selector)) {
          if (auto answer = ns::cast<ns::Array>(cls.perform(selector))) total->addObjectsFromArray(*answer);
        }
        qx_enumerateAllClasses(cls, [&](const ns::Class& c, bool&) {
          auto slot =
              SlotTable::shared().read(c, [&](const Slots& s) { return s.names[static_cast<std::size_t>(kind)]; });
          if (slot) total->addObjectsFromArray(*slot);
        });
        return ns::Ref<ns::Array>(total);
      },
      [] { return ns::Ref<ns::Array>(ns::Array::create()); });
}

void qx_setupAllowedPropertyNames(const ns::Class& cls, const QXArrayFunction& fn) {
  qx_setupBlockReturnValue(cls, fn, QXNameList::Allowed);
}
void qx_setupIgnoredPropertyNames(const ns::Class& cls, const QXArrayFunction& fn) {
  qx_setupBlockReturnValue(cls, fn, QXNameList::Ignored);
}
void qx_setupAllowedCodingPropertyNames(const ns::Class& cls, const QXArrayFunction& fn) {
  qx_setupBlockReturnValue(cls, fn, QXNameList::AllowedCoding);
}
void qx_setupIgnoredCodingPropertyNames(const ns::Class& cls, const QXArrayFunction& fn) {
  qx_setupBlockReturnValue(cls, fn, QXNameList::IgnoredCoding);
}
ns::Ref<ns::Array> qx_totalAllowedPropertyNames(const ns::Class& cls) {
  return qx_totalObjectsWithSelector(cls, QXNameList::Allowed);
}
ns::Ref<ns::Array> qx_totalIgnoredPropertyNames(const ns::Class& cls) {
  return qx_totalObjectsWithSelector(cls, QXNameList::Ignored);
}
ns::Ref<ns::Array> qx_totalAllowedCodingPropertyNames(const ns::Class& cls) {
  return qx_totalObjectsWithSelector(cls, QXNameList::AllowedCoding);
}
ns::Ref<ns::Array> qx_totalIgnoredCodingPropertyNames(const ns::Class& cls) {
  return qx_totalObjectsWithSelector(cls, QXNameList::IgnoredCoding);
}

// ---- Property lists -----------------------------------------------------------------------------

QXPropertyList qx_properties(const ns::Class& cls) {
  // Descriptors are shared between classes. The key paths and element class for `cls` are stored
  // inside each descriptor, keyed by `cls`, while the list is built.
  return propertiesCache().get(
      cls,
      [&] {
        auto list = std::make_shared<std::vector<ns::Ref<QXProperty>>>();
        qx_enumerateClasses(cls, [&](const ns::Class& visited, bool&) {
          for (const ns::Property& declared : visited.properties()) {
            auto property = QXProperty::cachedPropertyWithProperty(&declared);
            // Properties of platform classes and those of the NSObject protocol never take part.
            if (QXFoundation::isClassFromFoundation(property->srcClass()) ||
                QXFoundation::isFromNSObjectProtocolProperty(property->name())) {
              continue;
            }
            // Set again on every build to the class where the declaration was found.
            property->setSrcClass(&visited);
            property->setOriginKey(qx_propertyKey(cls, property->name()), cls);
            property->setObjectClassInArray(qx_propertyObjectClassInArray(cls, property->name()), cls);
            list->push_back(property);
          }
        });
        return QXPropertyList(std::move(list));
      },
      [] { return QXPropertyList(std::make_shared<std::vector<ns::Ref<QXProperty>>>()); });
}

void qx_enumerateProperties(const ns::Class& cls, const QXPropertyVisitor& visitor) {
  if (!visitor) return;
  // The shared list keeps the descriptors alive during the visit even if the cache is cleared
  // meanwhile.
  QXPropertyList list = qx_properties(cls);
  bool stop = false;
  for (const auto& property : *list) {
    visitor(property, stop);
    if (stop) break;
  }
}

// Precedence: the 121 hooks, then the 121 slot functions from the class up, then the dictionary
// hooks, then the slot dictionaries. An answer equal to the name itself counts as no mapping and
// lets later sources try.
ns::Id qx_propertyKey(const ns::Class& cls, const std::string& name) {
  ns::Id key;
  const ns::Id arg = ns::str(name);
  if (cls.respondsTo("qx_replacedKeyFromPropertyName121:")) {
    key = cls.perform("qx_replacedKeyFromPropertyName121:", std::span<const ns::Id>(&arg, 1));
  }
  // When both 121 hooks exist, this older hook's answer replaces the first one, even if it is
  // null.
  if (cls.respondsTo("replacedKeyFromPropertyName121:")) {
    key = cls.perform("replacedKeyFromPropertyName121:", std::span<const ns::Id>(&arg, 1));
  }
  if (!key) {
    // The first slot function that returns a non-null key wins.
    qx_enumerateAllClasses(cls, [&](const ns::Class& c, bool& stop) {
      auto fn = SlotTable::shared().read(c, [](const Slots& s) { return s.replacedKey121; });
      if (!fn) return;
      key = fn(name);
      if (key) stop = true;
    });
  }
  if ((!key || isName(key, name)) && cls.respondsTo("qx_replacedKeyFromPropertyName")) {
    key = dictionaryValue(cls.perform("qx_replacedKeyFromPropertyName"), name);
  }
  if ((!key || isName(key, name)) && cls.respondsTo("replacedKeyFromPropertyName")) {
    key = dictionaryValue(cls.perform("replacedKeyFromPropertyName"), name);
  }
  if (!key || isName(key, name)) {
    // The walk stops only at a mapping that is not the name itself. A later table that lacks the
    // name resets the key to null, and the name is then used.
    qx_enumerateAllClasses(cls, [&](const ns::Class& c, bool& stop) {
      auto table = SlotTable::shared().read(c, [](const Slots& s) { return s.replacedKeys; });
      if (!table) return;
      key = table->objectForKey(name);
      if (key && !isName(key, name)) stop = true;
    });
  }
  // With no mapping at all, the property's own name is the key.
  return key ? key : arg;
}

const ns::Class* qx_propertyObjectClassInArray(const ns::Class& cls, const std::string& name) {
  ns::Id result;
  if (cls.respondsTo("qx_objectClassInArray")) result = dictionaryValue(cls.perform("qx_objectClassInArray"), name);
  // When both hooks exist, the older hook's answer replaces the first one.
  if (cls.respondsTo("objectClassInArray")) result = dictionaryValue(cls.perform("objectClassInArray"), name);
  if (!result) {
    qx_enumerateAllClasses(cls, [&](const ns::Class& c, bool& stop) {
      auto table = SlotTable::shared().read(c, [](const Slots& s) { return s.objectClassInArray; });
      if (!table) return;
      result = table->objectForKey(name);
      if (result) stop = true;
    });
  }
  // A class name that names no class gives whatever Class::named gives for it. Values other than
  // strings and QXClassValue objects give nullptr.
  if (auto text = ns::cast<ns::String>(result)) return ns::Class::named(text->utf8());
  if (auto value = ns::cast<QXClassValue>(result)) return value->classValue();
  return nullptr;
}

void qx_setupReplacedKeyFromPropertyName(const ns::Class& cls, const QXDictionaryFunction& fn) {
  // An empty function clears the table. The property cache is cleared because mappings are
  // recorded only while property lists are built.
  ns::Ref<ns::Dictionary> table = fn ? fn() : nullptr;
  SlotTable::shared().write(cls, [&](Slots& s) { s.replacedKeys = table; });
  propertiesCache().clear();
}

void qx_setupReplacedKeyFromPropertyName121(const ns::Class& cls, QXReplacedKeyFunction fn) {
  SlotTable::shared().write(cls, [&](Slots& s) { s.replacedKey121 = std::move(fn); });
  propertiesCache().clear();
}

void qx_setupObjectClassInArray(const ns::Class& cls, const QXDictionaryFunction& fn) {
  ns::Ref<ns::Dictionary> table = fn ? fn() : nullptr;
  SlotTable::shared().write(cls, [&](Slots& s) { s.objectClassInArray = table; });
  propertiesCache().clear();
}

void qx_setupNewValueFromOldValue(const ns::Class& cls, QXNewValueFunction fn) {
  // Set before the slot is written and never reset.
  if (fn) anyNewValueSlot = true;
  SlotTable::shared().write(cls, [&](Slots& s) { s.newValue = std::move(fn); });
}

// Order: the object's instance hook, then the class hook of `cls`, then the slot functions from
// `cls` upward. The first slot function found decides, even when it returns null, in which case
// null, not the old value, is returned.
ns::Id qx_getNewValueFromObject(const ns::Class& cls, ns::Object& object, const ns::Id& oldValue,
                                const ns::Ref<QXProperty>& property) {
  const ns::Id args[] = {oldValue, property};
  if (hooks::answers(object.objectClass(), hooks::NewValueInstance)) {
    return object.perform("qx_newValueFromOldValue:property:", args);
  }
  if (hooks::answers(cls, hooks::NewValueClass)) return cls.perform("newValueFromOldValue:property:", args);
  // Skips the walk while no slot function has ever been set.
  if (!anyNewValueSlot) return oldValue;
  std::optional<ns::Id> answer;
  qx_enumerateAllClasses(cls, [&](const ns::Class& c, bool& stop) {
    auto fn = SlotTable::shared().read(c, [](const Slots& s) { return s.newValue; });
    if (!fn) return;
    answer = fn(object, oldValue, property);
    stop = true;
  });
  return answer ? *answer : oldValue;
}

// ---- Output flag and error ----------------------------------------------------------------------

void qx_referenceReplacedKeyWhenCreatingKeyValues(const ns::Class& cls, bool reference) {
  // No cache is cleared, but the write moves the generation, so plans pick up the new flag.
  SlotTable::shared().write(cls, [&](Slots& s) { s.referenceReplacedKey = reference; });
}

bool qx_isReferenceReplacedKeyWhenCreatingKeyValues(const ns::Class& cls) {
  // false only when the chain reaches no class with the flag set, that is, a chain not ending at
  // ns::Object's class.
  return SlotTable::shared().readChain(cls, [](const Slots& s) { return s.referenceReplacedKey; }).value_or(false);
}

ns::Ref<ns::Error> qx_error(const ns::Class& cls) {
  // Only the class's own slot is read, with no inheritance.
  return SlotTable::shared().read(cls, [](const Slots& s) { return s.error; });
}

void setQx_error(const ns::Class& cls, ns::Ref<ns::Error> error) {
  // Recording an error does not move the generation, so conversions keep their plans.
  SlotTable::shared().write(
      cls, [&](Slots& s) { s.error = std::move(error); }, false);
}

}  // namespace qx

namespace qx {

// Only lists already published appear here; classes never asked for are absent.
ns::Ref<ns::Dictionary> qx_classDictForKey(QXNameList kind) {
  auto dict = ns::MutableDictionary::create();
  for (const auto& [cls, names] : namesCache(kind).snapshot()) dict->setObject(names, cls->name());
  return dict;
}

ns::Ref<ns::Dictionary> qx_propertyDictForKey() {
  auto dict = ns::MutableDictionary::create();
  for (const auto& [cls, list] : propertiesCache().snapshot()) {
    // A null list is reported as an empty array.
    dict->setObject(list ? ns::Array::create(std::vector<ns::Id>(list->begin(), list->end())) : ns::Array::create(),
                    cls->name());
  }
  return dict;
}

}  // namespace qx
