// The mapping's building blocks on their own: the value transformer's table, the key mappers and
// the errors' key paths.
#include <gtest/gtest.h>

#include "test_records.h"
#include "testsupport/thread_locale.h"

namespace jmtest {
namespace {

using datarecord::DataRecordError;
using datarecord::RecordKeyMapper;
using datarecord::RecordValueTransformer;

// Fixture: SetUpTestSuite registers the test record classes once before the suite's first test,
// and t holds a reference to the transformer returned by DataRecord::valueTransformer(), which
// every test shares.
class RecordParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTestRecords(); }
  const RecordValueTransformer& t = DataRecord::valueTransformer();
};

// Renders a result as "Class:value" so one string checks both the produced class and its content:
// nil becomes "nil", strings show their UTF-8, and dates, URLs and time zones use their
// description because sortedJSON would only print "<Class>" for them.
std::string text(const Id& v) {
  if (!v) return "nil";
  if (auto s = ns::cast<ns::String>(v)) return v->objectClass().name() + ":" + s->utf8();
  if (ns::cast<ns::Date>(v) || ns::cast<ns::URL>(v) || ns::cast<ns::TimeZone>(v))
    return v->objectClass().name() + ":" + v->description();
  return v->objectClass().name() + ":" + sortedJSON(v);
}

TEST_F(RecordParts, TransformerTable) {
  struct Case {
    const char* conversion;
    Id input;
    const char* expected;
  };
  auto date = ns::Date::withTimeIntervalSince1970(1709630430);  // 2024-03-05 09:20:30 UTC
  // Rows pin the edge cases: numeric 2 maps to true and 0.4 to false; NSNull and nil both give
  // false; "kg" with no leading number gives 0; February 30 and "yesterday" give nil; an empty
  // array becomes an empty dictionary, while a non-empty one comes back unchanged as an array.
  const Case cases[] = {
      {"NSMutableStringFromNSString:", ns::str("a"), "NSMutableString:a"},
      {"NSMutableArrayFromNSArray:", json("[1]"), "NSMutableArray:[1]"},
      {"NSMutableDictionaryFromNSDictionary:", json(R"({"a":1})"), R"(NSMutableDictionary:{"a":1})"},
      {"NSSetFromNSArray:", json("[1,1,2]"), "NSSet:2"},
      {"NSMutableSetFromNSArray:", json("[1]"), "NSMutableSet:1"},
      {"JSONObjectFromNSSet:", ns::Set::create({ns::num(3)}), "NSArray:[3]"},
      {"JSONObjectFromNSMutableSet:", ns::MutableSet::create({ns::num(3)}), "NSArray:[3]"},
      {"BOOLFromNSNumber:", ns::num(2), "NSNumber:true"},
      {"BOOLFromNSNumber:", ns::numd(0.4), "NSNumber:false"},
      {"BOOLFromNSNumber:", ns::Null::null(), "NSNumber:false"},
      {"BOOLFromNSNumber:", nullptr, "NSNumber:false"},
      {"BOOLFromNSString:", ns::str("yEs"), "NSNumber:true"},
      {"BOOLFromNSString:", ns::str("True"), "NSNumber:true"},
      {"BOOLFromNSString:", ns::str("7"), "NSNumber:true"},
      {"BOOLFromNSString:", ns::str("no"), "NSNumber:false"},
      {"BOOLFromNSString:", ns::str("false"), "NSNumber:false"},
      {"BOOLFromNSString:", ns::str(""), "NSNumber:false"},
      {"JSONObjectFromBOOL:", ns::Number::withChar(1), "NSNumber:true"},
      {"JSONObjectFromBOOL:", ns::Number::withChar(0), "NSNumber:false"},
      {"NSNumberFromNSString:", ns::str("2.5kg"), "NSNumber:2.5"},
      {"NSNumberFromNSString:", ns::str("kg"), "NSNumber:0"},
      {"NSStringFromNSNumber:", ns::boolean(true), "NSString:1"},
      {"NSStringFromNSNumber:", ns::num(-12), "NSString:-12"},
      {"NSStringFromNSNumber:", ns::numd(0.25), "NSString:0.25"},
      {"NSDecimalNumberFromNSString:", ns::str("1.25"), "NSDecimalNumber:1.25"},
      {"NSStringFromNSDecimalNumber:", ns::DecimalNumber::fromString("1.25"), "NSString:1.25"},
      {"NSURLFromNSString:", ns::str("http://h/p?q"), "NSURL:http://h/p?q"},
      {"JSONObjectFromNSURL:", ns::URL::withString("http://h/p"), "NSString:http://h/p"},
      {"__NSDateFromNSString:", ns::str("2024-03-05T10:20:30+01:00"), "NSDate:2024-03-05 09:20:30 +0000"},
      {"__NSDateFromNSString:", ns::str("2024-03-05T10:20:30+0100"), "NSDate:2024-03-05 09:20:30 +0000"},
      {"__NSDateFromNSString:", ns::str("2024-02-30T10:20:30+0100"), "nil"},
      {"__NSDateFromNSString:", ns::str("yesterday"), "nil"},
      // The program's time zone is Asia/Ho_Chi_Minh (+0700), see import_test.cpp.
      {"__JSONObjectFromNSDate:", date, "NSString:2024-03-05T16:20:30+0700"},
      {"NSDateFromNSNumber:", ns::numd(1.5), "NSDate:1970-01-01 00:00:01 +0000"},
      {"NSTimeZoneFromNSString:", ns::str("Europe/Berlin"), "NSTimeZone:Europe/Berlin"},
      {"NSTimeZoneFromNSString:", ns::str("Not/AZone"), "nil"},
      {"JSONObjectFromNSTimeZone:", ns::TimeZone::withName("UTC"), "NSString:UTC"},
      {"__NSDictionaryFromNSArray:", json("[]"), "NSDictionary:{}"},
      {"__NSMutableDictionaryFromNSArray:", json("[]"), "NSMutableDictionary:{}"},
      {"__NSDictionaryFromNSArray:", json("[1]"), "NSArray:[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conversion);
    // ASSERT rather than EXPECT, so a conversion missing from the table stops the test before
    // perform is called with it.
    ASSERT_TRUE(t.respondsToConversion(c.conversion));
    Id out = t.perform(c.conversion, c.input);
    std::string got = text(out);
    // Sets are compared by class and element count only, so [1,1,2] expects "NSSet:2" once the
    // duplicate 1 collapses, whatever the element order.
    if (auto set = ns::cast<ns::Set>(out)) got = out->objectClass().name() + ":" + std::to_string(set->count());
    EXPECT_EQ(got, c.expected);
  }
  // The table shows 1.5 seconds as "00:00:01", so the fractional part is checked on the interval
  // itself.
  auto fraction = ns::cast<ns::Date>(t.perform("NSDateFromNSNumber:", ns::numd(1.5)));
  EXPECT_DOUBLE_EQ(fraction->timeIntervalSince1970(), 1.5);
  // Names outside the table.
  for (const char* name : {"NSDataFromNSString:", "JSONObjectFromNSData:", "floatFromNSString:", "NSDateFromNSString:"})
    EXPECT_FALSE(t.respondsToConversion(name)) << name;
  // The date parser is reachable only under its "__"-prefixed name, and performing an unknown name
  // throws ns::Exception instead of returning nil.
  EXPECT_THROW(t.perform("NSDataFromNSString:", ns::str("x")), ns::Exception);
  // Float conversions are static helpers outside the table, which is why "floatFromNSString:"
  // reports false above while these calls still convert.
  EXPECT_FLOAT_EQ(RecordValueTransformer::floatFromObject(ns::str("2.5")), 2.5f);
  EXPECT_FLOAT_EQ(RecordValueTransformer::NSNumberFromfloat(1.5f)->floatValue(), 1.5f);
}

TEST_F(RecordParts, TransformerNamesAndFormatters) {
  struct Resolve {
    const ns::Class& cls;
    const char* resolved;
  };
  const Resolve resolves[] = {
      {ns::MutableArray::classObject(), "NSArray"},
      {ns::URL::classObject(), "NSURL"},
      {ns::DecimalNumber::classObject(), "NSNumber"},
      {ns::MutableString::classObject(), "NSString"},
      {ns::Null::classObject(), "NSNull"},
      {ns::MutableDictionary::classObject(), "NSDictionary"},
      {ns::Date::classObject(), "NSDate"},
  };
  // Mutable or specialized classes resolve to the base class the table is keyed by, such as
  // NSDecimalNumber to NSNumber, while NSNull and NSDate resolve to themselves.
  for (const auto& r : resolves)
    EXPECT_EQ(RecordValueTransformer::classByResolvingClusterClasses(r.cls).name(), r.resolved) << r.cls.name();

  // Both c and B map to BOOL, and both l and q map to long; a code absent from the map, such as
  // "C", gives nullptr.
  EXPECT_EQ(sortedJSON(t.primitivesNames()),
            R"({"@?":"Block","B":"BOOL","I":"NSInteger","Q":"NSUInteger","c":"BOOL","d":"double","f":"float",)"
            R"("i":"int","l":"long","q":"long","s":"short"})");
  EXPECT_EQ(t.primitiveName("C"), nullptr);
  EXPECT_EQ(RecordValueTransformer::importDateFormatter().dateFormat(), "yyyy-MM-dd'T'HHmmssZZZ");
  EXPECT_EQ(RecordValueTransformer::importDateFormatter().localeIdentifier(), "en_US_POSIX");
}

TEST_F(RecordParts, SnakeCaseTable) {
  // An uppercase letter becomes an underscore plus its lowercase form, so "userID" gives
  // "user_i_d" and a leading capital gives a leading underscore. A digit run gets an underscore
  // before it but not after, so "a12b3" gives "a_12b_3"; the underscore after 2 in "item_2_count"
  // comes from the capital C.
  const std::pair<const char*, const char*> cases[] = {
      {"propertyName", "property_name"},
      {"item2Count", "item_2_count"},
      {"userID", "user_i_d"},
      {"value2", "value_2"},
      {"Name", "_name"},
      {"a12b3", "a_12b_3"},
      {"plain", "plain"},
  };
  auto mapper = RecordKeyMapper::mapperForSnakeCase();
  auto alias = RecordKeyMapper::mapperFromUnderscoreCaseToCamelCase();
  // The same under Turkish case mapping, where "I" lowers to a dotless i.
  {
    // The locale applies to this thread inside the block only; the expected keys show that
    // lowercasing stays plain ASCII, so "I" still becomes "i".
    testsupport::ThreadLocale turkish("tr_TR.ISO-8859-9");
    for (const auto& [name, key] : cases) {
      EXPECT_EQ(mapper->convertValue(name), key) << name;
      EXPECT_EQ(alias->convertValue(name, true), key) << name;
    }
    // This mapper uppercases model names into JSON keys, and the expected "IS_IT" shows Turkish
    // rules do not turn "i" into a dotted capital.
    EXPECT_EQ(RecordKeyMapper::mapperFromUpperCaseToLowerCase()->convertValue("is_it"), "IS_IT");
  }
  // Results are cached.
  EXPECT_EQ(mapper->toJSONMap()->count(), std::size(cases));
}

TEST_F(RecordParts, KeyMappers) {
  // Title case capitalizes only the first letter, and create() with no rules maps each name to
  // itself.
  EXPECT_EQ(RecordKeyMapper::mapperForTitleCase()->convertValue("name"), "Name");
  EXPECT_EQ(RecordKeyMapper::mapperFromUpperCaseToLowerCase()->convertValue("name"), "NAME");
  EXPECT_EQ(RecordKeyMapper::create()->convertValue("name"), "name");

  // A function that gives none is asked once per name.
  int calls = 0;
  // The block's nullopt answer is stored too, so the second lookup of "x" comes from the cache,
  // leaving calls at 1; the stored value is NSNull.
  auto counting = RecordKeyMapper::initWithModelToJSONBlock([&calls](const std::string&) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  });
  EXPECT_EQ(counting->convertValue("x"), std::nullopt);
  EXPECT_EQ(counting->convertValue("x"), std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(ns::isNull(counting->toJSONMap()->objectForKey(std::string_view("x"))));

  // The first block, JSON to model, is nullptr; convertValue uses the second block, so "a" gives
  // "k_a", and JSONToModelKeyBlock stays empty.
  auto both = RecordKeyMapper::initWithJSONToModelBlock(
      nullptr, [](const std::string& n) -> std::optional<std::string> { return "k_" + n; });
  EXPECT_EQ(both->convertValue("a"), "k_a");
  EXPECT_FALSE(both->JSONToModelKeyBlock());

  // Dictionary mappers: one direction and the other; unknown names map to themselves.
  auto toJSON =
      RecordKeyMapper::initWithModelToJSONDictionary(ns::Dictionary::create({{"userId", ns::str("user.id")}}));
  EXPECT_EQ(toJSON->convertValue("userId"), "user.id");
  EXPECT_EQ(toJSON->convertValue("other"), "other");
  // Unlike the block mappers, dictionary mappers keep no model-to-JSON cache.
  EXPECT_EQ(toJSON->toJSONMap(), nullptr);
  // This dictionary runs from JSON key to model name, so converting "userId" looks it up in
  // reverse and yields "user_id".
  auto fromJSON = RecordKeyMapper::initWithDictionary(ns::Dictionary::create({{"user_id", ns::str("userId")}}));
  EXPECT_EQ(fromJSON->convertValue("userId"), "user_id");
  EXPECT_EQ(fromJSON->convertValue("name"), "name");

  // Exceptions win over the base mapper.
  auto snake = RecordKeyMapper::mapperForSnakeCase();
  // Names in the exception dictionary use it, so "firstName" gives "given"; other names fall
  // through to snake case.
  auto withExceptions = RecordKeyMapper::baseMapper(snake, ns::Dictionary::create({{"firstName", ns::str("given")}}));
  EXPECT_EQ(withExceptions->convertValue("firstName"), "given");
  EXPECT_EQ(withExceptions->convertValue("lastName"), "last_name");
  // mapper takes its exceptions keyed by JSON name, so the swapped dictionary gives the same
  // result.
  auto swapped = RecordKeyMapper::mapper(snake, ns::Dictionary::create({{"given", ns::str("firstName")}}));
  EXPECT_EQ(swapped->convertValue("firstName"), "given");

  auto swap = RecordKeyMapper::swapKeysAndValuesInDictionary(*ns::Dictionary::create({{"a", ns::str("b")}}));
  EXPECT_EQ(sortedJSON(swap), R"({"b":"a"})");
}

TEST_F(RecordParts, ErrorsAndKeyPaths) {
  struct Prepend {
    const char* previous;  // nullptr: no path yet
    const char* component;
    const char* expected;
  };
  // A dot joins the new component to the existing path, except before a path that starts with "[":
  // "items" before "[2].name" gives "items[2].name".
  const Prepend prepends[] = {
      {nullptr, "a", "a"},
      {"b", "a", "a.b"},
      {"[2].name", "items", "items[2].name"},
      {"name", "[2]", "[2].name"},
  };
  for (const auto& p : prepends) {
    // Each row starts from a fresh error, so paths from earlier rows cannot carry over.
    Ref<DataRecordError> e = DataRecordError::errorBadJSON();
    if (p.previous) e = e->errorByPrependingKeyPathComponent(p.previous);
    auto out = e->errorByPrependingKeyPathComponent(p.component);
    EXPECT_EQ(out->keyPath(), p.expected);
    EXPECT_EQ(out->code(), 3);  // the code travels unchanged
    EXPECT_EQ(out->localizedDescription(), "Malformed JSON. Check the DataRecord data input.");
  }

  struct Constructor {
    Ref<DataRecordError> error;
    long long code;
    const char* description;
  };
  // The invalid-data variants share code 1; the others use 2 to 5.
  const Constructor constructors[] = {
      {DataRecordError::errorInvalidDataWithMessage("m"), 1, "Invalid JSON data: m"},
      {DataRecordError::errorInvalidDataWithMissingKeys({"a", "b"}), 1,
       "Invalid JSON data. Required JSON keys are missing from the input. Check the error user information."},
      {DataRecordError::errorInvalidDataWithTypeMismatch("t"), 1,
       "Invalid JSON data. The JSON type mismatches the expected type. Check the error user information."},
      {DataRecordError::errorBadResponse(), 2, "Bad network response. Probably the JSON URL is unreachable."},
      {DataRecordError::errorBadJSON(), 3, "Malformed JSON. Check the DataRecord data input."},
      {DataRecordError::errorModelIsInvalid(), 4,
       "Model does not validate. The custom validation for the input data failed."},
      {DataRecordError::errorInputIsNil(), 5, "Initializing model with nil input object."},
  };
  for (const auto& c : constructors) {
    EXPECT_EQ(c.error->domain(), "DataRecordErrorDomain");
    EXPECT_EQ(c.error->code(), c.code);
    EXPECT_EQ(c.error->localizedDescription(), c.description);
    EXPECT_EQ(c.error->objectClass().name(), "DataRecordError");
  }
  // Missing keys are stored as an array, printed through sortedJSON, while the type-mismatch entry
  // is a string returned as it is.
  EXPECT_EQ(userInfoText(constructors[1].error, datarecord::kDataRecordMissingKeys), R"(["a","b"])");
  EXPECT_EQ(userInfoText(constructors[2].error, datarecord::kDataRecordTypeMismatch), "t");

  // The networking fields are not carried over.
  auto withResponse = DataRecordError::errorBadResponse();
  withResponse->setResponseData(ns::Data::fromString("body"));
  EXPECT_EQ(withResponse->errorByPrependingKeyPathComponent("x")->responseData(), nullptr);

  // The domain travels too, also for an error of another domain carried as a DataRecordError.
  auto carried = std::make_shared<DataRecordError>("NSURLErrorDomain", -1004, nullptr);
  auto prepended = carried->errorByPrependingKeyPathComponent("x");
  EXPECT_EQ(prepended->domain(), "NSURLErrorDomain");
  EXPECT_EQ(prepended->code(), -1004);
  EXPECT_EQ(prepended->keyPath(), "x");
}

}  // namespace
}  // namespace jmtest
