/*
 * Turns model objects into dictionaries and arrays of them, and produces JSON objects, data and
 * strings from models, text or data. qx_keyValuesWithKeys walks the class plan and filters by the
 * key lists. It converts nested models and arrays recursively and writes each value along the
 * property's first key path, creating intermediate containers as needed. A thread-local stack of
 * the objects under conversion lets a property that leads back to one of them be refused instead
 * of recursing. Failures are recorded as the class error and skip only the property concerned.
 */
#include <algorithm>

#include "foundation/json.h"
#include "kvmodel/QXKeyValue.h"

#include "QXHooks.h"

namespace qx {

namespace {

const char* const kNotModelClass = "不是自定义的模型类";
const char* const kNotObjectArray = "objectArray参数不是一个数组";
const char* const kCycle = "对象之间有循环引用";

bool holdsName(const ns::Ref<ns::Array>& list, const std::string& name) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const ns::Id& v) {
    auto s = ns::cast<ns::String>(v);
    return s && s->utf8() == name;
  });
}

// A null list counts as empty, which for keys means no filter at all.
bool isEmpty(const ns::Ref<ns::Array>& list) { return !list || list->count() == 0; }

void fail(const ns::Class& cls, std::string message) {
  setQx_error(cls, ns::Error::create(std::move(message), kQXErrorCode));
}

// The model objects being converted on this thread, innermost last.
thread_local std::vector<const ns::Object*> tConverting;

// Pushes on construction and pops on destruction, so the stack stays balanced when conversion
// returns early or throws.
struct ConvertingScope {
  explicit ConvertingScope(const ns::Object* o) { tConverting.push_back(o); }
  ~ConvertingScope() { tConverting.pop_back(); }
};

bool isBeingConverted(const ns::Id& value) {
  return value && std::find(tConverting.begin(), tConverting.end(), value.get()) != tConverting.end();
}

// Only the value itself and, for an array, its direct elements are compared by identity against
// the stack.
bool reachesConvertingObject(const ns::Id& value) {
  if (isBeingConverted(value)) return true;
  auto array = ns::cast<ns::Array>(value);
  return array && std::any_of(array->begin(), array->end(), isBeingConverted);
}

// The key's index; one beyond the range of int is no index at all and fails the property.
int indexOf(const QXPropertyKey& key) {
  const std::optional<int> index = qx_keyIndex(key.name());
  if (!index) throw ns::Exception("NSRangeException", "index " + key.name() + " beyond the range of an index");
  return *index;
}

// Puts a value into a container under one key: an index of a mutable array, or an entry of a
// mutable dictionary. Anything else raises, which fails the property.
void put(const ns::Id& container, const QXPropertyKey& key, const ns::Id& value) {
  // For an index key, an existing index is replaced, the next index appends, and any later index
  // raises: with 2 elements, index 1 replaces, 2 appends and 3 raises.
  if (key.type() == QXPropertyKey::Array) {
    auto array = ns::cast<ns::MutableArray>(container);
    if (!array)
      throw ns::Exception(ns::kInvalidArgumentException, "cannot set an index of " + container->description());
    // A negative index wraps to a huge size and so reaches the raising branch.
    const auto index = static_cast<std::size_t>(static_cast<long long>(indexOf(key)));
    if (index < array->count()) {
      array->removeObjectAtIndex(index);
      array->insertObject(value, index);
    } else if (index == array->count()) {
      array->addObject(value);
    } else {
      throw ns::Exception("NSRangeException", "index " + key.name() + " beyond bounds of a mutable array");
    }
    return;
  }
  auto dict = ns::cast<ns::MutableDictionary>(container);
  if (!dict)
    throw ns::Exception(ns::kInvalidArgumentException,
                        "cannot set key " + key.name() + " of " + container->description());
  dict->setObject(value, key.nameObject());
}

// A single dictionary key is a plain top-level set. A longer path walks from the root and creates
// a missing or null intermediate, as an array when the next key is an index and as a dictionary
// otherwise. For example, data.items[2] on an empty root gives {data:{items:[null,null,value]}}.
void writeAlongPath(const ns::Ref<ns::MutableDictionary>& root, const QXKeyPath& path, const ns::Id& value) {
  if (path.size() == 1 && path[0]->type() == QXPropertyKey::Dictionary) {
    root->setObject(value, path[0]->nameObject());
    return;
  }
  ns::Id current = root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const QXPropertyKey& key = *path[i];
    if (i + 1 == path.size()) {
      put(current, key, value);
      break;
    }
    const QXPropertyKey& next = *path[i + 1];
    ns::Id element = key.valueInObject(current);
    if (!element || ns::isNull(element)) {
      element = next.type() == QXPropertyKey::Array ? ns::Id(ns::MutableArray::create())
                                                    : ns::Id(ns::MutableDictionary::create());
      put(current, key, element);
    }
    // Padding with null objects up to and including the next index lets put replace at that index
    // instead of raising.
    if (auto array = ns::cast<ns::MutableArray>(element)) {
      const long long needed = static_cast<long long>(indexOf(next)) + 1;
      while (static_cast<long long>(array->count()) < needed) array->addObject(ns::Null::null());
    }
    current = element;
  }
}

}  // namespace

ns::Id qx_keyValuesWithKeys(const ns::Id& object, const ns::Ref<ns::Array>& keys,
                            const ns::Ref<ns::Array>& ignoredKeys) {
  if (!object) return nullptr;
  const ns::Class& cls = object->objectClass();
  setQx_error(cls, nullptr);
  // Platform objects are not converted: the error is set and the object itself is returned.
  if (hooks::answers(cls, hooks::FromFoundation)) {
    fail(cls, kNotModelClass);
    return object;
  }
  auto dict = ns::MutableDictionary::create();
  const auto plan = hooks::planFor(cls);
  ConvertingScope scope(object.get());
  for (const auto& step : plan->steps) {
    const ns::Ref<QXProperty>& p = step.property;
    const std::string& name = p->name();
    // A non-empty keys list keeps only those names, and ignoredKeys then drops names even if they
    // are listed.
    if (!isEmpty(keys) && !holdsName(keys, name)) continue;
    if (holdsName(ignoredKeys, name)) continue;
    try {
      ns::Id value = p->valueForObject(*object);
      if (!value) continue;
      const ns::Class* typeClass = p->type() ? p->type()->typeClass() : nullptr;
      const bool modelTyped = typeClass && !p->type()->isFromFoundation();
      const bool array = !modelTyped && ns::cast<ns::Array>(value);
      // A nested model or array that leads to an object already under conversion on this thread
      // fails the property with the cycle error instead of recursing.
      if ((modelTyped || array) && reachesConvertingObject(value)) {
        fail(cls, kCycle);
        continue;
      }
      if (modelTyped) {
        value = qx_keyValues(value);
      } else if (array) {
        // Elements are converted with no key filter; the key lists apply only at this level.
        value = qx_keyValuesArrayWithObjectArray(ns::Object::classObject(), value);
      } else if (typeClass == &ns::URL::classObject()) {
        if (auto url = ns::cast<ns::URL>(value)) value = ns::str(url->absoluteString());
      }
      // A nested conversion that gives null leaves the property out.
      if (!value) continue;
      // With referenceReplacedKey set, the value goes along the first key path only, and a
      // property with no paths is not written; otherwise the property name is the key.
      if (plan->referenceReplacedKey) {
        if (step.paths && !step.paths->empty()) writeAlongPath(dict, step.paths->front(), value);
      } else {
        dict->setObject(value, name);
      }
    } catch (const ns::Exception& e) {
      fail(cls, e.reason());
    } catch (const std::exception& e) {
      fail(cls, e.what());
    }
  }
  if (plan->finishToKeyValues) {
    object->perform("qx_objectDidFinishConvertingToKeyValues");
  }
  return dict;
}

ns::Id qx_keyValues(const ns::Id& object) { return qx_keyValuesWithKeys(object, nullptr, nullptr); }
ns::Id qx_keyValuesWithKeys(const ns::Id& object, const ns::Ref<ns::Array>& keys) {
  return qx_keyValuesWithKeys(object, keys, nullptr);
}
ns::Id qx_keyValuesWithIgnoredKeys(const ns::Id& object, const ns::Ref<ns::Array>& ignoredKeys) {
  return qx_keyValuesWithKeys(object, nullptr, ignoredKeys);
}

ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray,
                                                           const ns::Ref<ns::Array>& keys,
                                                           const ns::Ref<ns::Array>& ignoredKeys) {
  setQx_error(cls, nullptr);
  auto array = ns::cast<ns::Array>(objectArray);
  if (!array) {
    fail(cls, kNotObjectArray);
    return nullptr;
  }
  auto out = ns::MutableArray::create();
  for (const ns::Id& element : *array) {
    // keys takes precedence: when it is given, ignoredKeys is not applied. Elements that convert
    // to null are left out.
    ns::Id converted = keys ? qx_keyValuesWithKeys(element, keys) : qx_keyValuesWithIgnoredKeys(element, ignoredKeys);
    if (converted) out->addObject(converted);
  }
  return out;
}

ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray) {
  return qx_keyValuesArrayWithObjectArray(cls, objectArray, nullptr, nullptr);
}
ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArray(const ns::Class& cls, const ns::Id& objectArray,
                                                           const ns::Ref<ns::Array>& keys) {
  return qx_keyValuesArrayWithObjectArray(cls, objectArray, keys, nullptr);
}
ns::Ref<ns::MutableArray> qx_keyValuesArrayWithObjectArrayIgnoredKeys(const ns::Class& cls, const ns::Id& objectArray,
                                                                      const ns::Ref<ns::Array>& ignoredKeys) {
  return qx_keyValuesArrayWithObjectArray(cls, objectArray, nullptr, ignoredKeys);
}

// ---- JSON ---------------------------------------------------------------------------------------

ns::Id qx_JSONObject(const ns::Id& object) {
  // Text and data are parsed as JSON; anything else is converted as a model, so a platform object
  // comes back as itself with an error recorded.
  if (auto s = ns::cast<ns::String>(object)) return ns::json::parse(s->utf8());
  if (auto d = ns::cast<ns::Data>(object)) return ns::json::parse(*d);
  return qx_keyValues(object);
}

ns::Ref<ns::Data> qx_JSONData(const ns::Id& object) {
  // Text is encoded as it is, without checking that it is JSON, and data is returned unchanged.
  if (auto s = ns::cast<ns::String>(object)) return ns::Data::fromString(s->utf8());
  if (auto d = ns::cast<ns::Data>(object)) return d;
  ns::Id json = qx_JSONObject(object);
  if (!json) return nullptr;
  auto text = ns::json::write(json);
  // When writing the JSON gives no text, the result is null.
  return text ? ns::Data::fromString(*text) : nullptr;
}

ns::Ref<ns::String> qx_JSONString(const ns::Id& object) {
  if (auto s = ns::cast<ns::String>(object)) return s;
  // Bytes that are no UTF-8 decode to no text.
  if (auto d = ns::cast<ns::Data>(object))
    return ns::isValidUTF8(d->view()) ? ns::str(std::string(d->view())) : nullptr;
  auto data = qx_JSONData(object);
  return data ? ns::str(std::string(data->view())) : nullptr;
}

}  // namespace qx
