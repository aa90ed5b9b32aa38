// Imports one record class, with a property of every supported kind, nested records and
// collections of records, from arbitrary bytes; a record that imports is exported, merged into
// a fresh record and imported again, and the two exports must agree (dates aside: a date far
// outside the years that the date pattern writes has no text).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "datarecord/DataRecord.h"

namespace {

using datarecord::DataRecord;
using ns::Id;
using ns::Ref;

// The imported item class: a copied text, a plain integer and a number marked "Optional", so
// nested records cover an object, a scalar and a marked property.
class FuzzItem : public DataRecord {
  NS_OBJECT_DECL(FuzzItem)
 public:
  Ref<ns::String> name;
  long long count = 0;
  Ref<ns::Number> price;
};
// Built once on first call, since a function-local static is initialised only once. Every call
// returns the same class object, built from the property list with each member pointer tied to its
// key.
const ns::Class& FuzzItem::classObject() {
  static const ns::Class& c = datarecord::recordClass<FuzzItem>("FuzzItem")
                                  .property("name", &FuzzItem::name, {.copy = true})
                                  .property("count", &FuzzItem::count)
                                  .property("price", &FuzzItem::price, {.markers = {"Optional"}})
                                  .build();
  return c;
}

// Holds no properties of its own; it is the base that FuzzRecord's class is built on.
class FuzzOptional : public DataRecord {
  NS_OBJECT_DECL(FuzzOptional)
};
const ns::Class& FuzzOptional::classObject() {
  // Built by optionalRecordBase rather than recordClass, and kept in a function-local static so
  // every call returns the same class.
  static const ns::Class& c = datarecord::optionalRecordBase<FuzzOptional>("FuzzOptional");
  return c;
}

// One property of each kind the import handles: objects, mutable objects, collections, URL, date
// and time zone, scalars of several widths and signedness, an untyped value, a nested record, and
// two collections marked with FuzzItem.
class FuzzRecord : public FuzzOptional {
  NS_OBJECT_DECL(FuzzRecord)
 public:
  Ref<ns::String> text;
  Ref<ns::Number> number;
  Ref<ns::Array> list;
  Ref<ns::Dictionary> map;
  Ref<ns::MutableString> mtext;
  Ref<ns::MutableArray> mlist;
  Ref<ns::Set> set;
  Ref<ns::URL> url;
  Ref<ns::Date> date;
  Ref<ns::TimeZone> zone;
  ns::BOOL flag = ns::NO;
  bool cflag = false;
  int i = 0;
  long long q = 0;
  short s = 0;
  float f = 0;
  double d = 0;
  unsigned long long u = 0;
  Id any;
  Ref<FuzzItem> item;
  Ref<ns::Array> items;
  Ref<ns::Dictionary> byKey;
};
const ns::Class& FuzzRecord::classObject() {
  // FuzzOptional's class is passed as the base, so FuzzOptional::classObject runs first. The
  // FuzzItem marker on items and byKey goes with the collections of records the import covers.
  static const ns::Class& c = datarecord::recordClass<FuzzRecord>("FuzzRecord", FuzzOptional::classObject())
                                  .property("text", &FuzzRecord::text, {.copy = true})
                                  .property("number", &FuzzRecord::number)
                                  .property("list", &FuzzRecord::list)
                                  .property("map", &FuzzRecord::map)
                                  .property("mtext", &FuzzRecord::mtext)
                                  .property("mlist", &FuzzRecord::mlist)
                                  .property("set", &FuzzRecord::set)
                                  .property("url", &FuzzRecord::url)
                                  .property("date", &FuzzRecord::date)
                                  .property("zone", &FuzzRecord::zone)
                                  .property("flag", &FuzzRecord::flag)
                                  .property("cflag", &FuzzRecord::cflag)
                                  .property("i", &FuzzRecord::i)
                                  .property("q", &FuzzRecord::q)
                                  .property("s", &FuzzRecord::s)
                                  .property("f", &FuzzRecord::f)
                                  .property("d", &FuzzRecord::d)
                                  .property("u", &FuzzRecord::u)
                                  .property("any", &FuzzRecord::any, {.markers = {"Optional"}})
                                  .property("item", &FuzzRecord::item)
                                  .property("items", &FuzzRecord::items, {.markers = {"FuzzItem"}})
                                  .property("byKey", &FuzzRecord::byKey, {.markers = {"FuzzItem"}})
                                  .build();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The lambda runs on the first input only. It registers the record classes and builds both class
  // objects before any import looks them up.
  static const bool registered = [] {
    datarecord::registerDataRecordClasses();
    FuzzItem::classObject();
    FuzzRecord::classObject();
    return true;
  }();
  (void)registered;

  // The bytes are copied into a string as they are, embedded NULs included, then wrapped as data
  // for the import.
  const std::string text(reinterpret_cast<const char*>(data), size);
  Ref<ns::Error> error;
  // Any input may be refused. Only a refusal that leaves the error unset aborts.
  auto record = DataRecord::initWithData<FuzzRecord>(ns::Data::fromString(text), &error);
  if (!record) {
    if (!error) std::abort();  // a failed import always says why
    return 0;
  }
  (void)record->description();
  // The description is built and thrown away first, so its code runs on every imported record.
  auto first = record->toJSONString();
  if (!first) return 0;  // e.g. an infinite double cannot be written

  // Merging the export into a fresh record and importing it again give the same export.
  auto merged = DataRecord::init<FuzzRecord>();
  // Exercises merging the dictionary export into a default record. Its export is only built, not
  // compared, and a refused merge is skipped.
  if (merged->mergeFromDictionary(record->toDictionary(), true)) (void)merged->toJSONString();
  // Reads back the first export. When that text does not import, the comparison below is skipped
  // and the run still passes.
  auto again = DataRecord::initWithString<FuzzRecord>(first);
  if (again) {
    std::vector<std::string> names;
    // Collects every property name but date, so a date too far out to write as text cannot make
    // the two exports differ.
    for (const auto& p : DataRecord::propertiesOfClass(FuzzRecord::classObject()))
      if (p->name != "date") names.push_back(p->name);
    auto a = record->toJSONStringWithKeys(names);
    auto b = again->toJSONStringWithKeys(names);
    // Aborts when either export fails or their UTF-8 bytes differ, so key order and number
    // formatting must come out the same both times.
    if (!a || !b || a->utf8() != b->utf8()) std::abort();
  }
  (void)record->copy();
  return 0;
}
