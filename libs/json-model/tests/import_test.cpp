// Import: required and optional keys, null handling, conversions into each declared kind, nested
// records, collections of records, errors with codes and key paths, declaration errors.
#include <gtest/gtest.h>

#include "test_records.h"
#include "testsupport/program_environment.h"

namespace jmtest {
namespace {

// The dates of this program's tests are written in its own time zone, +0700 all year, whatever
// the machine's.
const auto* const gTimeZone =
    ::testing::AddGlobalTestEnvironment(new testsupport::ProgramEnvironment({{"TZ", "Asia/Ho_Chi_Minh"}}));

using datarecord::DataRecordError;

// The fixture registers the shared test record classes once for the whole suite, and each test
// then feeds DataRecord's import entry points (dictionary, string and data) and checks the record
// built or the error returned. Failure cases go through table-driven loops that compare the
// error's domain, code, message, key path and one user-info entry. Conversion rows import one
// member and export it again through toDictionaryWithKeys. Later tests cover an element class
// registered after first use, declaration errors raised as exceptions, import hooks and
// validation, and the property descriptors a class reports; date results depend on the fixed TZ
// environment set above.
class RecordImport : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so every test here can use the classes that
  // registerTestRecords sets up.
  static void SetUpTestSuite() { registerTestRecords(); }
};

// One expected import failure: the class to import into, the JSON text, and what the returned
// error must carry.
struct Failure {
  const char* name;
  // A function pointer rather than a class reference, so each row fetches its class object only
  // when the loop reaches it.
  const ns::Class& (*cls)();
  const char* input;
  // Compared with error->code(); every row in this table expects 1.
  long long code;
  const char* description;  // "" when not checked
  // Compared with errorKeyPath on every row; "" means the failure is on the top-level record
  // itself, as in the missing-key rows.
  const char* keyPath;
  const char* extraKey;  // user-info key checked below, or nullptr
  // Compared as text with userInfoText, so for missing keys the names must appear in exactly the
  // listed order, e.g. ["name","count"].
  const char* extraValue;
};

// Shared by every missing-key row, whether the keys are missing at the top level or inside a
// nested record or collection element.
const char* const kMissing =
    "Invalid JSON data. Required JSON keys are missing from the input. Check the error user "
    "information.";
// Shared by every row whose JSON value is of a kind the declared property cannot take.
const char* const kMismatch =
    "Invalid JSON data. The JSON type mismatches the expected type. Check the error user "
    "information.";
// Expected when a nested record's value is not an object, as in the row with "body":"text".
const char* const kNotDictionary =
    "Invalid JSON data: Attempt to initialize DataRecord object using "
    "initWithDictionary:error: but the dictionary parameter was not an 'NSDictionary'.";

// Key paths name the failing spot: a dot for a member ("items[1].name"), brackets for an array
// index, and the key for a dictionary member ("byName.x"). A nested array inside items is
// flattened before indexing, so [[a, b]] reports items[1]. Rows marked optional show that the
// Optional marker neither excuses a failing element inside a collection nor a collection of the
// wrong JSON kind. The primitive rows expect rejection when the value is out of range, e.g. 70000
// exceeds a short's maximum of 32767 and -1 cannot go into an unsigned member.
TEST_F(RecordImport, FailuresCarryCodeMessageAndKeyPath) {
  const Failure cases[] = {
      // Required keys.
      {"missing integer", &Reply::classObject, R"({"body":{"content":"x"},"cmd":1,"flags":16,"sessionId":3})", 1,
       kMissing, "", datarecord::kDataRecordMissingKeys, R"(["bodyLength"])"},
      {"two missing", &Item::classObject, R"({"price":1})", 1, kMissing, "", datarecord::kDataRecordMissingKeys,
       R"(["name","count"])"},
      {"required null", &Reply::classObject, R"({"body":null,"cmd":1,"flags":16,"sessionId":3,"bodyLength":1})", 1,
       "Invalid JSON data: Value of required model key body is null", "body", nullptr, nullptr},
      {"nested not an object", &Reply::classObject,
       R"({"body":"text","cmd":1,"flags":16,"sessionId":3,"bodyLength":1})", 1, kNotDictionary, "body", nullptr,
       nullptr},
      {"nested missing key", &Reply::classObject, R"({"body":{},"cmd":1,"flags":16,"sessionId":3,"bodyLength":1})", 1,
       kMissing, "body", datarecord::kDataRecordMissingKeys, R"(["content"])"},
      {"required nested record", &Holder::classObject, R"({"item":{"name":"a"}})", 1, kMissing, "item",
       datarecord::kDataRecordMissingKeys, R"(["count"])"},
      // Collections of records.
      {"array element", &Catalog::classObject, R"({"items":[{"name":"a","count":1},{"name":"b"}]})", 1, kMissing,
       "items[1]", datarecord::kDataRecordMissingKeys, R"(["count"])"},
      {"optional array element", &Catalog::classObject, R"({"items":[],"more":[{"name":"a","count":1},{"count":2}]})",
       1, kMissing, "more[1]", datarecord::kDataRecordMissingKeys, R"(["name"])"},
      {"inside array element", &Catalog::classObject, R"({"items":[{"name":"a","count":1},{"name":null,"count":1}]})",
       1, "Invalid JSON data: Value of required model key name is null", "items[1].name", nullptr, nullptr},
      {"dictionary member", &Catalog::classObject, R"({"items":[],"byName":{"x":{"name":"a"}}})", 1, kMissing,
       "byName.x", datarecord::kDataRecordMissingKeys, R"(["count"])"},
      {"array expected", &Catalog::classObject, R"({"items":{"name":"a","count":1}})", 1, kMismatch, "items",
       datarecord::kDataRecordTypeMismatch,
       "Property 'items' is declared as NSArray<Item>* but the corresponding JSON value is not a JSON Array."},
      {"object expected", &Catalog::classObject, R"({"items":[],"byName":[]})", 1, kMismatch, "byName",
       datarecord::kDataRecordTypeMismatch,
       "Property 'byName' is declared as NSDictionary<Item>* but the corresponding JSON value is not a JSON Object."},
      {"optional marker does not soften", &Catalog::classObject, R"({"items":[],"more":{}})", 1, kMismatch, "more",
       datarecord::kDataRecordTypeMismatch,
       "Property 'more' is declared as NSArray<Item>* but the corresponding JSON value is not a JSON Array."},
      {"failure inside nested array", &Catalog::classObject, R"({"items":[[{"name":"a","count":1},{"name":"b"}]]})", 1,
       kMissing, "items[1]", datarecord::kDataRecordMissingKeys, R"(["count"])"},
      // No conversion.
      {"object for string", &Kinds::classObject, R"({"text":{}})", 1, kMismatch, "text",
       datarecord::kDataRecordTypeMismatch, "NSString type not supported for Kinds.text"},
      {"array for number", &Kinds::classObject, R"({"number":[1]})", 1, kMismatch, "number",
       datarecord::kDataRecordTypeMismatch, "NSNumber type not supported for Kinds.number"},
      {"array for BOOL", &Kinds::classObject, R"({"flag":[1]})", 1, kMismatch, "flag",
       datarecord::kDataRecordTypeMismatch, "(null) type not supported for Kinds.flag"},
      {"non-empty array for dictionary", &Kinds::classObject, R"({"map":[1]})", 1, kMismatch, "map",
       datarecord::kDataRecordTypeMismatch, "NSDictionary type not supported for Kinds.map"},
      {"string for data", &WithData::classObject, R"({"blob":"AAEC"})", 1, kMismatch, "blob",
       datarecord::kDataRecordTypeMismatch, "NSData type not supported for WithData.blob"},
      {"array for structure", &WithStruct::classObject, R"({"point":[1,2]})", 1, kMismatch, "point",
       datarecord::kDataRecordTypeMismatch, "(null) type not supported for WithStruct.point"},
      {"string for plain array", &BadProtocol::classObject, R"({"things":"x"})", 1, kMismatch, "things",
       datarecord::kDataRecordTypeMismatch, "NSArray type not supported for BadProtocol.things"},
      // Primitives that the setter cannot hold are rejected, never truncated or wrapped.
      {"array for int", &Kinds::classObject, R"({"i":[1]})", 1, kMismatch, "i", nullptr, nullptr},
      {"string for short", &Kinds::classObject, R"({"s":"5"})", 1, kMismatch, "s", nullptr, nullptr},
      {"int out of range", &Kinds::classObject, R"({"i":1e20})", 1, kMismatch, "i", nullptr, nullptr},
      {"negative unsigned", &Kinds::classObject, R"({"u":-1})", 1, kMismatch, "u", nullptr, nullptr},
      {"short out of range", &Kinds::classObject, R"({"s":70000})", 1, kMismatch, "s", nullptr, nullptr},
  };
  // Each row is imported twice: once with an error out-parameter, then once without it.
  for (const auto& c : cases) {
    // Labels any failure below with the row's name so the failing row can be found.
    SCOPED_TRACE(c.name);
    Ref<ns::Error> error;
    auto record = DataRecord::initWithDictionary(c.cls(), json(c.input), &error);
    // A failed import must return no record at all, not a partly filled one.
    EXPECT_EQ(record, nullptr);
    // ASSERT stops the whole test here, so later rows are not run once a row returns no error; the
    // lines below dereference error.
    ASSERT_NE(error, nullptr);
    // The error must be a DataRecordError, not merely an ns::Error.
    EXPECT_NE(ns::cast<DataRecordError>(error), nullptr);
    EXPECT_EQ(error->domain(), "DataRecordErrorDomain");
    EXPECT_EQ(error->code(), c.code);
    // An empty description skips only this check; key path and user info are still compared.
    if (*c.description) {
      EXPECT_EQ(error->localizedDescription(), c.description);
    }
    EXPECT_EQ(errorKeyPath(error), c.keyPath);
    // Rows with nullptr extraKey check no user-info entry, e.g. the null-value and primitive rows.
    if (c.extraKey) {
      EXPECT_EQ(userInfoText(error, c.extraKey), c.extraValue);
    }
    // Without an out-parameter the result is the same.
    EXPECT_EQ(DataRecord::initWithDictionary(c.cls(), json(c.input)), nullptr);
  }

  // A value of a kind that JSON has not (an object built in code).
  Ref<ns::Error> error;
  // Built in code rather than parsed, so "name" can hold an ns::Data value, which JSON parsing can
  // never produce.
  auto withData = ns::Dictionary::create({{"name", ns::Data::fromString("x")}, {"count", ns::num(1)}});
  // The import rejects the foreign value with code 1 and points at "name", the key holding it.
  EXPECT_EQ(DataRecord::initWithDictionary<Item>(withData, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), 1);
  EXPECT_EQ(error->localizedDescription(), "Invalid JSON data: Type NSData is not allowed in JSON.");
  EXPECT_EQ(errorKeyPath(error), "name");
}

TEST_F(RecordImport, RequiredAndOptionalKeys) {
  // All-optional records take an empty object.
  auto kinds = DataRecord::initWithDictionary<Kinds>(json("{}"));
  // Kinds has no required keys, so "{}" yields a record whose members keep their initial values.
  ASSERT_NE(kinds, nullptr);
  EXPECT_EQ(kinds->text, nullptr);
  // Scalars that were never set stay zero; the BOOL member stays NO.
  EXPECT_EQ(kinds->i, 0);
  EXPECT_EQ(kinds->flag, ns::NO);

  // Absent and null optional keys leave the property as init made it; extra keys are ignored.
  auto item = DataRecord::initWithDictionary<Item>(json(R"({"name":"a","count":2,"price":null,"extra":[1]})"));
  // "extra" has no matching property and must not cause a failure.
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name->utf8(), "a");
  EXPECT_EQ(item->count, 2);
  // The optional price was given as null, so it is left at nullptr rather than set to a null
  // object.
  EXPECT_EQ(item->price, nullptr);

  // A required key whose value is null passes the key check but fails the import.
  Ref<ns::Error> error;
  // count is present, so the required-key check passes, but its null value then fails the import
  // with key path "count", unlike an optional null.
  EXPECT_EQ(DataRecord::initWithDictionary<Item>(json(R"({"name":"a","count":null})"), &error), nullptr);
  EXPECT_EQ(errorKeyPath(error), "count");

  // An optional nested record that fails its own keys is left empty and the import succeeds.
  error = nullptr;
  // spare lacks its required count but is optional, so it is dropped to nullptr with no error,
  // while the required item is kept; a required nested record failing the same way fails the whole
  // import, as the "required nested record" row shows.
  auto holder =
      DataRecord::initWithDictionary<Holder>(json(R"({"item":{"name":"a","count":1},"spare":{"name":"b"}})"), &error);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(holder->spare, nullptr);
  EXPECT_EQ(holder->item->name->utf8(), "a");
}

TEST_F(RecordImport, InputThatIsNotAnObject) {
  // One bad input run through a lambda that calls an entry point with the error out-parameter,
  // plus the code it must report.
  struct Case {
    const char* name;
    std::function<Ref<DataRecord>(Ref<ns::Error>*)> run;
    long long code;
  };
  // In this table nil input and text that cannot be encoded expect 5, unparsable text or data
  // expects 3, and input that parses to a JSON array expects 1.
  const Case cases[] = {
      {"nil dictionary", [](auto* e) { return DataRecord::initWithDictionary(Item::classObject(), nullptr, e); }, 5},
      {"array", [](auto* e) { return DataRecord::initWithDictionary(Item::classObject(), json("[1]"), e); }, 1},
      {"text not JSON", [](auto* e) { return DataRecord::initWithString(Item::classObject(), "{nope", e); }, 3},
      {"text is an array", [](auto* e) { return DataRecord::initWithString(Item::classObject(), "[]", e); }, 1},
      {"nil text", [](auto* e) { return DataRecord::initWithString(Item::classObject(), Ref<ns::String>(), e); }, 5},
      {"nil data", [](auto* e) { return DataRecord::initWithData(Item::classObject(), nullptr, e); }, 5},
      {"data not JSON",
       [](auto* e) { return DataRecord::initWithData(Item::classObject(), ns::Data::fromString("\xff"), e); }, 3},
      {"text not encodable as ASCII",
       [](auto* e) {
         // The text holds a non-ASCII character, so it cannot be encoded with the ASCII encoding
         // and the import fails before any parsing.
         return DataRecord::initWithString(Item::classObject(), ns::str(R"({"name":"é","count":1})"),
                                           datarecord::StringEncoding::ASCII, e);
       },
       5},
      {"nesting beyond the limit",
       [](auto* e) {
         // 100000 opening brackets followed by 100000 closing ones: parsing stops at its nesting
         // limit and reports code 3, the same code as malformed text, instead of the test
         // crashing.
         return DataRecord::initWithString(Item::classObject(), std::string(100000, '[') + std::string(100000, ']'), e);
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ns::Error> error;
    // Every case must return no record and still fill in the error.
    EXPECT_EQ(c.run(&error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "DataRecordErrorDomain");
    EXPECT_EQ(error->code(), c.code);
  }
  // Content that is plain ASCII can be encoded as ISO Latin-1, so this import succeeds.
  auto latin = DataRecord::initWithString(Item::classObject(), ns::str(R"({"name":"ab","count":1})"),
                                          datarecord::StringEncoding::ISOLatin1);
  EXPECT_NE(latin, nullptr);
  // The bytes of the JSON text go through initWithData and give the same record as the string
  // entry point.
  auto fromData = DataRecord::initWithData<Item>(ns::Data::fromString(R"({"name":"ab","count":1})"));
  ASSERT_NE(fromData, nullptr);
  EXPECT_EQ(fromData->count, 1);
}

// Each row imports one member into a Kinds record, checks the class of what was stored, and
// exports that property again: the transformer's table in both directions.
TEST_F(RecordImport, ConversionsBothWays) {
  // exported is the text expected from exporting only this one property after the import.
  struct Case {
    const char* input;
    const char* property;
    const char* storedClass;  // "" for a scalar, "nil" for nothing stored
    const char* exported;
  };
  // Notable rows: numbers and booleans become strings ("42", "1", "0"); a number string that does
  // not parse gives 0; an empty array for a dictionary exports as {}; a set drops the duplicate 2.
  // A date at 10:20:30+01:00 is 09:20:30 UTC and so exports as 16:20:30+0700. A date without a
  // zone and an unknown zone name store nothing and export {}. BOOL strings are matched regardless
  // of case, "7" is true and "" false; "42abc" gives 42; the q value, one above 2^53 and so beyond
  // exact double range, survives unchanged.
  const Case cases[] = {
      {R"({"text":"plain"})", "text", "NSString", R"({"text":"plain"})"},
      {R"({"text":42})", "text", "NSString", R"({"text":"42"})"},
      {R"({"text":true})", "text", "NSString", R"({"text":"1"})"},
      {R"({"text":false})", "text", "NSString", R"({"text":"0"})"},
      {R"({"text":1.5})", "text", "NSString", R"({"text":"1.5"})"},
      {R"({"number":"3.25"})", "number", "NSNumber", R"({"number":3.25})"},
      {R"({"number":"abc"})", "number", "NSNumber", R"({"number":0})"},
      {R"({"number":7})", "number", "NSNumber", R"({"number":7})"},
      {R"({"decimal":"12.5"})", "decimal", "NSDecimalNumber", R"({"decimal":12.5})"},
      {R"({"mtext":"abc"})", "mtext", "NSMutableString", R"({"mtext":"abc"})"},
      {R"({"mlist":[1,2]})", "mlist", "NSMutableArray", R"({"mlist":[1,2]})"},
      {R"({"mmap":{"a":1}})", "mmap", "NSMutableDictionary", R"({"mmap":{"a":1}})"},
      {R"({"map":[]})", "map", "NSDictionary", R"({"map":{}})"},
      {R"({"set":[1,2,2]})", "set", "NSSet", R"({"set":[1,2]})"},
      {R"({"mset":["a"]})", "mset", "NSMutableSet", R"({"mset":["a"]})"},
      {R"({"url":"https://example.com/a?b=1"})", "url", "NSURL", R"({"url":"https://example.com/a?b=1"})"},
      // The program's time zone is Asia/Ho_Chi_Minh (+0700), set above.
      {R"({"date":"2024-03-05T10:20:30+01:00"})", "date", "NSDate", R"({"date":"2024-03-05T16:20:30+0700"})"},
      {R"({"date":"2024-03-05T10:20:30+0100"})", "date", "NSDate", R"({"date":"2024-03-05T16:20:30+0700"})"},
      {R"({"date":"2024-03-05 10:20:30"})", "date", "nil", R"({})"},
      {R"({"date":1700000000})", "date", "NSDate", R"({"date":"2023-11-15T05:13:20+0700"})"},
      {R"({"zone":"Europe/Berlin"})", "zone", "NSTimeZone", R"({"zone":"Europe/Berlin"})"},
      {R"({"zone":"Nowhere/City"})", "zone", "nil", R"({})"},
      {R"({"flag":true})", "flag", "", R"({"flag":true})"},
      {R"({"flag":7})", "flag", "", R"({"flag":true})"},
      {R"({"flag":0.5})", "flag", "", R"({"flag":false})"},
      {R"({"flag":"YeS"})", "flag", "", R"({"flag":true})"},
      {R"({"flag":"TRUE"})", "flag", "", R"({"flag":true})"},
      {R"({"flag":"7"})", "flag", "", R"({"flag":true})"},
      {R"({"flag":"no"})", "flag", "", R"({"flag":false})"},
      {R"({"flag":""})", "flag", "", R"({"flag":false})"},
      {R"({"cflag":true})", "cflag", "", R"({"cflag":true})"},
      {R"({"cflag":"yes"})", "cflag", "", R"({"cflag":true})"},
      {R"({"i":"42abc"})", "i", "", R"({"i":42})"},
      {R"({"i":-3})", "i", "", R"({"i":-3})"},
      {R"({"q":"42"})", "q", "", R"({"q":42})"},
      {R"({"q":"x"})", "q", "", R"({"q":0})"},
      {R"({"q":9007199254740993})", "q", "", R"({"q":9007199254740993})"},
      {R"({"s":-7})", "s", "", R"({"s":-7})"},
      {R"({"d":"2.5"})", "d", "", R"({"d":2.5})"},
      {R"({"f":1.5})", "f", "", R"({"f":1.5})"},
      {R"({"u":18446744073709551615})", "u", "", R"({"u":18446744073709551615})"},
      {R"({"anything":[1,"a",null]})", "anything", "NSArray", R"({"anything":[1,"a",null]})"},
      {R"({"anything":"x"})", "anything", "NSString", R"({"anything":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Ref<ns::Error> error;
    // Every row must import successfully; only the stored value and its export differ.
    auto kinds = DataRecord::initWithDictionary<Kinds>(json(c.input), &error);
    // On failure, the error's description is printed alongside the assertion.
    ASSERT_NE(kinds, nullptr) << (error ? error->description() : "");
    // Looks the property up by name so a single loop can check any member of Kinds.
    const ns::Property* p = Kinds::classObject().findProperty(c.property);
    ASSERT_NE(p, nullptr);
    // "nil" rows check that the conversion stored nothing rather than an empty object.
    if (std::string(c.storedClass) == "nil") {
      EXPECT_EQ(p->get(*kinds), nullptr);
    } else if (*c.storedClass) {
      Id stored = p->get(*kinds);
      ASSERT_NE(stored, nullptr);
      // Compares the runtime class name, so a mutable declaration such as mtext must really hold a
      // mutable object.
      EXPECT_EQ(stored->objectClass().name(), c.storedClass);
    }
    // Exports only the one property, so other members still at their initial values cannot change
    // the text compared.
    EXPECT_EQ(sortedJSON(kinds->toDictionaryWithKeys({c.property})), c.exported);
  }
}

TEST_F(RecordImport, NestedRecordsAndCollections) {
  // items mixes an object, a nested array of one object and a bare string, to show how a
  // collection of records treats each.
  auto catalog = DataRecord::initWithString<Catalog>(
      R"({"items":[{"name":"a","count":1},[{"name":"b","count":2}],"skipped",{"name":"c","count":3}],
          "byName":{"x":{"name":"x","count":9}},"more":[{"name":"m","count":4}],
          "tags":["t1","t2"],"loose":[{"name":"raw"}]})");
  ASSERT_NE(catalog, nullptr);
  ASSERT_EQ(catalog->items->count(), 3u);  // the nested array is flattened, the string skipped
  std::string names;
  // The order "abc" shows that flattening keeps the elements in input order.
  for (const Id& v : catalog->items->items()) {
    auto item = ns::cast<Item>(v);
    ASSERT_NE(item, nullptr);
    names += item->name->utf8();
  }
  EXPECT_EQ(names, "abc");
  // A dictionary of records converts each member value into an Item under its original key.
  auto x = ns::cast<Item>(catalog->byName->objectForKey(std::string_view("x")));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->count, 9);
  // more is declared as a mutable array of Item, so the collection itself is stored as
  // NSMutableArray.
  EXPECT_EQ(catalog->more->objectClass().name(), "NSMutableArray");
  EXPECT_NE(ns::cast<Item>(catalog->more->objectAtIndex(0)), nullptr);
  EXPECT_EQ(sortedJSON(catalog->tags), R"(["t1","t2"])");
  // A plain array keeps its objects as they came.
  EXPECT_NE(ns::cast<ns::Dictionary>(catalog->loose->objectAtIndex(0)), nullptr);

  // A speech-style reply with a nested body.
  auto reply = DataRecord::initWithString<Reply>(
      R"({"body":{"content":"{\"code\":0}"},"cmd":26,"flags":16,"sessionId":7,"bodyLength":10})");
  // body is imported as a nested record; its content is a string holding escaped JSON and stays a
  // string, not parsed.
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->cmd, 26);
  EXPECT_EQ(reply->body->content->utf8(), R"({"code":0})");
}

// BadProtocol names an element class that does not exist; importing an array into that property
// raises an ns::Exception rather than returning an error.
TEST_F(RecordImport, ElementClassThatIsNotAClassRaises) {
  try {
    DataRecord::initWithString<BadProtocol>(R"({"things":[1]})");
    // Reached only if the import returned normally instead of throwing.
    FAIL() << "no exception";
  } catch (const ns::Exception& e) {
    EXPECT_EQ(e.name(), "Bad property protocol declaration");
    EXPECT_EQ(e.reason(), "<NoSuchClass> is not allowed DataRecord property protocol, and not a DataRecord class.");
  }
  // Anything but an array reaches the ordinary conversion.
  EXPECT_NE(DataRecord::initWithString<BadProtocol>("{}"), nullptr);
}

// An element class that is registered only after the record class's first use.
class LateElement : public DataRecord {
  NS_OBJECT_DECL(LateElement)
 public:
  Ref<ns::String> v;
};
// The class is built once, on the first call, through the function-local static, so LateElement is
// registered only when something calls this.
const ns::Class& LateElement::classObject() {
  static const ns::Class& c =
      datarecord::recordClass<LateElement>("LateElement").property("v", &LateElement::v).build();
  return c;
}
class LateHolder : public DataRecord {
  NS_OBJECT_DECL(LateHolder)
 public:
  Ref<ns::Array> list;
};
const ns::Class& LateHolder::classObject() {
  // The element class is named by string among the markers, so LateHolder can be built before
  // LateElement exists.
  static const ns::Class& c = datarecord::recordClass<LateHolder>("LateHolder")
                                  .property("list", &LateHolder::list, {.markers = {"LateElement", "Optional"}})
                                  .build();
  return c;
}

TEST_F(RecordImport, ElementClassRegisteredAfterFirstUse) {
  // The first use has no list, so the element class is not needed and the import succeeds before
  // LateElement is registered.
  ASSERT_NE(DataRecord::initWithString<LateHolder>("{}"), nullptr);
  // Registers LateElement only now, after LateHolder has already been used once.
  LateElement::classObject();
  auto holder = DataRecord::initWithString<LateHolder>(R"({"list":[{"v":"a"}]})");
  ASSERT_NE(holder, nullptr);
  // The name given in the markers is resolved once the class is registered, so elements become
  // LateElement rather than plain dictionaries.
  EXPECT_NE(ns::cast<LateElement>(holder->list->objectAtIndex(0)), nullptr);
  // Exporting turns the element records back into nested JSON objects.
  EXPECT_EQ(sortedJSON(holder->toDictionary()), R"({"list":[{"v":"a"}]})");
}

TEST_F(RecordImport, DeclarationErrorsAtFirstUse) {
  struct Case {
    const ns::Class& (*cls)();
    const char* reason;
  };
  // Each class declares a member of a type DataRecord does not support; the expected reason names
  // class and member.
  const Case cases[] = {
      {&UntypedObject::classObject, "Property type of UntypedObject.data is not supported by DataRecord."},
      {&UnsignedChar::classObject, "Property type of UnsignedChar.byte is not supported by DataRecord."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Declaring the class is fine; every use raises, the first and every later one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        // Even an empty object raises, since the failure comes from the declaration and not from
        // the input.
        DataRecord::initWithDictionary(c.cls(), json("{}"));
        FAIL() << "no exception";
      } catch (const ns::Exception& e) {
        EXPECT_EQ(e.name(), "DataRecordProperty type not allowed");
        EXPECT_EQ(e.reason(), c.reason);
      }
    }
    // Plain init without any input raises as well.
    EXPECT_THROW(DataRecord::init(c.cls()), ns::Exception);
  }
}

TEST_F(RecordImport, HooksAndValidation) {
  auto hooked = DataRecord::initWithString<Hooked>(
      R"({"title":"t","secret":"s","level":"L7","shout":"hi","readOnly":"r","entries":[{"name":"e","count":1}]})");
  ASSERT_NE(hooked, nullptr);
  EXPECT_EQ(hooked->secret, nullptr);    // ignored by the hook
  EXPECT_EQ(hooked->readOnly, nullptr);  // read-only
  EXPECT_EQ(hooked->level, 7);           // custom setter for a string
  // ASSERT first, so the element access below never runs on an empty array.
  ASSERT_EQ(hooked->entries->count(), 1u);
  EXPECT_NE(ns::cast<Item>(hooked->entries->objectAtIndex(0)), nullptr);  // element class from the hook

  // A number has no custom setter and goes the ordinary way.
  auto numeric = DataRecord::initWithString<Hooked>(R"({"title":"t","level":5})");
  ASSERT_NE(numeric, nullptr);
  // A JSON number for level is stored directly, with no hook involved.
  EXPECT_EQ(numeric->level, 5);

  // validate: answering NO rejects without an error; answering with an error passes it on.
  Ref<ns::Error> error;
  // level 99 makes validation answer NO without an error: the record is null and the error stays
  // null.
  EXPECT_EQ(DataRecord::initWithString<Hooked>(R"({"title":"t","level":99})", &error), nullptr);
  EXPECT_EQ(error, nullptr);
  // The same error variable is reused; it was left null above, so a non-null value here proves
  // this second import set it.
  EXPECT_EQ(DataRecord::initWithString<Hooked>(R"({"title":"t","level":"bad"})", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), 4);
  EXPECT_EQ(error->localizedDescription(), "Model does not validate. The custom validation for the input data failed.");
}

TEST_F(RecordImport, Inspection) {
  // Searches the class's property descriptors linearly by name and gives null when none matches.
  auto descriptor = [](const ns::Class& cls,
                       const std::string& name) -> Ref<const datarecord::DataRecordClassProperty> {
    for (const auto& d : DataRecord::propertiesOfClass(cls))
      if (d->name == name) return d;
    return nullptr;
  };
  struct Case {
    const ns::Class& (*cls)();
    const char* name;
    const char* description;
  };
  // Descriptions list the declared type (with the element class in angle brackets), the markers
  // such as Optional, Mutable, Index and Standard JSON type, any custom getter, and the custom
  // setters; members shown without a class type print as primitive.
  const Case cases[] = {
      {&Item::classObject, "name", "@property NSString* name (Standard JSON type, Setters = [])"},
      {&Item::classObject, "count", "@property primitive count (Setters = [])"},
      {&Catalog::classObject, "byName",
       "@property NSDictionary*<Item> byName (Optional, Standard JSON type, Setters = [])"},
      {&Catalog::classObject, "more",
       "@property NSMutableArray*<Item> more (Optional, Mutable, Standard JSON type, Setters = [])"},
      {&Catalog::classObject, "tags", "@property NSArray* tags (Optional, Standard JSON type, Setters = [])"},
      {&Kinds::classObject, "anything", "@property primitive anything (Optional, Setters = [])"},
      {&Kinds::classObject, "flag", "@property BOOL flag (Optional, Setters = [])"},
      {&Kinds::classObject, "cflag", "@property primitive cflag (Optional, Setters = [])"},
      {&Kinds::classObject, "set", "@property NSSet* set (Optional, Setters = [])"},
      {&Keyed::classObject, "ident", "@property NSNumber* ident (Index, Standard JSON type, Setters = [])"},
      {&Hooked::classObject, "entries",
       "@property NSArray*<Item> entries (Optional, Standard JSON type, Setters = [])"},
      {&Hooked::classObject, "level", "@property primitive level (Optional, Setters = [setLevelWithNSString:])"},
      {&Hooked::classObject, "shout",
       "@property NSString* shout (Optional, Standard JSON type, Getter = JSONObjectForShout, Setters = [])"},
      {&WithStruct::classObject, "point", "@property CGPoint point (Optional, Setters = [])"},
      {&ItemWithNumberName::classObject, "name", "@property NSNumber* name (Standard JSON type, Setters = [])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto d = descriptor(c.cls(), c.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->description(), c.description);
  }
  // Left out: ignored, read-only, block.
  for (const char* name : {"secret", "readOnly", "callback"})
    EXPECT_EQ(descriptor(Hooked::classObject(), name), nullptr);
  // ItemWithNumberName reports exactly three descriptors.
  EXPECT_EQ(DataRecord::propertiesOfClass(ItemWithNumberName::classObject()).size(), 3u);
  // For "anything" and "flag" the descriptor holds no class type; "anything" also has no struct
  // name.
  EXPECT_EQ(descriptor(Kinds::classObject(), "anything")->type, nullptr);
  EXPECT_FALSE(descriptor(Kinds::classObject(), "anything")->structName.has_value());
  EXPECT_EQ(descriptor(Kinds::classObject(), "flag")->type, nullptr);

  // A record made without input still reports its required and index property names.
  auto item = DataRecord::init<Item>();
  auto required = item->requiredPropertyNames();
  // Exactly two required names, "name" and "count"; optional price is not among them.
  EXPECT_EQ(required->count(), 2u);
  EXPECT_TRUE(required->containsObject(ns::str("name")));
  EXPECT_TRUE(required->containsObject(ns::str("count")));
  // Keyed marks ident with Index, which makes it the index property; Item has none, so it gives an
  // empty optional.
  EXPECT_EQ(DataRecord::init<Keyed>()->indexPropertyName(), "ident");
  EXPECT_FALSE(item->indexPropertyName().has_value());
  // The base DataRecord class itself reports no properties.
  EXPECT_TRUE(DataRecord::propertiesOfClass(DataRecord::classObject()).empty());
}

}  // namespace
}  // namespace jmtest
