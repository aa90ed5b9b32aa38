/*
 * Defines the reflected class descriptions for the test records, plus the text helpers that the
 * tests compare against. Each classObject builds its description once in a function-local static
 * by chaining property declarations onto recordClass, whose optional second argument names the
 * superclass. Declarations take options such as copy, readOnly and markers, and some classes add
 * class or instance hooks by selector name. registerTestRecords runs
 * datarecord::registerDataRecordClasses and then every classObject, so all descriptions exist
 * before a test runs. json, sortedJSON and userInfoText turn values and errors into strings that
 * tests compare directly.
 */
#include "test_records.h"

#include <algorithm>
#include <stdexcept>

namespace jmtest {

using datarecord::recordClass;
using ns::PropertyOptions;

namespace {

// Hooks get their arguments as a span; this reads the first as a string and yields "" when it is
// absent or not a string, so hooks compare names without null checks.
std::string argName(std::span<const Id> args) {
  auto s = args.empty() ? nullptr : ns::cast<ns::String>(args[0]);
  return s ? s->utf8() : std::string();
}

}  // namespace

const ns::Class& Item::classObject() {
  // C++ initializes the static once even under concurrent first calls, and later calls return the
  // same description; only price carries Optional, so name and count stay required.
  static const ns::Class& c = recordClass<Item>("Item")
                                  .property("name", &Item::name, {.copy = true})
                                  .property("count", &Item::count)
                                  .property("price", &Item::price, {.markers = {"Optional"}})
                                  .build();
  return c;
}

const ns::Class& ItemWithNumberName::classObject() {
  // Item's description is the superclass, and name is declared again with a number type over
  // Item's string one.
  static const ns::Class& c = recordClass<ItemWithNumberName>("ItemWithNumberName", Item::classObject())
                                  .property("name", &ItemWithNumberName::name)
                                  .build();
  return c;
}

const ns::Class& OptionalRecord::classObject() {
  // This base comes from datarecord::optionalRecordBase rather than the builder and declares no
  // properties of its own.
  static const ns::Class& c = datarecord::optionalRecordBase<OptionalRecord>("OptionalRecord");
  return c;
}

const ns::Class& Kinds::classObject() {
  // Inherits from OptionalRecord; the declarations cover object classes as well as BOOL, bool and
  // numeric fields, and only anything has the Optional marker.
  static const ns::Class& c = recordClass<Kinds>("Kinds", OptionalRecord::classObject())
                                  .property("text", &Kinds::text, {.copy = true})
                                  .property("number", &Kinds::number)
                                  .property("decimal", &Kinds::decimal)
                                  .property("list", &Kinds::list)
                                  .property("map", &Kinds::map)
                                  .property("mtext", &Kinds::mtext)
                                  .property("mlist", &Kinds::mlist)
                                  .property("mmap", &Kinds::mmap)
                                  .property("set", &Kinds::set)
                                  .property("mset", &Kinds::mset)
                                  .property("url", &Kinds::url)
                                  .property("date", &Kinds::date)
                                  .property("zone", &Kinds::zone)
                                  .property("flag", &Kinds::flag)
                                  .property("cflag", &Kinds::cflag)
                                  .property("i", &Kinds::i)
                                  .property("q", &Kinds::q)
                                  .property("s", &Kinds::s)
                                  .property("f", &Kinds::f)
                                  .property("d", &Kinds::d)
                                  .property("u", &Kinds::u)
                                  .property("anything", &Kinds::anything, {.markers = {"Optional"}})
                                  .build();
  return c;
}

const ns::Class& Body::classObject() {
  static const ns::Class& c = recordClass<Body>("Body").property("content", &Body::content, {.copy = true}).build();
  return c;
}

const ns::Class& Reply::classObject() {
  static const ns::Class& c = recordClass<Reply>("Reply")
                                  .property("body", &Reply::body)
                                  .property("cmd", &Reply::cmd)
                                  .property("flags", &Reply::flags)
                                  .property("sessionId", &Reply::sessionId)
                                  .property("bodyLength", &Reply::bodyLength)
                                  .build();
  return c;
}

const ns::Class& Holder::classObject() {
  static const ns::Class& c = recordClass<Holder>("Holder")
                                  .property("item", &Holder::item)
                                  .property("spare", &Holder::spare, {.markers = {"Optional"}})
                                  .build();
  return c;
}

const ns::Class& Catalog::classObject() {
  // Markers give the element class and Optional in either order: byName lists Optional first and
  // more lists Item first.
  static const ns::Class& c = recordClass<Catalog>("Catalog")
                                  .property("items", &Catalog::items, {.markers = {"Item"}})
                                  .property("byName", &Catalog::byName, {.markers = {"Optional", "Item"}})
                                  .property("more", &Catalog::more, {.markers = {"Item", "Optional"}})
                                  .property("tags", &Catalog::tags, {.markers = {"Optional"}})
                                  .property("loose", &Catalog::loose, {.markers = {"Optional"}})
                                  .build();
  return c;
}

const ns::Class& Keyed::classObject() {
  static const ns::Class& c = recordClass<Keyed>("Keyed")
                                  .property("ident", &Keyed::ident, {.markers = {"Index"}})
                                  .property("label", &Keyed::label, {.markers = {"Optional"}})
                                  .build();
  return c;
}

const ns::Class& KeyedSub::classObject() {
  // KeyedSub declares nothing and inherits ident and label through Keyed's description.
  static const ns::Class& c = recordClass<KeyedSub>("KeyedSub", Keyed::classObject()).build();
  return c;
}

const ns::Class& Hooked::classObject() {
  // callback is declared by its type code "@?", with a getter that returns nil and a setter that
  // reports no error; readOnly is declared read-only.
  static const ns::Class& c =
      recordClass<Hooked>("Hooked")
          .property("title", &Hooked::title)
          .property("secret", &Hooked::secret)
          .property("note", &Hooked::note)
          .property("entries", &Hooked::entries)
          .property("level", &Hooked::level)
          .property("shout", &Hooked::shout)
          .property("readOnly", &Hooked::readOnly, {.readOnly = true})
          .property(
              "callback", "@?", [](const Hooked&) -> Id { return nullptr; },
              [](Hooked&, const Id&) -> Ref<ns::Error> { return nullptr; })
          .classMethod("propertyIsIgnored:",
                       [](const ns::Class&, std::span<const Id> a) -> Id {
                         // Only "secret" answers true.
                         return ns::boolean(argName(a) == "secret");
                       })
          .classMethod("propertyIsOptional:",
                       [](const ns::Class&, std::span<const Id> a) -> Id {
                         const std::string n = argName(a);
                         // These four names answer true; any other name answers false.
                         return ns::boolean(n == "note" || n == "entries" || n == "level" || n == "shout");
                       })
          .classMethod("protocolForArrayProperty:",
                       [](const ns::Class&, std::span<const Id> a) -> Id {
                         // entries gets Item elements; nil for other names means this hook
                         // supplies no element class.
                         return argName(a) == "entries" ? ns::str("Item") : nullptr;
                       })
          .method("setLevelWithNSString:",
                  [](Hooked& h, std::span<const Id> a) -> Id {
                    // "L7" -> 7
                    const std::string s = argName(a);
                    // A value shorter than two characters or without a leading "L" sets -1, which
                    // validate: then rejects.
                    h.level = s.size() > 1 && s[0] == 'L' ? std::stoll(s.substr(1)) : -1;
                    return nullptr;
                  })
          .method("JSONObjectForShout",
                  [](Hooked& h, std::span<const Id>) -> Id {
                    // A nil shout yields nil rather than an empty string.
                    if (!h.shout) return nullptr;
                    std::string s = h.shout->utf8();
                    // The cast to unsigned char keeps std::toupper defined for bytes above 127;
                    // uppercasing is per byte, so "hi" goes out as "HI".
                    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                    return ns::str(s);
                  })
          .method("validate:",
                  [](Hooked& h, std::span<const Id>) -> Id {
                    // validate: has three outcomes: the invalid-model error for a negative level,
                    // false for 99, and true otherwise.
                    if (h.level < 0) return datarecord::DataRecordError::errorModelIsInvalid();
                    return ns::boolean(h.level != 99);
                  })
          .build();
  return c;
}

const ns::Class& Snake::classObject() {
  static const ns::Class& c = recordClass<Snake>("Snake")
                                  .property("firstName", &Snake::firstName)
                                  .property("item2Count", &Snake::item2Count)
                                  .property("city", &Snake::city, {.markers = {"Optional"}})
                                  .classMethod("keyMapper",
                                               [](const ns::Class&, std::span<const Id>) -> Id {
                                                 // Every name goes through the snake-case mapper
                                                 // except city, which maps to the dotted key
                                                 // "address.city"; for example, item2Count becomes
                                                 // "item_2_count".
                                                 return datarecord::RecordKeyMapper::baseMapper(
                                                     datarecord::RecordKeyMapper::mapperForSnakeCase(),
                                                     ns::Dictionary::create({{"city", ns::str("address.city")}}));
                                               })
                                  .build();
  return c;
}

const ns::Class& UntypedObject::classObject() {
  static const ns::Class& c =
      recordClass<UntypedObject>("UntypedObject").property("data", &UntypedObject::data).build();
  return c;
}

const ns::Class& UnsignedChar::classObject() {
  static const ns::Class& c = recordClass<UnsignedChar>("UnsignedChar").property("byte", &UnsignedChar::byte).build();
  return c;
}

const ns::Class& BadProtocol::classObject() {
  // NoSuchClass names a class that none of these descriptions declares.
  static const ns::Class& c = recordClass<BadProtocol>("BadProtocol")
                                  .property("things", &BadProtocol::things, {.markers = {"NoSuchClass", "Optional"}})
                                  .build();
  return c;
}

const ns::Class& WithData::classObject() {
  static const ns::Class& c =
      recordClass<WithData>("WithData").property("blob", &WithData::blob, {.markers = {"Optional"}}).build();
  return c;
}

const ns::Class& WithStruct::classObject() {
  // point has a struct type code and its own accessors, and propertyIsOptional: answers true for
  // every name.
  static const ns::Class& c =
      recordClass<WithStruct>("WithStruct")
          .property(
              "point", "{CGPoint=dd}",
              [](const WithStruct& w) -> Id {
                // A point at (0,0) reads as nil and any other as the array [x, y]; the setter
                // ignores its input.
                if (w.x == 0 && w.y == 0) return nullptr;
                return ns::Array::create({ns::numd(w.x), ns::numd(w.y)});
              },
              [](WithStruct&, const Id&) -> Ref<ns::Error> { return nullptr; })
          .classMethod("propertyIsOptional:",
                       [](const ns::Class&, std::span<const Id>) -> Id { return ns::boolean(true); })
          .build();
  return c;
}

void registerTestRecords() {
  datarecord::registerDataRecordClasses();
  // Each call builds its function-local description now rather than at first use.
  Item::classObject();
  ItemWithNumberName::classObject();
  OptionalRecord::classObject();
  Kinds::classObject();
  Body::classObject();
  Reply::classObject();
  Holder::classObject();
  Catalog::classObject();
  Keyed::classObject();
  KeyedSub::classObject();
  Hooked::classObject();
  Snake::classObject();
  UntypedObject::classObject();
  UnsignedChar::classObject();
  BadProtocol::classObject();
  WithData::classObject();
  WithStruct::classObject();
}

Id json(std::string_view text) {
  Ref<ns::Error> error;
  // FragmentsAllowed lets a bare scalar such as 1 parse at top level; the error out-parameter is
  // not read, and the thrown message carries the text instead.
  Id v = ns::json::parse(text, ns::json::FragmentsAllowed, &error);
  if (!v) throw std::runtime_error("test JSON does not parse: " + std::string(text));
  return v;
}

namespace {

// Builds the text recursively: a null pointer gives "<nil>" while NSNull gives "null", boolean
// numbers give true or false, strings escape only quotes and backslashes, and other kinds give
// their class name in angle brackets.
void canonical(const Id& v, std::string& out) {
  if (!v) {
    out += "<nil>";
  } else if (ns::isNull(v)) {
    out += "null";
  } else if (auto n = ns::cast<ns::Number>(v)) {
    out += n->isBool() ? (n->boolValue() ? "true" : "false") : n->stringValue();
  } else if (auto s = ns::cast<ns::String>(v)) {
    out += '"';
    for (char c : s->utf8()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  } else if (auto a = ns::cast<ns::Array>(v)) {
    out += '[';
    for (std::size_t i = 0; i < a->count(); ++i) {
      if (i) out += ',';
      canonical(a->objectAtIndex(i), out);
    }
    out += ']';
  } else if (auto d = ns::cast<ns::Dictionary>(v)) {
    std::vector<std::pair<std::string, Id>> entries;
    // Keys are taken by description and sorted in std::string byte order, so {"b":1,"a":2} always
    // prints as {"a":2,"b":1}.
    for (const auto& [k, val] : d->entries()) entries.emplace_back(k->description(), val);
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    out += '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) out += ',';
      // Keys go through the string branch so they get the same quoting and escaping as values.
      canonical(ns::str(entries[i].first), out);
      out += ':';
      canonical(entries[i].second, out);
    }
    out += '}';
  } else {
    out += "<" + v->objectClass().name() + ">";
  }
}

}  // namespace

std::string sortedJSON(const Id& value) {
  std::string out;
  canonical(value, out);
  return out;
}

// Returns the entry stored under kDataRecordKeyPath, or "" when it is missing.
std::string errorKeyPath(const Ref<ns::Error>& e) { return userInfoText(e, datarecord::kDataRecordKeyPath); }

// Returns "" for a nil error, a missing userInfo or a missing key. Strings come back unquoted, and
// other values go through sortedJSON, so a missing-keys array prints as ["a","b"].
std::string userInfoText(const Ref<ns::Error>& e, const char* key) {
  if (!e || !e->userInfo()) return {};
  Id v = e->userInfo()->objectForKey(std::string_view(key));
  if (!v) return {};
  if (auto s = ns::cast<ns::String>(v)) return s->utf8();
  return sortedJSON(v);
}

}  // namespace jmtest
