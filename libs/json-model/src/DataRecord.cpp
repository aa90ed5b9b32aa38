// DataRecord: process-wide state, class registration, descriptors, class inspection and key paths.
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
      jsonClasses{NSString,        NSNumber,       NSDecimalNumber,    NSArray, NSDictionary, NSNull,
                  NSMutableString, NSMutableArray, NSMutableDictionary},
      primitiveNames{"BOOL", "float", "int", "long", "double", "short", "NSInteger", "NSUInteger", "Block"},
      transformer(std::make_shared<RecordValueTransformer>()) {
  // Touching each classObject builds and registers that class, so later lookups by name find it.
  ns::registerFoundationClasses();
  DataRecordError::classObject();
  RecordKeyMapper::classObject();
  RecordValueTransformer::classObject();
  DataRecordClassProperty::classObject();
}

Globals& globals() {
  // The function-local static is initialized once, even on concurrent first calls. The object is
  // never deleted, so no static destructor runs on it at exit.
  static Globals* g = new Globals;  // lives for the whole process
  return *g;
}

// Walks up the superclass chain, so a subclass of any of the nine JSON classes also counts (for
// example a class derived from NSMutableArray).
bool Globals::isJSONClass(const ns::Class& cls) const {
  for (const ns::Class* c = &cls; c; c = c->superclass())
    for (const ns::Class* j : jsonClasses)
      if (c == j) return true;
  return false;
}

namespace {

std::mutex gGlobalMapperMutex;
Ref<RecordKeyMapper> gGlobalMapper;  // guarded by gGlobalMapperMutex
// Mirrors whether gGlobalMapper is set, so currentGlobalKeyMapper can return without taking the
// mutex while no global mapper exists. It is written only under gGlobalMapperMutex, together with
// the mapper.
std::atomic<bool> gHasGlobalMapper{false};

// Keys under which ClassInfo and the class's own key mapper are kept in each class object's
// associated storage.
constexpr const char* kClassInfoKey = "DataRecord.classInfo";
constexpr const char* kKeyMapperKey = "DataRecord.keyMapper";

}  // namespace

// ---- Class registration -------------------------------------------------------------------------

ns::ClassMethod everyPropertyOptional() {
  // A class-method body that answers true for any property name; its arguments are ignored.
  return [](const ns::Class&, std::span<const Id>) -> Id { return ns::boolean(true); };
}

const ns::Class& DataRecord::classObject() {
  static const ns::Class& cls = []() -> const ns::Class& {
    // The base hooks below give the defaults: no key mapper, nothing optional or ignored, no
    // collection class, and validate: passing. inspect compares a class's hooks with these to tell
    // whether a subclass overrides them.
    ns::ClassBuilder<DataRecord> builder("DataRecord", &ns::Object::classObject());
    addCodingMethods(builder);
    return builder.conformsTo("AbstractDataRecordProtocol")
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
                       // The protocol name is passed on only when a class of that name is
                       // registered. For example, a protocolForArrayProperty: answer of "Foo" with
                       // no class Foo gives nullptr.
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

// Only forces the process-wide Globals into being, which registers the classes in its constructor.
void registerDataRecordClasses() { globals(); }

const RecordValueTransformer& DataRecord::valueTransformer() { return *globals().transformer; }

bool DataRecord::isDataRecordSubClass(const ns::Class& cls) { return cls.isSubclassOf(*globals().dataRecord); }

// ---- Descriptors --------------------------------------------------------------------------------

const ns::Class& DataRecordClassProperty::classObject() {
  using P = DataRecordClassProperty;
  // Maps nullopt to nullptr and any text to a string object.
  auto optText = [](const std::optional<std::string>& s) -> Id { return s ? Id(ns::str(*s)) : nullptr; };
  // Exposes each descriptor field as a property with no setter; flags are boxed as signed char
  // under the type code "c", and "type" always answers nullptr.
  static const ns::Class& cls =
      ns::ClassBuilder<P>("DataRecordClassProperty", &ns::Object::classObject())
          .property(
              "isIndex", "c", [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isIndex)); },
              nullptr)
          .property(
              "name", "@\"NSString\"", [](const P& p) -> Id { return ns::str(p.name); }, nullptr, true)
          .property(
              "type", "#", [](const P&) -> Id { return nullptr; }, nullptr)
          .property(
              "structName", "@\"NSString\"", [optText](const P& p) -> Id { return optText(p.structName); }, nullptr)
          .property(
              "protocol", "@\"NSString\"", [optText](const P& p) -> Id { return optText(p.protocol); }, nullptr, true)
          .property(
              "isOptional", "c", [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isOptional)); },
              nullptr)
          .property(
              "isStandardJSONType", "c",
              [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isStandardJSONType)); }, nullptr)
          .property(
              "isMutable", "c", [](const P& p) -> Id { return ns::boxScalar(static_cast<signed char>(p.isMutable)); },
              nullptr)
          .property(
              "customGetter", ":", [optText](const P& p) -> Id { return optText(p.customGetter); }, nullptr)
          .property(
              "customSetters", "@\"NSMutableDictionary\"", [](const P& p) -> Id { return p.customSetters; }, nullptr)
          .build();
  return cls;
}

// Builds text such as "@property NSArray*<Item> items (Optional)" for a type NSArray, protocol
// "Item", name "items" and only isOptional set; with no flags the text ends in a space.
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
      // Each setter entry contributes its selector's description, or nothing when the entry is
      // null.
      setters += selector ? selector->description() : std::string();
    }
    flags.push_back("Setters = [" + setters + "]");
  }
  // The type's class name with "*", else the struct name (which includes the "BOOL" given to char
  // properties), else "primitive".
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
  // Only an ASCII lowercase first letter changes: "url" becomes "Url", while "_x" and "" stay as
  // they are.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

bool hookSaysYes(const ns::Class& cls, const char* selector, const Ref<ns::String>& name) {
  Id args[] = {name};
  Id answer = cls.perform(selector, args);
  // Any answer that is not a number, including none, counts as no.
  if (auto n = ns::cast<ns::Number>(answer)) return n->boolValue();
  return false;
}

// Resolves what the import and export loops need so that they never build names or search.
void resolve(DataRecordClassProperty& d, const ns::Property& p, const ns::Class& recordClass) {
  const Globals& g = globals();
  auto& r = d.resolved;
  r.property = &p;
  r.key = ns::str(d.name);
  // protocolClass stays null when no class of that name is registered.
  if (d.protocol) r.protocolClass = ns::Class::named(*d.protocol);
  r.typeIsRecord = d.type && d.type->isSubclassOf(*g.dataRecord);
  r.typeIsArray = d.type && d.type->isSubclassOf(*g.NSArray);
  r.typeIsDictionary = d.type && d.type->isSubclassOf(*g.NSDictionary);
  // Unlike the two flags above, these match only the two exact classes, not their subclasses.
  r.typeIsExactlyArray = d.type == g.NSArray || d.type == g.NSMutableArray;
  r.typeIsExactlyDictionary = d.type == g.NSDictionary || d.type == g.NSMutableDictionary;

  const RecordValueTransformer& t = *g.transformer;
  // Primitive properties such as int have neither a struct name nor a type, so they get no
  // conversions. For type NSURL the loop tries "NSURLFromNSString:", then "__NSURLFromNSString:",
  // and likewise for each source; slot i follows the order of kSources.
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
    // Always the "__" form, even when the conversion found above was the unprefixed one.
    r.exportConversionName = "__" + exportName;
  }

  // Accessor hooks.
  const std::string upper = upperFirst(d.name);
  // For a property "date" the hook is "JSONObjectForDate".
  const std::string getter = "JSONObjectFor" + upper;
  if (const ns::Method* m = recordClass.instanceMethod(getter)) {
    d.customGetter = getter;
    r.getter = m;
  }
  // customSetters is always created, so it can be empty; hasCustomSetters tells whether any setter
  // hook was found.
  d.customSetters = ns::MutableDictionary::create();
  // For "date" this is "setDateWithJSONObject:", recorded under the key "generic".
  const std::string generic = "set" + upper + "WithJSONObject:";
  if (const ns::Method* m = recordClass.instanceMethod(generic)) {
    d.customSetters->setObject(ns::str(generic), std::string_view("generic"));
    r.genericSetter = m;
    r.hasCustomSetters = true;
  }
  // Several JSON classes reduce to the same public class (NSMutableString to NSString), so the
  // check below looks up each selector, such as "setDateWithNSString:", only once. A class with a
  // negative slot is still listed in customSetters but gets no entry in setters.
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
  // Method identity shows whether the subclass overrides the hook; askKeyMapper and
  // storedClassKeyMapper skip the hook when it does not.
  info->keyMapperHookIsBase = info->keyMapperHook == base->classMethod("keyMapper");
  info->validateHook = cls.instanceMethod("validate:");
  info->validateHookIsBase = info->validateHook == base->instanceMethod("validate:");
  // DataRecord itself maps nothing: an empty index and required set, and no properties.
  if (&cls == base) {
    info->index = ns::Dictionary::create();
    info->requiredNames = ns::Set::create();
    return info;
  }

  std::unordered_set<std::string> seen;
  auto index = ns::MutableDictionary::create();
  const RecordValueTransformer& transformer = *g.transformer;
  // Walks from the class up to, but excluding, DataRecord. Subclass properties come first, so the
  // seen set below keeps the subclass's declaration of a repeated name.
  for (const ns::Class* c = &cls; c && c != base; c = c->superclass()) {
    for (const ns::Property& p : c->properties()) {
      auto d = std::make_shared<DataRecordClassProperty>();
      d->name = p.name;
      const std::string& attrs = p.attributes;

      // Read-only properties are not mapped.
      {
        bool readOnly = false;
        std::size_t start = 0;
        // Splits the attribute text at commas; a field that is exactly "R" marks the property
        // read-only. For example, T@"NSString",R,N is skipped.
        while (start <= attrs.size()) {
          std::size_t comma = attrs.find(',', start);
          if (comma == std::string::npos) comma = attrs.size();
          if (attrs.compare(start, comma - start, "R") == 0) readOnly = true;
          start = comma + 1;
        }
        if (readOnly) continue;
      }
      bool dropped = false;
      // A char property is named BOOL; its code "c" still goes through the primitive branch below.
      if (attrs.rfind("Tc,", 0) == 0) d->structName = "BOOL";

      std::string primitive;
      std::size_t pos = attrs.find('T');
      pos = pos == std::string::npos ? attrs.size() : pos + 1;
      // An object type reads as @"Class<Marker>...". For example, T@"NSArray<Item><Optional>",&,N
      // gives the class NSArray and the markers "Item" and "Optional".
      if (pos + 1 < attrs.size() && attrs[pos] == '@' && attrs[pos + 1] == '"') {
        pos += 2;
        std::size_t end = attrs.find_first_of("\"<", pos);
        if (end == std::string::npos) end = attrs.size();
        std::string className = attrs.substr(pos, end - pos);
        pos = end;
        // type stays null for an empty class name or a name with no registered class.
        d->type = className.empty() ? nullptr : ns::Class::named(className);
        d->isMutable = className.find("Mutable") != std::string::npos;
        // Only an exact match with one of the nine JSON classes counts; subclasses do not.
        d->isStandardJSONType =
            d->type && std::find(g.jsonClasses.begin(), g.jsonClasses.end(), d->type) != g.jsonClasses.end();
        while (pos < attrs.size() && attrs[pos] == '<') {
          std::size_t close = attrs.find('>', pos);
          if (close == std::string::npos) close = attrs.size();
          std::string marker = attrs.substr(pos + 1, close - pos - 1);
          pos = close < attrs.size() ? close + 1 : close;
          // The loop still runs to move pos past each marker.
          if (dropped) continue;  // markers after Ignore have no effect
          if (marker == "Optional") {
            d->isOptional = true;
          } else if (marker == "Index") {
            d->isIndex = true;
            // Recorded as the marker is read; a later Index marker met in the walk replaces it.
            info->indexName = d->name;
          } else if (marker == "Ignore") {
            dropped = true;
          } else {
            // Any other marker is taken as the protocol; with several, the last one is kept.
            d->protocol = marker;
          }
        }
      } else if (pos < attrs.size() && attrs[pos] == '{') {
        // T{CGPoint=dd} gives the struct name "CGPoint", the run of letters and digits after "{".
        ++pos;
        std::size_t end = pos;
        while (end < attrs.size() && ns::ascii::isAlnum(attrs[end])) ++end;
        d->structName = attrs.substr(pos, end - pos);
        d->isStandardJSONType = false;
      } else {
        // The code runs up to the next comma, for example "Tq,N" gives "q", named "long". A code
        // with no name, or a name outside the allowed list, throws. "Block" is allowed here but
        // dropped below.
        std::size_t end = attrs.find(',', pos);
        if (end == std::string::npos) end = attrs.size();
        const std::string code = attrs.substr(pos, end - pos);
        const std::string* name = transformer.primitiveName(code);
        if (!name || std::find(g.primitiveNames.begin(), g.primitiveNames.end(), *name) == g.primitiveNames.end())
          throw ns::Exception(kDataRecordPropertyTypeNotAllowed,
                              "Property type of " + cls.name() + "." + p.name + " is not supported by DataRecord.");
        primitive = *name;
      }

      // The hooks are asked only when no Ignore marker dropped the property, and each gets the
      // name as a string object.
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
      // Only properties that pass every check are entered into seen.
      if (!seen.insert(d->name).second) continue;  // a subclass's declaration wins

      // Hooks are resolved on the inspected class, so a subclass's setters and getters also apply
      // to inherited properties.
      resolve(*d, p, cls);
      index->setObject(d, std::string_view(d->name));
      info->properties.push_back(d);
    }
  }
  // The index is kept as an immutable copy.
  info->index = std::static_pointer_cast<ns::Dictionary>(index->copy());
  std::vector<Id> required;
  for (const auto& d : info->properties) {
    if (!d->isOptional) {
      // The raw pointers point into info->properties, which owns the descriptors for as long as
      // the info lives.
      info->required.push_back(d.get());
      required.push_back(d->resolved.key);
    }
    // indexProperty stays null when the property named by indexName was dropped.
    if (info->indexName && d->name == *info->indexName) info->indexProperty = d.get();
  }
  info->requiredNames = ns::Set::create(std::move(required));
  return info;
}

}  // namespace

// Asks the class's keyMapper hook and keeps the first mapper it gives.
void askKeyMapper(const ns::Class& cls, const ClassInfo& info) {
  // Does nothing when the hook is not overridden. setAssociatedIfAbsent keeps a mapper that is
  // already stored, so the first mapper wins.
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
  // Sixteen slots per thread, replaced round-robin through next; a miss only costs the
  // associated-storage lookup.
  thread_local Memo memo[kSlots];
  thread_local std::size_t next = 0;
  for (const Memo& m : memo)
    if (m.cls == &cls) return *m.info;

  Id stored = cls.associated(kClassInfoKey);
  if (!stored) {
    // Two threads may inspect together; the first result stored is the one every thread uses.
    stored = cls.setAssociatedIfAbsent(kClassInfoKey, inspect(cls));
    // Runs with the info that was actually stored, which may be another thread's result.
    askKeyMapper(cls, *static_cast<const ClassInfo*>(stored.get()));
  }
  const ClassInfo* info = static_cast<const ClassInfo*>(stored.get());
  memo[next] = {&cls, info};
  next = (next + 1) % kSlots;
  return *info;
}

Ref<RecordKeyMapper> storedClassKeyMapper(const ns::Class& cls, const ClassInfo& info) {
  // A class without its own keyMapper hook reports no class mapper.
  if (info.keyMapperHookIsBase) return nullptr;
  return ns::cast<RecordKeyMapper>(cls.associated(kKeyMapperKey));
}

Ref<RecordKeyMapper> currentGlobalKeyMapper() {
  // The fast path returns without taking the lock. A reader that sees true still takes the mutex
  // and gets whatever mapper is current then.
  if (!gHasGlobalMapper.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(gGlobalMapperMutex);
  return gGlobalMapper;
}

void DataRecord::setGlobalKeyMapper(Ref<RecordKeyMapper> mapper) {
  std::lock_guard lock(gGlobalMapperMutex);
  // Flag and mapper change together under the mutex; a null mapper clears the flag.
  gHasGlobalMapper.store(mapper != nullptr, std::memory_order_release);
  gGlobalMapper = std::move(mapper);
}

Ref<RecordKeyMapper> DataRecord::globalKeyMapper() { return currentGlobalKeyMapper(); }

std::vector<Ref<const DataRecordClassProperty>> DataRecord::propertiesOfClass(const ns::Class& cls) {
  const ClassInfo& info = classInfo(cls);
  // Copies the shared descriptors into a vector of const references.
  return {info.properties.begin(), info.properties.end()};
}

std::vector<Ref<const DataRecordClassProperty>> DataRecord::properties() const {
  return propertiesOfClass(objectClass());
}

Ref<RecordKeyMapper> DataRecord::classKeyMapper() const {
  const ns::Class& cls = objectClass();
  return storedClassKeyMapper(cls, classInfo(cls));
}

Ref<ns::Set> DataRecord::requiredPropertyNames() const { return classInfo(objectClass()).requiredNames; }

std::optional<std::string> DataRecord::indexPropertyName() const { return classInfo(objectClass()).indexName; }

// ---- Key paths ----------------------------------------------------------------------------------

std::optional<std::string> KeyMapping::keyPath(const DataRecordClassProperty& d) const {
  // The class mapper comes first. When it leaves the name unchanged and a global mapper exists,
  // the global one decides: with a class mapper for "id" only and a global snake-case mapper,
  // "userName" becomes "user_name". A nullopt from the class mapper is returned as it is.
  if (classMapper) {
    auto result = classMapper->convertValue(d.name);
    if (globalMapper && result && *result == d.name) return globalMapper->convertValue(d.name);
    return result;
  }
  if (globalMapper) return globalMapper->convertValue(d.name);
  // With no mappers, the property name is the key path.
  return d.name;
}

namespace {

// The value at a dotted key path: dictionaries are descended; an array answers the array of its
// elements' values. A step into any other kind fails, and the caller falls back to the literal key.
bool valueForKeyPath(const Id& object, std::string_view path, Id& out) {
  // A missing step yields null as a success, so a deeper path under an absent key gives null
  // rather than failure.
  if (!object) {
    out = nullptr;
    return true;
  }
  std::size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  Id value;
  // An array applies the step to every element, and nulls become NSNull so positions are kept. For
  // example, {"users":[{"name":"a"},{}]} with "users.name" gives ["a", NSNull].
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
  // The last component: its value is the result.
  if (dot == std::string_view::npos) {
    out = std::move(value);
    return true;
  }
  return valueForKeyPath(value, path.substr(dot + 1), out);
}

}  // namespace

Id valueAtKeyPath(const ns::Dictionary& dict, const std::string& path) {
  // A path without a dot is a plain lookup.
  if (path.find('.') == std::string::npos) return dict.objectForKey(std::string_view(path));
  Id out;
  if (valueForKeyPath(dict.self(), path, out)) return out;
  // The literal dotted key is used only when the descent fails on a value that is neither a
  // dictionary, an array nor null. A path whose first step is absent gives null without this
  // lookup.
  return dict.objectForKey(std::string_view(path));
}

}  // namespace datarecord
