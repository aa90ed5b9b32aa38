// Export: empty properties left out, BOOL as true/false, nested records and collections, missing
// conversions, key mapping in both directions.
#include <gtest/gtest.h>

#include "test_records.h"

namespace jmtest {
namespace {

using datarecord::RecordKeyMapper;

class RecordExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTestRecords(); }
};

Ref<Item> makeItem(const char* name, long long count) {
  auto item = DataRecord::init<Item>();
  item->name = name ? ns::str(name) : nullptr;
  item->count = count;
  return item;
}

TEST_F(RecordExport, RecordsBuiltPropertyByProperty) {
  auto reply = DataRecord::init<Reply>();
  reply->cmd = 27;
  reply->flags = 16;
  EXPECT_EQ(sortedJSON(json(reply->toJSONString()->utf8())), R"({"bodyLength":0,"cmd":27,"flags":16,"sessionId":0})");

  reply->body = DataRecord::init<Body>();
  EXPECT_EQ(sortedJSON(reply->toDictionary()), R"({"body":{},"bodyLength":0,"cmd":27,"flags":16,"sessionId":0})");
  reply->body->content = ns::str("x");
  // A name list limits the top level only: the nested record comes whole.
  EXPECT_EQ(sortedJSON(reply->toDictionaryWithKeys({"body", "unknown"})), R"({"body":{"content":"x"}})");
  EXPECT_EQ(sortedJSON(json(reply->toJSONStringWithKeys({"cmd"})->utf8())), R"({"cmd":27})");
  EXPECT_EQ(reply->toJSONDataWithKeys({"cmd"})->view(), R"({"cmd":27})");

  // The text is compact.
  std::string text = reply->toJSONString()->utf8();
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // A record of object properties, all unset, is an empty object.
  EXPECT_EQ(DataRecord::init<Body>()->toJSONString()->utf8(), "{}");
  // The null object is written as null; nothing is left out.
  auto kinds = DataRecord::init<Kinds>();
  kinds->anything = ns::Null::null();
  kinds->flag = ns::YES;
  kinds->cflag = false;
  EXPECT_EQ(sortedJSON(kinds->toDictionaryWithKeys({"anything", "flag", "cflag", "text", "number"})),
            R"({"anything":null,"cflag":false,"flag":true})");
  // The dictionary is immutable.
  EXPECT_FALSE(reply->toDictionary()->isKindOfClass(ns::MutableDictionary::classObject()));
}

TEST_F(RecordExport, CollectionsOfRecords) {
  auto catalog = DataRecord::init<Catalog>();
  catalog->items = ns::Array::create({makeItem("a", 1), makeItem("b", 2)});
  auto byName = ns::MutableDictionary::create();
  byName->setObject(makeItem("x", 3), std::string_view("x"));
  catalog->byName = byName;
  EXPECT_EQ(sortedJSON(json(catalog->toJSONString()->utf8())),
            R"({"byName":{"x":{"count":3,"name":"x"}},"items":[{"count":1,"name":"a"},{"count":2,"name":"b"}]})");

  // A record in a plain array is no JSON kind: the text cannot be made, the dictionary can.
  catalog->loose = ns::Array::create({makeItem("r", 1)});
  EXPECT_EQ(catalog->toJSONString(), nullptr);
  EXPECT_EQ(catalog->toJSONData(), nullptr);
  EXPECT_NE(catalog->toDictionary(), nullptr);

  // A record held by an untyped property exports as its dictionary.
  auto kinds = DataRecord::init<Kinds>();
  kinds->anything = makeItem("n", 5);
  EXPECT_EQ(sortedJSON(json(kinds->toJSONStringWithKeys({"anything"})->utf8())),
            R"({"anything":{"count":5,"name":"n"}})");
}

TEST_F(RecordExport, MissingConversionRaisesFromDictionaryOnly) {
  struct Case {
    std::function<Ref<DataRecord>()> make;
    const char* reason;
  };
  const Case cases[] = {
      {[] {
         auto r = DataRecord::init<WithData>();
         r->blob = ns::Data::fromString("ab");
         return r;
       },
       "[RecordValueTransformer __JSONObjectFromNSData:] not found"},
      {[] {
         auto r = DataRecord::init<WithStruct>();
         r->x = 1;
         return r;
       },
       "[RecordValueTransformer __JSONObjectFromCGPoint:] not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto record = c.make();
    try {
      record->toDictionary();
      FAIL() << "no exception";
    } catch (const ns::Exception& e) {
      EXPECT_EQ(e.name(), "Value transformer not found");
      EXPECT_EQ(e.reason(), c.reason);
    }
    EXPECT_EQ(record->toJSONString(), nullptr);
    EXPECT_EQ(record->toJSONData(), nullptr);
  }
  // Empty, such a property is simply left out.
  EXPECT_EQ(DataRecord::init<WithData>()->toJSONString()->utf8(), "{}");
}

TEST_F(RecordExport, CustomGetterAndLeftOutProperties) {
  auto hooked = DataRecord::initWithString<Hooked>(R"({"title":"t","shout":"hey","secret":"s"})");
  ASSERT_NE(hooked, nullptr);
  hooked->secret = ns::str("s");
  hooked->readOnly = ns::str("r");
  EXPECT_EQ(sortedJSON(hooked->toDictionary()), R"({"level":0,"shout":"HEY","title":"t"})");
}

TEST_F(RecordExport, ClassKeyMapperBothWays) {
  auto snake = DataRecord::initWithString<Snake>(R"({"first_name":"Ann","item_2_count":3,"address":{"city":"Hue"}})");
  ASSERT_NE(snake, nullptr);
  EXPECT_EQ(snake->firstName->utf8(), "Ann");
  EXPECT_EQ(snake->item2Count, 3);
  EXPECT_EQ(snake->city->utf8(), "Hue");
  EXPECT_EQ(sortedJSON(snake->toDictionary()), R"({"address":{"city":"Hue"},"first_name":"Ann","item_2_count":3})");
  EXPECT_NE(snake->classKeyMapper(), nullptr);

  // The required-key check looks at the mapped keys.
  Ref<ns::Error> error;
  EXPECT_EQ(DataRecord::initWithString<Snake>(R"({"firstName":"Ann","item_2_count":3})", &error), nullptr);
  EXPECT_EQ(userInfoText(error, datarecord::kDataRecordMissingKeys), R"(["firstName"])");

  // An empty optional property on a dotted path still makes the objects on the path.
  snake->city = nullptr;
  EXPECT_EQ(sortedJSON(snake->toDictionary()), R"({"address":{},"first_name":"Ann","item_2_count":3})");
}

// A record made without init: its class's first use still asks the keyMapper hook.
class Direct : public DataRecord {
  NS_OBJECT_DECL(Direct)
 public:
  Ref<ns::String> firstName;
};
const ns::Class& Direct::classObject() {
  static const ns::Class& c = datarecord::recordClass<Direct>("Direct")
                                  .property("firstName", &Direct::firstName)
                                  .classMethod("keyMapper",
                                               [](const ns::Class&, std::span<const Id>) -> Id {
                                                 return RecordKeyMapper::mapperForSnakeCase();
                                               })
                                  .build();
  return c;
}

TEST_F(RecordExport, KeyMapperOfARecordMadeWithoutInit) {
  auto direct = std::make_shared<Direct>();
  direct->firstName = ns::str("Ann");
  EXPECT_EQ(sortedJSON(direct->toDictionary()), R"({"first_name":"Ann"})");
}

TEST_F(RecordExport, GlobalKeyMapper) {
  DataRecord::setGlobalKeyMapper(RecordKeyMapper::mapperForTitleCase());
  auto item = DataRecord::initWithString<Item>(R"({"Name":"a","Count":2})");
  std::string exported = item ? sortedJSON(item->toDictionary()) : "";
  // The class mapper goes first; where it leaves a name unchanged the global one applies.
  auto snake = DataRecord::initWithString<Snake>(R"({"first_name":"Ann","item_2_count":3,"address":{"city":"Hue"}})");
  DataRecord::setGlobalKeyMapper(nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name->utf8(), "a");
  EXPECT_EQ(exported, R"({"Count":2,"Name":"a"})");
  EXPECT_NE(snake, nullptr);
  EXPECT_EQ(DataRecord::globalKeyMapper(), nullptr);
}

}  // namespace
}  // namespace jmtest
