// The columns of a record class, the values of its properties bound to a statement and read back
// from a row, and the new objects rows are read into.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqlite_internal.h"
#include "store_archive.h"

namespace tvk_sqlite {

namespace {

// Log texts.
constexpr const char* kLogRejectedType = "检查模型类异常数据类型";
constexpr const char* kLogQueryArchive = "query 查询异常 Array/Dictionary 元素没实现NSCoding协议解归档失败";

// A number or the number a string spells; zero for anything else.
template <class T>
T scalarOf(const ns::Id& v, T (ns::Number::*fromNumber)() const, T (ns::String::*fromString)() const) {
  if (auto n = ns::objectAs<ns::Number>(v.get())) return (n->*fromNumber)();
  if (auto s = ns::objectAs<ns::String>(v.get())) return (s->*fromString)();
  return T{};
}
long long longLongOf(const ns::Id& v) { return scalarOf(v, &ns::Number::longLongValue, &ns::String::longLongValue); }
int intOf(const ns::Id& v) { return scalarOf(v, &ns::Number::intValue, &ns::String::intValue); }
bool boolOf(const ns::Id& v) { return scalarOf(v, &ns::Number::boolValue, &ns::String::boolValue); }
double doubleOf(const ns::Id& v) { return scalarOf(v, &ns::Number::doubleValue, &ns::String::doubleValue); }
float floatOf(const ns::Id& v) { return scalarOf(v, &ns::Number::floatValue, &ns::String::floatValue); }

}  // namespace

// ---- Columns of a class -------------------------------------------------------------------------

namespace {

enum class Category { column, rejected, subModel };
struct Classification {
  Category category = Category::column;
  std::uint64_t code = TVK_FieldString;
  const ns::Class* subClass = nullptr;
};

Classification classify(const ns::Property& p) {
  if (p.attributes.find('"') != std::string::npos && !p.className.empty()) {
    static const std::unordered_map<std::string, std::uint64_t> kObjectCodes = {
        {"NSString", TVK_FieldString},
        {"NSNumber", TVK_FieldNumber},
        {"NSData", TVK_FieldData},
        {"NSDate", TVK_FieldDate},
        {"NSArray", TVK_FieldArray},
        {"NSDictionary", TVK_FieldDictionary},
        {"NSMutableArray", TVK_FieldMutableArray},
        {"NSMutableDictionary", TVK_FieldMutableDictionary}};
    static const std::unordered_set<std::string> kRejected = {"NSSet",    "NSValue",   "NSError",     "NSURL",
                                                              "NSStream", "NSScanner", "NSException", "NSBundle"};
    if (auto it = kObjectCodes.find(p.className); it != kObjectCodes.end()) return {Category::column, it->second};
    if (kRejected.count(p.className)) return {Category::rejected};
    const ns::Class* sub = ns::Class::named(p.className);
    if (!sub) return {Category::rejected};
    return {Category::subModel, 0, sub};
  }
  return {Category::column, TVK_ModelSqlite::parserFieldTypeWithAttr(p.attributes)};
}

std::unordered_set<std::string> ignoreList(const ns::Class& cls) {
  std::unordered_set<std::string> names;
  if (auto a = ns::cast<ns::Array>(TVK_ModelSqlite::exceSelector("tvk_IgnorePropertys", cls)))
    for (const auto& v : *a)
      if (auto s = ns::cast<ns::String>(v)) names.insert(s->utf8());
  return names;
}

}  // namespace

bool isRoot(const ns::Class* cls) { return !cls || cls == &ns::Object::classObject(); }

namespace {

void scanColumns(const ns::Class& cls, const std::string& prefix, std::vector<const ns::Property*>& path,
                 std::vector<const ns::Class*>& owners, std::vector<const ns::Class*>& stack, Schema& out) {
  if (!isRoot(cls.superclass())) scanColumns(*cls.superclass(), prefix, path, owners, stack, out);
  const auto ignored = ignoreList(cls);
  const std::string mainKey = TVK_ModelSqlite::getMainKeyWithClass(cls);
  for (const ns::Property& p : cls.properties()) {
    if (ignored.count(p.name)) continue;
    if (p.name == kTvkId || p.name == mainKey) continue;
    if (p.readOnly || !p.set) continue;
    const std::string column = prefix.empty() ? p.name : prefix + "$" + p.name;
    Classification c = classify(p);
    if (c.category == Category::rejected) {
      TVK_ModelSqlite::log(kLogRejectedType);
      continue;
    }
    path.push_back(&p);
    owners.push_back(&cls);
    if (c.category == Category::subModel) {
      if (std::find(stack.begin(), stack.end(), c.subClass) != stack.end()) {
        // A class that holds itself would give endless columns.
        TVK_ModelSqlite::log(kLogRejectedType);
      } else {
        stack.push_back(c.subClass);
        scanColumns(*c.subClass, column, path, owners, stack, out);
        stack.pop_back();
      }
    } else {
      out.add(Column{TVK_PropertyInfo(c.code, p.name, column), path, owners});
    }
    path.pop_back();
    owners.pop_back();
  }
}

}  // namespace

Schema columnsOf(const ns::Class& cls) {
  Schema schema;
  std::vector<const ns::Property*> path;
  std::vector<const ns::Class*> owners;
  std::vector<const ns::Class*> stack{&cls};
  scanColumns(cls, "", path, owners, stack, schema);
  return schema;
}

// ---- Reading and writing property values --------------------------------------------------------

namespace {

// Whether a property of `owner` is reached through its own accessors on this object (otherwise by
// key).
bool setsDirectly(const ns::Object& object, const ns::Class& owner) {
  return &object.objectClass() == &owner || object.isKindOfClass(owner);
}

}  // namespace

ns::Id getProperty(const ns::Object& object, const ns::Property& p, const ns::Class& owner) {
  if (setsDirectly(object, owner)) return p.get(object);
  try {
    return object.valueForKey(p.name);
  } catch (const ns::Exception&) {
    return nullptr;
  }
}

namespace {

ns::Ref<ns::Error> setProperty(ns::Object& object, const ns::Property& p, const ns::Class& owner, const ns::Id& v) {
  if (setsDirectly(object, owner)) return p.set(object, v);
  return object.setValueForKey(v, p.name);
}

// The value of a column on an object; nil also when a sub-model on the way is nil.
ns::Id columnValue(const ns::Object& object, const Column& c) {
  if (c.path.size() == 1) return getProperty(object, *c.path[0], *c.owners[0]);
  const ns::Object* current = &object;
  ns::Id holder;
  for (std::size_t i = 0; i < c.path.size(); ++i) {
    ns::Id v = getProperty(*current, *c.path[i], *c.owners[i]);
    if (i + 1 == c.path.size()) return v;
    if (!v) return nullptr;
    holder = std::move(v);
    current = holder.get();
  }
  return nullptr;
}

// The object that holds a column's property: the row itself or a sub-model on its path.
ns::Object* columnTarget(ns::Object& row, const Column& c, ns::Id& holder) {
  if (c.path.size() == 1) return &row;
  ns::Object* current = &row;
  for (std::size_t i = 0; i + 1 < c.path.size(); ++i) {
    holder = getProperty(*current, *c.path[i], *c.owners[i]);
    if (!holder) return nullptr;
    current = holder.get();
  }
  return current;
}

// Binds one column's value as its code says; a nil value gets the empty value of the code.
// The text of an immutable string and the bytes of immutable data are bound in place, without a
// copy: `hold` then keeps the value alive, and must stay until the statement has run.
int bindColumn(sqlite3_stmt* st, int index, std::uint64_t code, const ns::Id& v, const char* archiveLog, ns::Id& hold) {
  switch (code) {
    case TVK_FieldInteger: return sqlite3_bind_int64(st, index, longLongOf(v));
    case TVK_FieldBool: return sqlite3_bind_int(st, index, boolOf(v) ? 1 : 0);
    case TVK_FieldDouble:
    case TVK_FieldNumber: return sqlite3_bind_double(st, index, doubleOf(v));
    case TVK_FieldFloat: return sqlite3_bind_double(st, index, static_cast<double>(floatOf(v)));
    case TVK_FieldChar: return sqlite3_bind_int(st, index, intOf(v));
    case TVK_FieldData: {
      auto d = ns::objectAs<ns::Data>(v.get());
      if (!d || d->length() == 0) return sqlite3_bind_null(st, index);  // no bytes: stored as NULL
      const bool fixed = typeid(*d) == typeid(ns::Data);
      const int rc = sqlite3_bind_blob(st, index, d->bytes().data(), static_cast<int>(d->length()),
                                       fixed ? SQLITE_STATIC : SQLITE_TRANSIENT);
      if (fixed) hold = v;
      return rc;
    }
    case TVK_FieldDate:
      if (auto date = ns::cast<ns::Date>(v)) return sqlite3_bind_double(st, index, date->timeIntervalSince1970());
      return sqlite3_bind_double(st, index, doubleOf(v));
    case TVK_FieldArray:
    case TVK_FieldDictionary:
    case TVK_FieldMutableArray:
    case TVK_FieldMutableDictionary: {
      if (auto d = ns::cast<ns::Data>(v))
        return sqlite3_bind_blob(st, index, d->length() ? d->bytes().data() : nullptr, static_cast<int>(d->length()),
                                 SQLITE_TRANSIENT);
      ns::Id root = v;
      if (!root) {
        if (code == TVK_FieldArray || code == TVK_FieldMutableArray) root = ns::Array::create();
        else root = ns::Dictionary::create();
      }
      auto bytes = tvk_archive::archive(root);
      if (!bytes) {
        TVK_ModelSqlite::log(archiveLog);
        return sqlite3_bind_null(st, index);
      }
      return sqlite3_bind_blob(st, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
    }
    case TVK_FieldString:
    default: {
      if (auto s = ns::objectAs<ns::String>(v.get())) {
        const bool fixed = typeid(*s) == typeid(ns::String);
        const int rc = sqlite3_bind_text(st, index, s->utf8().data(), static_cast<int>(s->utf8().size()),
                                         fixed ? SQLITE_STATIC : SQLITE_TRANSIENT);
        if (fixed) hold = v;
        return rc;
      }
      std::string text = v ? v->description() : std::string();
      return sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
}

// Binds a scalar property of the object itself without boxing it, where its kind allows; nothing
// when the column goes through its boxed value.
std::optional<int> bindScalarDirectly(sqlite3_stmt* st, int index, const ns::Object& object, const Column& c) {
  if (c.path.size() != 1) return std::nullopt;
  const ns::Property& p = *c.path[0];
  if (!p.getInteger && !p.getDouble) return std::nullopt;
  if (!setsDirectly(object, *c.owners[0])) return std::nullopt;
  switch (c.info.type()) {
    case TVK_FieldInteger:
      if (p.getInteger) return sqlite3_bind_int64(st, index, p.getInteger(object));
      break;
    case TVK_FieldBool:
      if (p.getInteger) return sqlite3_bind_int(st, index, p.getInteger(object) != 0 ? 1 : 0);
      break;
    case TVK_FieldChar:
      if (p.getInteger) return sqlite3_bind_int(st, index, static_cast<int>(p.getInteger(object)));
      break;
    case TVK_FieldDouble:
      if (p.getDouble) return sqlite3_bind_double(st, index, p.getDouble(object));
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace

// Binds every column of the object. `held` keeps what is bound in place (see bindColumn), one
// slot per column; it must outlive the statement's run and may serve the next object.
bool bindObject(sqlite3_stmt* st, const ns::Object& object, const Schema& schema, const char* archiveLog,
                std::vector<ns::Id>& held) {
  held.resize(schema.columns.size());
  int index = 1;
  for (const Column& c : schema.columns) {
    const std::optional<int> direct = bindScalarDirectly(st, index, object, c);
    const int rc = direct ? *direct
                          : bindColumn(st, index, c.info.type(), columnValue(object, c), archiveLog,
                                       held[static_cast<std::size_t>(index - 1)]);
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

namespace {

// An unsigned 64-bit property is stored as the signed integer of the same bits (so 2^63 and more
// as negative numbers) and read back as the unsigned value of those bits.
bool isUnsigned64(const ns::Property& p) { return p.typeEncoding == "Q"; }

}  // namespace

// Sets one result column on its target, as the column's code says. Scalars, strings and data go through
// the property's direct path where it has one; everything else is boxed for its setter.
// `ownSetter`: the column is a property of the row itself, set through its own setter (known once
// per query for rows of the queried class).
void readColumn(sqlite3_stmt* st, int i, ns::Object& row, const Column& c, SmallNumbers& numbers, bool ownSetter) {
  const ns::Property& p = *c.path.back();
  ns::Id holder;
  ns::Object* target = nullptr;
  auto directTarget = [&]() -> ns::Object* {
    if (ownSetter) return target = &row;
    target = columnTarget(row, c, holder);
    return target && setsDirectly(*target, *c.owners.back()) ? target : nullptr;
  };
  // The stored type is read (before any conversion) only by the codes that treat NULL apart.
  ns::Id value;
  switch (c.info.type()) {
    case TVK_FieldString: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      if (!text) return;  // NULL gives no text
      auto string = ns::String::create(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
      if (p.setString) {
        if (ns::Object* t = directTarget()) {
          p.setString(*t, std::move(string));  // a value the property cannot hold is left out
          return;
        }
        if (!target) return;
        setProperty(*target, p, *c.owners.back(), string);
        return;
      }
      value = std::move(string);
      break;
    }
    case TVK_FieldInteger: {
      const long long v = sqlite3_column_int64(st, i);
      if (p.setInteger)
        if (ns::Object* t = directTarget(); t && p.setInteger(*t, v)) return;
      value =
          isUnsigned64(p) ? ns::Number::withUnsignedLongLong(static_cast<unsigned long long>(v)) : numbers.integer(v);
      break;
    }
    case TVK_FieldBool: {
      const bool v = sqlite3_column_int(st, i) != 0;
      if (p.setInteger)
        if (ns::Object* t = directTarget(); t && p.setInteger(*t, v ? 1 : 0)) return;
      value = ns::Number::withBool(v);
      break;
    }
    case TVK_FieldChar: {
      const int v = sqlite3_column_int(st, i);
      if (p.setInteger)
        if (ns::Object* t = directTarget(); t && p.setInteger(*t, v)) return;
      value = numbers.small(v);
      break;
    }
    case TVK_FieldDouble: {
      const double v = sqlite3_column_double(st, i);
      if (p.setDouble)
        if (ns::Object* t = directTarget(); t && p.setDouble(*t, v)) return;
      value = ns::Number::withDouble(v);
      break;
    }
    case TVK_FieldFloat: {
      const float v = static_cast<float>(sqlite3_column_double(st, i));
      if (p.setDouble)
        if (ns::Object* t = directTarget(); t && p.setDouble(*t, static_cast<double>(v))) return;
      value = ns::Number::withFloat(v);
      break;
    }
    case TVK_FieldNumber: value = ns::Number::withDouble(sqlite3_column_double(st, i)); break;
    case TVK_FieldData: {
      if (sqlite3_column_type(st, i) == SQLITE_NULL) return;
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      const int n = sqlite3_column_bytes(st, i);
      auto data = ns::Data::create(bytes ? std::vector<std::uint8_t>(bytes, bytes + n) : std::vector<std::uint8_t>());
      if (p.setData)
        if (ns::Object* t = directTarget()) {
          p.setData(*t, std::move(data));
          return;
        }
      value = std::move(data);
      break;
    }
    case TVK_FieldDate: {
      const double seconds = sqlite3_column_double(st, i);
      if (!(seconds > 0.0)) return;
      value = ns::Date::withTimeIntervalSince1970(seconds);
      break;
    }
    default: {  // archived collections
      if (sqlite3_column_type(st, i) == SQLITE_NULL) return;
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      const int n = sqlite3_column_bytes(st, i);
      value = bytes ? tvk_archive::unarchive(bytes, static_cast<std::size_t>(n)) : nullptr;
      if (!value) {
        TVK_ModelSqlite::log(kLogQueryArchive);
        return;
      }
      if (c.info.type() == TVK_FieldMutableArray && !ns::cast<ns::MutableArray>(value) && ns::cast<ns::Array>(value))
        value = value->mutableCopy();
      if (c.info.type() == TVK_FieldMutableDictionary && !ns::cast<ns::MutableDictionary>(value) &&
          ns::cast<ns::Dictionary>(value))
        value = value->mutableCopy();
      target = columnTarget(row, c, holder);
      if (!target) return;
      if (setProperty(*target, p, *c.owners.back(), value)) TVK_ModelSqlite::log(kLogQueryArchive);
      return;
    }
  }
  if (!target) target = columnTarget(row, c, holder);
  if (!target) return;
  setProperty(*target, p, *c.owners.back(), value);  // a value the property cannot hold is left out
}

// ---- New row objects ----------------------------------------------------------------------------

// Foundation value classes: never sub-models.
bool isValueClassName(const std::string& name) {
  static const std::unordered_set<std::string> kValueClasses = {
      "NSString", "NSNumber", "NSArray",  "NSSet",        "NSData",        "NSDate",   "NSDictionary", "NSValue",
      "NSError",  "NSURL",    "NSStream", "NSURLRequest", "NSURLResponse", "NSBundle", "NSScanner",    "NSException"};
  return kValueClasses.count(name) != 0;
}

NewPlan buildNewPlan(const ns::Class* cls, std::vector<const ns::Class*>& stack) {
  NewPlan plan;
  plan.cls = cls;
  std::vector<const ns::Class*> chain;
  for (const ns::Class* c = cls; !isRoot(c); c = c->superclass()) chain.insert(chain.begin(), c);
  for (const ns::Class* c : chain) {
    for (const ns::Property& p : c->properties()) {
      if (!p.isObject() || p.className.empty() || p.readOnly || !p.set) continue;
      if (isValueClassName(p.className)) continue;  // decided by its name, without a look-up
      const ns::Class* sub = ns::Class::named(p.className);
      if (!TVK_ModelSqlite::isSubModelWithClass(sub) || !sub->canInstantiate()) continue;
      if (std::find(stack.begin(), stack.end(), sub) != stack.end()) continue;
      stack.push_back(sub);
      plan.properties.push_back(&p);
      plan.owners.push_back(c);
      plan.children.push_back(buildNewPlan(sub, stack));
      stack.pop_back();
    }
  }
  return plan;
}

ns::Id instantiate(const NewPlan& plan) {
  if (!plan.cls) return nullptr;
  ns::Id object = plan.cls->newInstance();
  if (!object) return nullptr;
  for (std::size_t i = 0; i < plan.children.size(); ++i)
    if (ns::Id child = instantiate(plan.children[i])) setProperty(*object, *plan.properties[i], *plan.owners[i], child);
  return object;
}

}  // namespace tvk_sqlite
