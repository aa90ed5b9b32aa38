// Record classes shared by the mapping's tests.
#pragma once

#include <string>

#include "foundation/json.h"
#include "datarecord/DataRecord.h"

namespace jmtest {

using datarecord::DataRecord;
using ns::Id;
using ns::Ref;

// name and count required, price optional.
class Item : public DataRecord {
  NS_OBJECT_DECL(Item)
 public:
  Ref<ns::String> name;
  long long count = 0;
  Ref<ns::Number> price;
};

// The same property name declared again with another class.
class ItemWithNumberName : public Item {
  NS_OBJECT_DECL(ItemWithNumberName)
 public:
  Ref<ns::Number> name;
};

// All-optional base, declared in one line.
class OptionalRecord : public DataRecord {
  NS_OBJECT_DECL(OptionalRecord)
};

// One property of each declared kind the mapping supports.
class Kinds : public OptionalRecord {
  NS_OBJECT_DECL(Kinds)
 public:
  Ref<ns::String> text;
  Ref<ns::Number> number;
  Ref<ns::DecimalNumber> decimal;
  Ref<ns::Array> list;
  Ref<ns::Dictionary> map;
  Ref<ns::MutableString> mtext;
  Ref<ns::MutableArray> mlist;
  Ref<ns::MutableDictionary> mmap;
  Ref<ns::Set> set;
  Ref<ns::MutableSet> mset;
  Ref<ns::URL> url;
  Ref<ns::Date> date;
  Ref<ns::TimeZone> zone;
  ns::BOOL flag = ns::NO;  // type code c
  bool cflag = false;      // type code B
  int i = 0;
  long long q = 0;
  short s = 0;
  float f = 0;
  double d = 0;
  unsigned long long u = 0;
  Id anything;  // no class, Optional marker
};

// Speech-reply shape: a nested body and required integers.
class Body : public DataRecord {
  NS_OBJECT_DECL(Body)
 public:
  Ref<ns::String> content;
};
class Reply : public DataRecord {
  NS_OBJECT_DECL(Reply)
 public:
  Ref<Body> body;
  long long cmd = 0, flags = 0, sessionId = 0, bodyLength = 0;
};

// A required nested record and an optional one.
class Holder : public DataRecord {
  NS_OBJECT_DECL(Holder)
 public:
  Ref<Item> item;
  Ref<Item> spare;  // Optional
};

// Collections of records.
class Catalog : public DataRecord {
  NS_OBJECT_DECL(Catalog)
 public:
  Ref<ns::Array> items;        // NSArray<Item>
  Ref<ns::Dictionary> byName;  // NSDictionary<Optional><Item>
  Ref<ns::MutableArray> more;  // NSMutableArray<Item><Optional>
  Ref<ns::Array> tags;         // NSArray<Optional> of plain values
  Ref<ns::Array> loose;        // NSArray<Optional> that may hold records
};

// Identity by an index property.
class Keyed : public DataRecord {
  NS_OBJECT_DECL(Keyed)
 public:
  Ref<ns::Number> ident;  // Index
  Ref<ns::String> label;  // Optional
};
class KeyedSub : public Keyed {
  NS_OBJECT_DECL(KeyedSub)
};

// Hooks: ignored and optional by name, element class by hook, validation, accessor hooks.
class Hooked : public DataRecord {
  NS_OBJECT_DECL(Hooked)
 public:
  Ref<ns::String> title;
  Ref<ns::String> secret;    // ignored by the hook
  Ref<ns::String> note;      // optional by the hook
  Ref<ns::Array> entries;    // element class from protocolForArrayProperty:
  long long level = 0;       // custom setter from a string, validated >= 0
  Ref<ns::String> shout;     // custom getter
  Ref<ns::String> readOnly;  // read-only
  Id callback;               // a block
};

// A class key mapper from the keyMapper hook.
class Snake : public DataRecord {
  NS_OBJECT_DECL(Snake)
 public:
  Ref<ns::String> firstName;
  long long item2Count = 0;
  Ref<ns::String> city;  // Optional; mapped into "address.city"
};

// Declarations the mapping rejects, one per class.
class UntypedObject : public DataRecord {
  NS_OBJECT_DECL(UntypedObject)
 public:
  Id data;
};
class UnsignedChar : public DataRecord {
  NS_OBJECT_DECL(UnsignedChar)
 public:
  unsigned char byte = 0;
};
class BadProtocol : public DataRecord {
  NS_OBJECT_DECL(BadProtocol)
 public:
  Ref<ns::Array> things;  // NSArray<NoSuchClass><Optional>
};
class WithData : public DataRecord {
  NS_OBJECT_DECL(WithData)
 public:
  Ref<ns::Data> blob;  // Optional
};
class WithStruct : public DataRecord {
  NS_OBJECT_DECL(WithStruct)
 public:
  double x = 0, y = 0;
};

// Registers every test class.
void registerTestRecords();

// Parses JSON text that the test knows to be valid.
Id json(std::string_view text);
// Compact JSON-like text of a value with members sorted, so that tests can compare texts:
// booleans as true/false, numbers in their shortest decimal form, "<Class>" for non-JSON kinds.
std::string sortedJSON(const Id& value);
std::string errorKeyPath(const Ref<ns::Error>& e);
std::string userInfoText(const Ref<ns::Error>& e, const char* key);

}  // namespace jmtest
