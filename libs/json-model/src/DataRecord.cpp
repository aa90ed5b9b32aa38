// DataRecord: class inspection, the making of records, import and export.
#include "datarecord/DataRecord.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "foundation/json.h"
#include "record_internal.h"
#include "foundation/ascii.h"

namespace datarecord {

using ns::Id;
using ns::Ref;

// ---- Process-wide state -------------------------------------------------------------------------

Globals::Globals()
    : NSString(&ns::String::classObject()),
      NSNumber(&ns::Number::classObject()),
      NSDecimalNumber(&ns::DecimalNumber::classObject()),
      NSArray(&ns::Array::classObject()),
      NSDictionary(&ns::Dictionary::classObject()),
      NSNull(&ns::Null::classObject()),
      NSMutableString(&ns::MutableString::classObject()),
      NSMutableArray(&ns::MutableArray::classObject()),
      NSMutableDictionary(&ns::MutableDictionary::classObject()),
      dataRecord(&DataRecord::classObject()),
      jsonClasses{NSString, NSNumber, NSDecimalNumber, NSArray, NSDictionary, NSNull, NSMutableString, NSMutableArray,
                  NSMutableDictionary},
      primitiveNames{"BOOL", "float", "int", "long", "double", "short", "NSInteger", "NSUInteger", "Block"},
      transformer(std::make_shared<RecordValueTransformer>()) {
  ns::registerFoundationClasses();
  DataRecordError::classObject();
  RecordKeyMapper::classObject();
  RecordValueTransformer::classObject();
  DataRecordClassProperty::classObject();
}

Globals& globals() {
  static Globals* g = new Globals;  // lives for the whole process
  return *g;
}

bool Globals::isJSONClass(const ns::Class& cls) const {
  for (const ns::Class* c = &cls; c; c = c->superclass())
    for (const ns::Class* j : jsonClasses)
      if (c == j) return true;
  return false;
}

namespace {

std::mutex gGlobalMapperMutex;
Ref<RecordKeyMapper> gGlobalMapper;  // guarded by gGlobalMapperMutex
std::atomic<bool> gHasGlobalMapper{false};

constexpr const char* kClassInfoKey = "DataRecord.classInfo";
constexpr const char* kKeyMapperKey = "DataRecord.keyMapper";

Ref<ns::Error> prepend(const Ref<ns::Error>& e, std::string_view component) {
  if (auto d = ns::cast<DataRecordError>(e)) return d->errorByPrependingKeyPathComponent(component);
  return e;
}

Ref<ns::Error> withPath(Ref<DataRecordError> e, std::string_view path) {
  return e->errorByPrependingKeyPathComponent(path);
}


// Index into the per-descriptor conversion tables for a value's resolved class.
int sourceSlot(const ns::Class& resolved) {
  const Globals& g = globals();
  if (&resolved == g.NSString) return 0;
  if (&resolved == g.NSNumber) return 1;
  if (&resolved == g.NSArray) return 2;
  if (&resolved == g.NSDictionary) return 3;
  if (&resolved == g.NSNull) return 4;
  return -1;
}

}  // namespace

// ---- Class registration -------------------------------------------------------------------------

ns::ClassMethod everyPropertyOptional() {
  return [](const ns::Class&, std::span<const Id>) -> Id { return ns::boolean(true); };
}

const ns::Class& DataRecord::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    ns::ClassBuilder<DataRecord> builder("DataRecord", &ns::Object::classObject());
    addCodingMethods(builder);
    return builder
          .conformsTo("AbstractDataRecordProtocol")
          .conformsTo("NSCopying")
          .conformsTo("NSSecureCoding")
          .classMethod("keyMapper", [](const ns::Class&, std::span<const Id>) -> Id { return nullptr; })
          .classMethod("propertyIsOptional:",
                       [](const ns::Class&, std::span<const Id>) -> Id { return ns::boolean(false); })
          .classMethod("propertyIsIgnored:",
                       [](const ns::Class&, std::span<const Id>) -> Id { return ns::boolean(false); })
          .classMethod("protocolForArrayProperty:", [](const ns::Class&, std::span<const Id>) -> Id { return nullptr; })
          .classMethod("classForCollectionProperty:",
                       [](const ns::Class& cls, std::span<const Id> args) -> Id {
                         // The class named by protocolForArrayProperty:, when there is one.
                         auto name = ns::cast<ns::String>(cls.perform("protocolForArrayProperty:", args));
                         if (name && ns::Class::named(name->utf8())) return name;
                         return nullptr;
                       })
          .classMethod("supportsSecureCoding",
                       [](const ns::Class&, std::span<const Id>) -> Id { return ns::boolean(true); })
          .method("validate:", [](DataRecord&, std::span<const Id>) -> Id { return ns::boolean(true); })
          .build();
  }();
  return cls;
}

void registerDataRecordClasses() { globals(); }

const RecordValueTransformer& DataRecord::valueTransformer() { return *globals().transformer; }

bool DataRecord::isDataRecordSubClass(const ns::Class& cls) { return cls.isSubclassOf(*globals().dataRecord); }

// ---- Descriptors --------------------------------------------------------------------------------

const ns::Class& DataRecordClassProperty::classObject() {
  using P = DataRecordClassProperty;
  auto optText = [](const std::optional<std::string>& s) -> Id { return s ? Id(ns::str(*s)) : nullptr; };
  static const ns::Class& cls =
      ns::ClassBuilder<P>("DataRecordClassProperty", &ns::Object::classObject())
          .property("isIndex", "c", [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isIndex)); },
                    nullptr)
          .property("name", "@\"NSString\"", [](const P& p) -> Id { return ns::str(p.name); }, nullptr, true)
          .property("type", "#", [](const P&) -> Id { return nullptr; }, nullptr)
          .property("structName", "@\"NSString\"", [optText](const P& p) -> Id { return optText(p.structName); }, nullptr)
          .property("protocol", "@\"NSString\"", [optText](const P& p) -> Id { return optText(p.protocol); }, nullptr,
                    true)
          .property("isOptional", "c",
                    [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isOptional)); }, nullptr)
          .property("isStandardJSONType", "c",
                    [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isStandardJSONType)); },
                    nullptr)
          .property("isMutable", "c",
                    [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isMutable)); }, nullptr)
          .property("customGetter", ":", [optText](const P& p) -> Id { return optText(p.customGetter); }, nullptr)
          .property("customSetters", "@\"NSMutableDictionary\"", [](const P& p) -> Id { return p.customSetters; },
                    nullptr)
          .build();
  return cls;
}

std::string DataRecordClassProperty::description() const {
  std::vector<std::string> flags;
  if (isIndex) flags.emplace_back("Index");
  if (isOptional) flags.emplace_back("Optional");
  if (isMutable) flags.emplace_back("Mutable");
  if (isStandardJSONType) flags.emplace_back("Standard JSON type");
  if (customGetter) flags.push_back("Getter = " + *customGetter);
  if (customSetters) {
    std::string setters;
    for (const auto& [key, selector] : customSetters->entries()) {
      if (!setters.empty()) setters += ", ";
      setters += selector ? selector->description() : std::string();
    }
    flags.push_back("Setters = [" + setters + "]");
  }
  std::string kind = type ? type->name() + "*" : structName ? *structName : std::string("primitive");
  std::string out = "@property " + kind + (protocol ? "<" + *protocol + ">" : std::string()) + " " + name + " ";
  if (!flags.empty()) {
    out += "(";
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (i) out += ", ";
      out += flags[i];
    }
    out += ")";
  }
  return out;
}

// ---- Inspection ---------------------------------------------------------------------------------

namespace {

std::string upperFirst(const std::string& name) {
  std::string s = name;
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

bool hookSaysYes(const ns::Class& cls, const char* selector, const Ref<ns::String>& name) {
  Id args[] = {name};
  Id answer = cls.perform(selector, args);
  if (auto n = ns::cast<ns::Number>(answer)) return n->boolValue();
  return false;
}

// Resolves what the import and export loops need so that they never build names or search.
void resolve(DataRecordClassProperty& d, const ns::Property& p, const ns::Class& recordClass) {
  const Globals& g = globals();
  auto& r = d.resolved;
  r.property = &p;
  r.key = ns::str(d.name);
  if (d.protocol) r.protocolClass = ns::Class::named(*d.protocol);
  r.typeIsRecord = d.type && d.type->isSubclassOf(*g.dataRecord);
  r.typeIsArray = d.type && d.type->isSubclassOf(*g.NSArray);
  r.typeIsDictionary = d.type && d.type->isSubclassOf(*g.NSDictionary);
  r.typeIsExactlyArray = d.type == g.NSArray || d.type == g.NSMutableArray;
  r.typeIsExactlyDictionary = d.type == g.NSDictionary || d.type == g.NSMutableDictionary;

  const RecordValueTransformer& t = *g.transformer;
  std::string target = d.structName ? *d.structName : d.type ? d.type->name() : std::string();
  if (!target.empty()) {
    static const char* const kSources[] = {"NSString", "NSNumber", "NSArray", "NSDictionary"};
    for (int i = 0; i < 4; ++i) {
      std::string name = target + "From" + kSources[i] + ":";
      auto c = t.conversionNamed(name);
      if (!c) c = t.conversionNamed("__" + name);
      r.importConversion[i] = c;
    }
    std::string exportName = "JSONObjectFrom" + target + ":";
    r.exportConversion = t.conversionNamed(exportName);
    if (!r.exportConversion) r.exportConversion = t.conversionNamed("__" + exportName);
    r.exportConversionName = "__" + exportName;
  }

  // Accessor hooks.
  const std::string upper = upperFirst(d.name);
  const std::string getter = "JSONObjectFor" + upper;
  if (const ns::Method* m = recordClass.instanceMethod(getter)) {
    d.customGetter = getter;
    r.getter = m;
  }
  d.customSetters = ns::MutableDictionary::create();
  const std::string generic = "set" + upper + "WithJSONObject:";
  if (const ns::Method* m = recordClass.instanceMethod(generic)) {
    d.customSetters->setObject(ns::str(generic), std::string_view("generic"));
    r.genericSetter = m;
    r.hasCustomSetters = true;
  }
  for (const ns::Class* json : g.jsonClasses) {
    const ns::Class& resolvedClass = RecordValueTransformer::classByResolvingClusterClasses(*json);
    const std::string& className = resolvedClass.name();
    if (d.customSetters->objectForKey(std::string_view(className))) continue;
    const std::string selector = "set" + upper + "With" + className + ":";
    if (const ns::Method* m = recordClass.instanceMethod(selector)) {
      d.customSetters->setObject(ns::str(selector), std::string_view(className));
      int slot = sourceSlot(resolvedClass);
      if (slot >= 0) r.setters[slot] = m;
      r.hasCustomSetters = true;
    }
  }
}

Ref<ClassInfo> inspect(const ns::Class& cls) {
  const Globals& g = globals();
  auto info = std::make_shared<ClassInfo>();
  const ns::Class* base = g.dataRecord;
  info->keyMapperHook = cls.classMethod("keyMapper");
  info->keyMapperHookIsBase = info->keyMapperHook == base->classMethod("keyMapper");
  info->validateHook = cls.instanceMethod("validate:");
  info->validateHookIsBase = info->validateHook == base->instanceMethod("validate:");
  if (&cls == base) {
    info->index = ns::Dictionary::create();
    info->requiredNames = ns::Set::create();
    return info;
  }

  std::unordered_set<std::string> seen;
  auto index = ns::MutableDictionary::create();
  const RecordValueTransformer& transformer = *g.transformer;
  for (const ns::Class* c = &cls; c && c != base; c = c->superclass()) {
    for (const ns::Property& p : c->properties()) {
      auto d = std::make_shared<DataRecordClassProperty>();
      d->name = p.name;
      const std::string& attrs = p.attributes;

      // Read-only properties are not mapped.
      {
        bool readOnly = false;
        std::size_t start = 0;
        while (start <= attrs.size()) {
          std::size_t comma = attrs.find(',', start);
          if (comma == std::string::npos) comma = attrs.size();
          if (attrs.compare(start, comma - start, "R") == 0) readOnly = true;
          start = comma + 1;
        }
        if (readOnly) continue;
      }
      bool dropped = false;
      if (attrs.rfind("Tc,", 0) == 0) d->structName = "BOOL";

      std::string primitive;
      std::size_t pos = attrs.find('T');
      pos = pos == std::string::npos ? attrs.size() : pos + 1;
      if (pos + 1 < attrs.size() && attrs[pos] == '@' && attrs[pos + 1] == '"') {
        pos += 2;
        std::size_t end = attrs.find_first_of("\"<", pos);
        if (end == std::string::npos) end = attrs.size();
        std::string className = attrs.substr(pos, end - pos);
        pos = end;
        d->type = className.empty() ? nullptr : ns::Class::named(className);
        d->isMutable = className.find("Mutable") != std::string::npos;
        d->isStandardJSONType =
            d->type && std::find(g.jsonClasses.begin(), g.jsonClasses.end(), d->type) != g.jsonClasses.end();
        while (pos < attrs.size() && attrs[pos] == '<') {
          std::size_t close = attrs.find('>', pos);
          if (close == std::string::npos) close = attrs.size();
          std::string marker = attrs.substr(pos + 1, close - pos - 1);
          pos = close < attrs.size() ? close + 1 : close;
          if (dropped) continue;  // markers after Ignore have no effect
          if (marker == "Optional") {
            d->isOptional = true;
          } else if (marker == "Index") {
            d->isIndex = true;
            info->indexName = d->name;
          } else if (marker == "Ignore") {
            dropped = true;
          } else {
            d->protocol = marker;
          }
        }
      } else if (pos < attrs.size() && attrs[pos] == '{') {
        ++pos;
        std::size_t end = pos;
        while (end < attrs.size() && ns::ascii::isAlnum(attrs[end])) ++end;
        d->structName = attrs.substr(pos, end - pos);
        d->isStandardJSONType = false;
      } else {
        std::size_t end = attrs.find(',', pos);
        if (end == std::string::npos) end = attrs.size();
        const std::string code = attrs.substr(pos, end - pos);
        const std::string* name = transformer.primitiveName(code);
        if (!name || std::find(g.primitiveNames.begin(), g.primitiveNames.end(), *name) == g.primitiveNames.end())
          throw ns::Exception(kDataRecordPropertyTypeNotAllowed,
                              "Property type of " + cls.name() + "." + p.name + " is not supported by DataRecord.");
        primitive = *name;
      }

      if (!dropped) {
        auto nameObject = ns::str(d->name);
        if (hookSaysYes(cls, "propertyIsOptional:", nameObject)) d->isOptional = true;
        if (hookSaysYes(cls, "propertyIsIgnored:", nameObject)) dropped = true;
        Id args[] = {nameObject};
        if (auto collection = ns::cast<ns::String>(cls.perform("classForCollectionProperty:", args)))
          if (const ns::Class* named = ns::Class::named(collection->utf8())) d->protocol = named->name();
      }
      if (primitive == "Block") dropped = true;
      if (dropped) continue;
      if (!seen.insert(d->name).second) continue;  // a subclass's declaration wins

      resolve(*d, p, cls);
      index->setObject(d, std::string_view(d->name));
      info->properties.push_back(d);
    }
  }
  info->index = std::static_pointer_cast<ns::Dictionary>(index->copy());
  std::vector<Id> required;
  for (const auto& d : info->properties) {
    if (!d->isOptional) {
      info->required.push_back(d.get());
      required.push_back(d->resolved.key);
    }
    if (info->indexName && d->name == *info->indexName) info->indexProperty = d.get();
  }
  info->requiredNames = ns::Set::create(std::move(required));
  return info;
}

}  // namespace

// Asks the class's keyMapper hook and keeps the first mapper it gives.
static void askKeyMapper(const ns::Class& cls, const ClassInfo& info) {
  if (info.keyMapperHookIsBase || !info.keyMapperHook) return;
  if (auto mapper = ns::cast<RecordKeyMapper>((*info.keyMapperHook)(cls, {})))
    cls.setAssociatedIfAbsent(kKeyMapperKey, mapper);
}

const ClassInfo& classInfo(const ns::Class& cls) {
  // A small per-thread memo in front of the class's associated storage: the stored info is never
  // replaced, so a pointer to it stays valid for the life of the process.
  struct Memo {
    const ns::Class* cls = nullptr;
    const ClassInfo* info = nullptr;
  };
  constexpr std::size_t kSlots = 16;
  thread_local Memo memo[kSlots];
  thread_local std::size_t next = 0;
  for (const Memo& m : memo)
    if (m.cls == &cls) return *m.info;

  Id stored = cls.associated(kClassInfoKey);
  if (!stored) {
    // Two threads may inspect together; the first result stored is the one every thread uses.
    stored = cls.setAssociatedIfAbsent(kClassInfoKey, inspect(cls));
    askKeyMapper(cls, *static_cast<const ClassInfo*>(stored.get()));
  }
  const ClassInfo* info = static_cast<const ClassInfo*>(stored.get());
  memo[next] = {&cls, info};
  next = (next + 1) % kSlots;
  return *info;
}

Ref<RecordKeyMapper> storedClassKeyMapper(const ns::Class& cls, const ClassInfo& info) {
  if (info.keyMapperHookIsBase) return nullptr;
  return ns::cast<RecordKeyMapper>(cls.associated(kKeyMapperKey));
}

Ref<RecordKeyMapper> currentGlobalKeyMapper() {
  if (!gHasGlobalMapper.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(gGlobalMapperMutex);
  return gGlobalMapper;
}

void DataRecord::setGlobalKeyMapper(Ref<RecordKeyMapper> mapper) {
  std::lock_guard lock(gGlobalMapperMutex);
  gHasGlobalMapper.store(mapper != nullptr, std::memory_order_release);
  gGlobalMapper = std::move(mapper);
}

Ref<RecordKeyMapper> DataRecord::globalKeyMapper() { return currentGlobalKeyMapper(); }

std::vector<Ref<const DataRecordClassProperty>> DataRecord::propertiesOfClass(const ns::Class& cls) {
  const ClassInfo& info = classInfo(cls);
  return {info.properties.begin(), info.properties.end()};
}

std::vector<Ref<const DataRecordClassProperty>> DataRecord::properties() const { return propertiesOfClass(objectClass()); }

Ref<RecordKeyMapper> DataRecord::classKeyMapper() const {
  const ns::Class& cls = objectClass();
  return storedClassKeyMapper(cls, classInfo(cls));
}

Ref<ns::Set> DataRecord::requiredPropertyNames() const { return classInfo(objectClass()).requiredNames; }

std::optional<std::string> DataRecord::indexPropertyName() const { return classInfo(objectClass()).indexName; }

// ---- Key paths ----------------------------------------------------------------------------------

std::optional<std::string> KeyMapping::keyPath(const DataRecordClassProperty& d) const {
  if (classMapper) {
    auto result = classMapper->convertValue(d.name);
    if (globalMapper && result && *result == d.name) return globalMapper->convertValue(d.name);
    return result;
  }
  if (globalMapper) return globalMapper->convertValue(d.name);
  return d.name;
}

namespace {

// The value at a dotted key path: dictionaries are descended; an array answers the array of its
// elements' values. A step into any other kind fails, and the caller falls back to the literal key.
bool valueForKeyPath(const Id& object, std::string_view path, Id& out) {
  if (!object) {
    out = nullptr;
    return true;
  }
  std::size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  Id value;
  if (auto* d = dynamic_cast<const ns::Dictionary*>(object.get())) {
    value = d->objectForKey(head);
  } else if (auto* a = dynamic_cast<const ns::Array*>(object.get())) {
    std::vector<Id> items;
    for (const Id& item : a->items()) {
      Id v;
      if (!valueForKeyPath(item, head, v)) return false;
      items.push_back(v ? v : Id(ns::Null::null()));
    }
    value = ns::Array::create(std::move(items));
  } else {
    return false;
  }
  if (dot == std::string_view::npos) {
    out = std::move(value);
    return true;
  }
  return valueForKeyPath(value, path.substr(dot + 1), out);
}

}  // namespace

Id valueAtKeyPath(const ns::Dictionary& dict, const std::string& path) {
  if (path.find('.') == std::string::npos) return dict.objectForKey(std::string_view(path));
  Id out;
  if (valueForKeyPath(dict.self(), path, out)) return out;
  return dict.objectForKey(std::string_view(path));
}

// ---- Making records -----------------------------------------------------------------------------

Ref<DataRecord> DataRecord::init(const ns::Class& cls) {
  if (!isDataRecordSubClass(cls)) return nullptr;
  const ClassInfo& info = classInfo(cls);  // may raise the declaration exception
  askKeyMapper(cls, info);                 // asked at every init; the first mapper is kept
  Id made = cls.newInstance();
  auto* record = dynamic_cast<DataRecord*>(made.get());
  if (!record || &record->objectClass() != &cls) return nullptr;
  return Ref<DataRecord>(made, record);
}

namespace {

// The value under a property's own name. JSON objects are small and keyed by strings: a scan
// that compares texts is faster than the dictionary's lookup, which compares objects.
Id valueForName(const ns::Dictionary& dict, const DataRecordClassProperty& d) {
  const auto& entries = dict.entries();
  if (entries.size() <= 16) {
    const Globals& g = globals();
    bool onlyStrings = true;
    for (const auto& [key, value] : entries) {
      const ns::Class* kc = &key->objectClass();
      if (kc == g.NSString || kc == g.NSMutableString) {
        if (static_cast<const ns::String&>(*key).utf8() == d.name) return value;
      } else {
        onlyStrings = false;
      }
    }
    if (onlyStrings) return nullptr;
  }
  return dict.objectForKey(d.resolved.key);
}

bool doesDictionaryMatchModel(const ns::Dictionary& dict, const ClassInfo& info, const KeyMapping& mapping,
                              Ref<ns::Error>* error) {
  std::vector<std::string> missing;
  if (!mapping.active()) {
    for (const DataRecordClassProperty* d : info.required)
      if (!valueForName(dict, *d)) missing.push_back(d->name);
  } else {
    std::unordered_set<std::string> present;
    for (const auto& d : info.properties) {
      auto path = mapping.keyPath(*d);
      if (path && valueAtKeyPath(dict, *path)) present.insert(d->name);
    }
    for (const DataRecordClassProperty* d : info.required)
      if (!present.count(d->name)) missing.push_back(d->name);
  }
  if (missing.empty()) return true;
  setError(error, DataRecordError::errorInvalidDataWithMissingKeys(missing));
  return false;
}

// Stores through the runtime's setter; an object equal to the current one is left in place.
Ref<ns::Error> setProperty(DataRecord& record, const DataRecordClassProperty& d, const Id& value) {
  const ns::Property& p = *d.resolved.property;
  if (!p.set) return nullptr;
  if (p.isObject()) {
    Id current = p.get(record);
    if (ns::isEqual(current, value)) return nullptr;
  }
  return p.set(record, value);
}

Ref<ns::Error> setterRejected(const DataRecordClassProperty& d, const Ref<ns::Error>& kvc) {
  return withPath(DataRecordError::errorInvalidDataWithTypeMismatch(kvc->localizedDescription()), d.name);
}

bool customSetValue(DataRecord& record, const Id& value, const DataRecordClassProperty& d) {
  const auto& r = d.resolved;
  const ns::Class& resolvedClass = RecordValueTransformer::classByResolvingClusterClasses(value->objectClass());
  const ns::Method* m = nullptr;
  int slot = sourceSlot(resolvedClass);
  if (slot >= 0) m = r.setters[slot];
  if (!m) m = r.genericSetter;
  if (!m) return false;
  Id args[] = {value};
  (*m)(record, args);
  return true;
}

}  // namespace

Id transformCollection(const Id& value, const DataRecordClassProperty& d, Ref<ns::Error>* error) {
  const auto& r = d.resolved;
  const ns::Class* element = r.protocolClass;
  // An element class registered after the record class was inspected is found by name here.
  if (!element && d.protocol) element = ns::Class::named(*d.protocol);
  if (!element) {
    if (asArray(value))
      throw ns::Exception(kBadPropertyProtocolDeclaration,
                          "<" + d.protocol.value_or("") +
                              "> is not allowed DataRecord property protocol, and not a DataRecord class.");
    return value;
  }
  if (!element->isSubclassOf(*globals().dataRecord)) return value;
  if (r.typeIsArray) {
    if (!asArray(value)) {
      setError(error, withPath(DataRecordError::errorInvalidDataWithTypeMismatch(
                                   "Property '" + d.name + "' is declared as NSArray<" + element->name() +
                                   ">* but the corresponding JSON value is not a JSON Array."),
                               d.name));
      return nullptr;
    }
    // Every element must map: a failure anywhere, nested arrays included, fails the property.
    Ref<ns::Error> inner;
    auto records = DataRecord::arrayOfModelsFromDictionaries(*element, value, &inner);
    if (!records || inner) {
      if (inner) setError(error, prepend(inner, d.name));
      return nullptr;
    }
    return records;
  }
  if (r.typeIsDictionary) {
    const ns::Dictionary* object = asDictionary(value);
    if (!object) {
      setError(error, withPath(DataRecordError::errorInvalidDataWithTypeMismatch(
                                   "Property '" + d.name + "' is declared as NSDictionary<" + element->name() +
                                   ">* but the corresponding JSON value is not a JSON Object."),
                               d.name));
      return nullptr;
    }
    auto records = ns::MutableDictionary::create();
    for (const auto& [key, member] : object->entries()) {
      Ref<ns::Error> inner;
      auto record = DataRecord::initWithDictionary(*element, member, &inner);
      if (!record) {
        if (inner) setError(error, prepend(prepend(inner, key->description()), d.name));
        return nullptr;
      }
      records->setObject(record, key);
    }
    return records->copy();
  }
  return value;
}

bool importDictionary(DataRecord& record, const ClassInfo& info, const ns::Dictionary& dict, const KeyMapping& mapping,
                      bool validation, Ref<ns::Error>* error) {
  const Globals& g = globals();
  const ns::Class& recordClass = record.objectClass();
  for (const auto& dp : info.properties) {
    const DataRecordClassProperty& d = *dp;
    Id value;
    if (!mapping.active()) {
      value = valueForName(dict, d);
    } else {
      auto path = mapping.keyPath(d);
      if (path) value = valueAtKeyPath(dict, *path);
    }

    // Absent or null.
    if (!value || isNullObject(value)) {
      if (validation && !d.isOptional) {
        setError(error, withPath(DataRecordError::errorInvalidDataWithMessage("Value of required model key " + d.name +
                                                                              " is null"),
                                 d.name));
        return false;
      }
      continue;
    }

    const ns::Class* valueClass = &value->objectClass();
    if (!g.isJSONClass(*valueClass)) {
      setError(error, withPath(DataRecordError::errorInvalidDataWithMessage("Type " + valueClass->name() +
                                                                            " is not allowed in JSON."),
                               d.name));
      return false;
    }

    if (d.resolved.hasCustomSetters && customSetValue(record, value, d)) continue;

    // Primitives (other than BOOL of code c) and objects of no named class.
    if (!d.type && !d.structName) {
      const ns::Property& p = *d.resolved.property;
      if (!p.set) continue;
      if (p.isObject() && p.get(record).get() == value.get()) continue;
      if (auto e = p.set(record, value)) {
        setError(error, setterRejected(d, e));
        return false;
      }
      continue;
    }

    // A nested record.
    if (d.resolved.typeIsRecord) {
      Ref<ns::Error> inner;
      auto nested = DataRecord::initWithDictionary(*d.type, value, &inner);
      if (nested) {
        if (auto e = setProperty(record, d, nested)) {
          setError(error, setterRejected(d, e));
          return false;
        }
      } else if (validation && !d.isOptional) {
        if (inner) setError(error, prepend(inner, d.name));
        return false;
      }
      continue;
    }

    // Collections of records.
    if (d.protocol) {
      Ref<ns::Error> inner;
      value = transformCollection(value, d, &inner);
      if (!value) {
        if (!inner)
          inner = withPath(DataRecordError::errorInvalidDataWithMessage(
                               "Failed to transform value, but no error was set during transformation. (" +
                               d.description() + ")"),
                           d.name);
        setError(error, inner);
        return false;
      }
      valueClass = &value->objectClass();
    }

    const bool ofType = d.type && valueClass->isSubclassOf(*d.type);
    if (d.isStandardJSONType && ofType) {
      if (d.isMutable) value = value->mutableCopy();
      if (auto e = setProperty(record, d, value)) {
        setError(error, setterRejected(d, e));
        return false;
      }
      continue;
    }
    if (ofType && !d.isMutable && !d.structName) {
      if (auto e = setProperty(record, d, value)) {
        setError(error, setterRejected(d, e));
        return false;
      }
      continue;
    }

    // Conversion by name.
    const ns::Class& source = RecordValueTransformer::classByResolvingClusterClasses(*valueClass);
    int slot = sourceSlot(source);
    RecordValueTransformer::Conversion conversion = slot >= 0 && slot < 4 ? d.resolved.importConversion[slot] : nullptr;
    if (!conversion && slot < 0) {
      std::string target = d.structName ? *d.structName : d.type->name();
      std::string name = target + "From" + source.name() + ":";
      conversion = g.transformer->conversionNamed(name);
      if (!conversion) conversion = g.transformer->conversionNamed("__" + name);
    }
    auto notSupported = [&] {
      return withPath(DataRecordError::errorInvalidDataWithTypeMismatch(
                          (d.type ? d.type->name() : std::string("(null)")) + " type not supported for " +
                          recordClass.name() + "." + d.name),
                      d.name);
    };
    if (!conversion) {
      setError(error, notSupported());
      return false;
    }
    if (auto e = setProperty(record, d, conversion(value))) {
      // The conversion gave a value the property cannot hold (a non-empty array for a dictionary).
      setError(error, notSupported());
      return false;
    }
  }
  return true;
}

Ref<DataRecordError> errorNotADictionary() {
  return DataRecordError::errorInvalidDataWithMessage(
      "Attempt to initialize DataRecord object using initWithDictionary:error: but the dictionary parameter was not "
      "an 'NSDictionary'.");
}

Ref<DataRecord> DataRecord::initWithDictionary(const ns::Class& cls, const Id& dictionary, Ref<ns::Error>* error) {
  if (!dictionary) {
    setError(error, DataRecordError::errorInputIsNil());
    return nullptr;
  }
  const ns::Dictionary* dict = asDictionary(dictionary);
  if (!dict) {
    setError(error, errorNotADictionary());
    return nullptr;
  }
  auto record = init(cls);
  if (!record) {
    setError(error, DataRecordError::errorModelIsInvalid());
    return nullptr;
  }
  const ClassInfo& info = classInfo(cls);
  KeyMapping mapping{storedClassKeyMapper(cls, info), currentGlobalKeyMapper()};
  if (!doesDictionaryMatchModel(*dict, info, mapping, error)) return nullptr;
  if (!importDictionary(*record, info, *dict, mapping, true, error)) return nullptr;
  if (!info.validateHookIsBase && info.validateHook) {
    Id answer = (*info.validateHook)(*record, {});
    if (auto e = ns::cast<ns::Error>(answer)) {
      setError(error, e);
      return nullptr;
    }
    auto yes = ns::cast<ns::Number>(answer);
    if (!yes || !yes->boolValue()) return nullptr;
  }
  return record;
}

Ref<DataRecord> DataRecord::initWithData(const ns::Class& cls, const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  if (!data) {
    setError(error, DataRecordError::errorInputIsNil());
    return nullptr;
  }
  Id parsed = ns::json::parse(data->view(), 0, nullptr);
  if (!parsed) {
    setError(error, DataRecordError::errorBadJSON());
    return nullptr;
  }
  return initWithDictionary(cls, parsed, error);
}

namespace {

// Encodes UTF-8 text in the given encoding; false when a character has no encoding there.
bool encodeText(const std::string& utf8, StringEncoding encoding, std::string& out) {
  switch (encoding) {
    case StringEncoding::UTF8:
      out = utf8;
      return true;
    case StringEncoding::ASCII:
      for (unsigned char c : utf8)
        if (c >= 0x80) return false;
      out = utf8;
      return true;
    case StringEncoding::ISOLatin1: {
      out.clear();
      for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
          out += static_cast<char>(c);
          ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
          unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
          if (cp > 0xFF) return false;
          out += static_cast<char>(cp);
          i += 2;
        } else {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace

Ref<DataRecord> DataRecord::initWithString(const ns::Class& cls, const Ref<ns::String>& text, StringEncoding encoding,
                                           Ref<ns::Error>* error) {
  std::string bytes;
  if (!text || !encodeText(text->utf8(), encoding, bytes)) {
    setError(error, DataRecordError::errorInputIsNil());
    return nullptr;
  }
  return initWithData(cls, ns::Data::fromString(bytes), error);
}

Ref<DataRecord> DataRecord::initWithString(const ns::Class& cls, const Ref<ns::String>& text, Ref<ns::Error>* error) {
  return initWithString(cls, text, StringEncoding::UTF8, error);
}

Ref<DataRecord> DataRecord::initWithString(const ns::Class& cls, std::string_view text, Ref<ns::Error>* error) {
  // UTF-8 text needs no encoding step: parse it in place.
  Id parsed = ns::json::parse(text, 0, nullptr);
  if (!parsed) {
    setError(error, DataRecordError::errorBadJSON());
    return nullptr;
  }
  return initWithDictionary(cls, parsed, error);
}

// ---- Export -------------------------------------------------------------------------------------

namespace {

// Makes sure that every object on a dotted key path but the last exists; returns the innermost
// dictionary and the last component.
ns::MutableDictionary* createDictionariesForKeyPath(ns::MutableDictionary& dict, std::string_view path,
                                                    std::string_view& last) {
  ns::MutableDictionary* level = &dict;
  for (;;) {
    std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) break;
    std::string_view head = path.substr(0, dot);
    Id existing = level->objectForKey(head);
    auto next = ns::cast<ns::MutableDictionary>(existing);
    if (!next) {
      auto* plain = dynamic_cast<const ns::Dictionary*>(existing.get());
      next = plain ? std::static_pointer_cast<ns::MutableDictionary>(plain->mutableCopy())
                   : ns::MutableDictionary::create();
      level->setObject(next, head);
    }
    level = next.get();  // kept alive by its parent
    path = path.substr(dot + 1);
  }
  last = path;
  return level;
}

// Stores (or, for nothing, removes) the value at the key path.
void storeAtKeyPath(ns::MutableDictionary& dict, const Id& key, const std::string* path, const Id& value) {
  if (!path || path->find('.') == std::string::npos) {
    if (value)
      dict.setObject(value, key);
    else
      dict.removeObjectForKey(key);
    return;
  }
  std::string_view last;
  ns::MutableDictionary* level = createDictionariesForKeyPath(dict, *path, last);
  if (value)
    level->setObject(value, last);
  else
    level->removeObjectForKey(last);
}

}  // namespace

Id reverseTransformCollection(const Id& value, const DataRecordClassProperty& d, bool forJSON) {
  const auto& r = d.resolved;
  const ns::Class* element = r.protocolClass;
  if (!element && d.protocol) element = ns::Class::named(*d.protocol);
  if (!element || !element->isSubclassOf(*globals().dataRecord)) return value;
  if (r.typeIsExactlyArray) {
    const ns::Array* array = asArray(value);
    if (!array) return value;
    std::vector<Id> items;
    items.reserve(array->count());
    for (const Id& item : array->items()) {
      if (auto* record = dynamic_cast<const DataRecord*>(item.get()))
        items.push_back(exportRecord(*record, nullptr, forJSON));
      else
        items.push_back(item);
    }
    return ns::Array::create(std::move(items));
  }
  if (r.typeIsExactlyDictionary) {
    const ns::Dictionary* dict = asDictionary(value);
    if (!dict) return value;
    auto out = ns::MutableDictionary::create();
    for (const auto& [key, member] : dict->entries()) {
      if (auto* record = dynamic_cast<const DataRecord*>(member.get()))
        out->setObject(exportRecord(*record, nullptr, forJSON), key);
      else
        out->setObject(member, key);
    }
    return out->copy();
  }
  return value;
}

Ref<ns::Dictionary> exportRecord(const DataRecord& record, const std::vector<std::string>* names, bool forJSON) {
  const ns::Class& cls = record.objectClass();
  const ClassInfo& info = classInfo(cls);
  KeyMapping mapping{storedClassKeyMapper(cls, info), currentGlobalKeyMapper()};
  auto out = ns::MutableDictionary::create();
  for (const auto& dp : info.properties) {
    const DataRecordClassProperty& d = *dp;
    if (names && std::find(names->begin(), names->end(), d.name) == names->end()) continue;

    Id key = d.resolved.key;
    std::optional<std::string> path;
    if (mapping.active()) {
      path = mapping.keyPath(d);
      if (!path) continue;  // the mapper gives no key for this property
      key = ns::str(*path);
    }
    const std::string* pathText = path ? &*path : nullptr;

    if (d.resolved.getter) {
      Id value = (*d.resolved.getter)(const_cast<DataRecord&>(record), {});
      storeAtKeyPath(*out, key, pathText, value);
      continue;
    }
    Id value = d.resolved.property->get(record);
    if (!value) {
      // The objects on a dotted path are made all the same; the entry under the whole path goes.
      if (pathText && pathText->find('.') != std::string::npos) {
        std::string_view last;
        createDictionariesForKeyPath(*out, *pathText, last);
      }
      out->removeObjectForKey(key);
      continue;
    }
    if (isNullObject(value)) {
      storeAtKeyPath(*out, key, pathText, value);
      continue;
    }
    // Only a property of a record class or of no named class can hold a record.
    if (d.resolved.typeIsRecord || !d.type) {
      if (auto* nested = dynamic_cast<const DataRecord*>(value.get())) {
        storeAtKeyPath(*out, key, pathText, exportRecord(*nested, nullptr, forJSON));
        continue;
      }
    }
    if (d.protocol) value = reverseTransformCollection(value, d, forJSON);
    if (!d.structName && (d.isStandardJSONType || !d.type)) {
      storeAtKeyPath(*out, key, pathText, value);
      continue;
    }
    if (!d.resolved.exportConversion)
      throw ns::Exception(kValueTransformerNotFound, "[RecordValueTransformer " + d.resolved.exportConversionName +
                                                         "] not found");
    storeAtKeyPath(*out, key, pathText, d.resolved.exportConversion(value));
  }
  if (forJSON) return out;
  return std::static_pointer_cast<ns::Dictionary>(out->copy());
}

Ref<ns::Dictionary> DataRecord::toDictionary() const { return exportRecord(*this, nullptr, false); }

Ref<ns::Dictionary> DataRecord::toDictionaryWithKeys(const std::vector<std::string>& propertyNames) const {
  return exportRecord(*this, &propertyNames, false);
}

namespace {

std::optional<std::string> writeRecord(const DataRecord& record, const std::vector<std::string>* names) {
  Ref<ns::Dictionary> dict;
  try {
    dict = exportRecord(record, names, true);
  } catch (const ns::Exception&) {
    return std::nullopt;
  }
  return ns::json::write(dict, 0, nullptr);
}

}  // namespace

Ref<ns::Data> DataRecord::toJSONData() const {
  auto text = writeRecord(*this, nullptr);
  return text ? ns::Data::fromString(*text) : nullptr;
}

Ref<ns::Data> DataRecord::toJSONDataWithKeys(const std::vector<std::string>& propertyNames) const {
  auto text = writeRecord(*this, &propertyNames);
  return text ? ns::Data::fromString(*text) : nullptr;
}

Ref<ns::String> DataRecord::toJSONString() const {
  auto text = writeRecord(*this, nullptr);
  return text ? ns::str(std::move(*text)) : nullptr;
}

Ref<ns::String> DataRecord::toJSONStringWithKeys(const std::vector<std::string>& propertyNames) const {
  auto text = writeRecord(*this, &propertyNames);
  return text ? ns::str(std::move(*text)) : nullptr;
}

}  // namespace datarecord
