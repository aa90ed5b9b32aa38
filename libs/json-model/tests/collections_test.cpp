// Arrays and dictionaries of records, merging, copying, equality, ordering, description, and
// the first use of a class from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "foundation/archiver.h"
#include "test_records.h"

namespace jmtest {
namespace {

using datarecord::DataRecordError;

class RecordCollections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerTestRecords(); }
};

TEST_F(RecordCollections, ArraysOfRecords) {
  const ns::Class& item = Item::classObject();
  Ref<ns::Error> error;
  auto records =
      DataRecord::arrayOfModelsFromString(item, R"([{"name":"a","count":1},7,{"name":"b","count":2}])", &error);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->count(), 2u);
  EXPECT_EQ(error, nullptr);

  // A top level that is not an array gives nothing and no error.
  EXPECT_EQ(DataRecord::arrayOfModelsFromString(item, R"({"name":"a","count":1})", &error), nullptr);
  EXPECT_EQ(error, nullptr);
  // A parse failure keeps the parser's own error.
  EXPECT_EQ(DataRecord::arrayOfModelsFromString(item, "[{", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(ns::cast<DataRecordError>(error), nullptr);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");

  // The position counts the records made so far.
  error = nullptr;
  EXPECT_EQ(DataRecord::arrayOfModelsFromDictionaries(item, json(R"([{"name":"a","count":1},{"name":"b"}])"), &error),
            nullptr);
  EXPECT_EQ(errorKeyPath(error), "[1]");
  EXPECT_EQ(DataRecord::arrayOfModelsFromDictionaries(item, nullptr), nullptr);
  EXPECT_EQ(DataRecord::arrayOfModelsFromDictionaries(item, ns::Null::null()), nullptr);

  auto fromData = DataRecord::arrayOfModelsFromData(item, ns::Data::fromString(R"([{"name":"a","count":1}])"));
  ASSERT_NE(fromData, nullptr);
  EXPECT_EQ(fromData->count(), 1u);

  auto dicts = DataRecord::arrayOfDictionariesFromModels(records);
  EXPECT_EQ(sortedJSON(dicts), R"([{"count":1,"name":"a"},{"count":2,"name":"b"}])");
  EXPECT_EQ(sortedJSON(DataRecord::arrayOfDictionariesFromModels(records, {"name"})), R"([{"name":"a"},{"name":"b"}])");
  EXPECT_EQ(DataRecord::arrayOfDictionariesFromModels(nullptr), nullptr);
  EXPECT_EQ(DataRecord::arrayOfDictionariesFromModels(ns::Null::null()), nullptr);
  EXPECT_EQ(DataRecord::arrayOfDictionariesFromModels(ns::Array::create({ns::str("not a record")})), nullptr);
}

TEST_F(RecordCollections, DictionariesOfRecords) {
  const ns::Class& item = Item::classObject();
  Ref<ns::Error> error;
  auto records = DataRecord::dictionaryOfModelsFromString(
      item, R"({"one":{"name":"a","count":1},"many":[{"name":"b","count":2},{"name":"c","count":3}]})", &error);
  ASSERT_NE(records, nullptr);
  EXPECT_NE(ns::cast<Item>(records->objectForKey(std::string_view("one"))), nullptr);
  auto many = ns::cast<ns::Array>(records->objectForKey(std::string_view("many")));
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->count(), 2u);

  EXPECT_EQ(DataRecord::dictionaryOfModelsFromDictionary(item, json(R"({"one":"text"})"), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), 1);
  EXPECT_EQ(userInfoText(error, datarecord::kDataRecordTypeMismatch), "Only dictionaries and arrays are supported");
  EXPECT_EQ(errorKeyPath(error), "");  // no path is prepended here

  EXPECT_EQ(DataRecord::dictionaryOfModelsFromString(item, "[]", &error), nullptr);
  auto fromData = DataRecord::dictionaryOfModelsFromData(item, ns::Data::fromString(R"({"k":{"name":"a","count":1}})"));
  ASSERT_NE(fromData, nullptr);

  EXPECT_EQ(sortedJSON(DataRecord::dictionaryOfDictionariesFromModels(fromData)), R"({"k":{"count":1,"name":"a"}})");
  EXPECT_EQ(DataRecord::dictionaryOfDictionariesFromModels(nullptr), nullptr);
  EXPECT_TRUE(DataRecord::supportsSecureCoding());
}

TEST_F(RecordCollections, Merge) {
  auto item = DataRecord::initWithString<Item>(R"({"name":"a","count":1})");
  ASSERT_NE(item, nullptr);

  // No required-key check: only present keys change.
  Ref<ns::Error> error;
  EXPECT_TRUE(item->mergeFromDictionary(json(R"({"count":5,"price":null})"), false, &error));
  EXPECT_EQ(item->name->utf8(), "a");
  EXPECT_EQ(item->count, 5);

  // A failure ends the merge with NO and keeps what was set before it.
  EXPECT_FALSE(item->mergeFromDictionary(json(R"({"name":"b","count":[1]})"), false, &error));
  EXPECT_EQ(item->name->utf8(), "b");
  EXPECT_EQ(errorKeyPath(error), "count");

  // A nested record that fails leaves its property untouched.
  auto holder = DataRecord::initWithString<Holder>(R"({"item":{"name":"a","count":1}})");
  ASSERT_NE(holder, nullptr);
  auto before = holder->item;
  EXPECT_TRUE(holder->mergeFromDictionary(json(R"({"item":{"name":"z"}})"), false));
  EXPECT_EQ(holder->item, before);

  // The class key mapper only with the flag.
  auto snake = DataRecord::init<Snake>();
  EXPECT_TRUE(snake->mergeFromDictionary(json(R"({"first_name":"x","firstName":"y"})"), true));
  EXPECT_EQ(snake->firstName->utf8(), "x");
  EXPECT_TRUE(snake->mergeFromDictionary(json(R"({"first_name":"x","firstName":"y"})"), false));
  EXPECT_EQ(snake->firstName->utf8(), "y");
}

TEST_F(RecordCollections, ArchivingAndCopy) {
  auto reply =
      DataRecord::initWithString<Reply>(R"({"body":{"content":"c"},"cmd":26,"flags":16,"sessionId":1,"bodyLength":2})");
  ASSERT_NE(reply, nullptr);
  auto copy = ns::cast<Reply>(reply->copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), reply.get());
  EXPECT_NE(copy->body.get(), reply->body.get());
  EXPECT_EQ(copy->toJSONString()->utf8(), reply->toJSONString()->utf8());

  // The archive holds the JSON text; decoding needs the record class in the allow-list.
  Ref<ns::Error> error;
  auto archive = ns::archivedDataWithRootObject(reply, &error);
  ASSERT_NE(archive, nullptr) << (error ? error->description() : "");
  auto decoded = ns::cast<Reply>(ns::unarchivedObjectOfClasses({&Reply::classObject()}, *archive, &error));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->toJSONString()->utf8(), reply->toJSONString()->utf8());
  EXPECT_EQ(ns::unarchivedObjectOfClasses({&Item::classObject()}, *archive, &error), nullptr);
  EXPECT_NE(error, nullptr);

  // A record whose text cannot be made archives as nothing and decodes to nothing.
  auto catalog = DataRecord::init<Catalog>();
  catalog->loose = ns::Array::create({DataRecord::init<Item>()});
  EXPECT_EQ(catalog->copy(), nullptr);
}

TEST_F(RecordCollections, EqualityHashAndOrder) {
  auto item = DataRecord::initWithString<Item>(R"({"name":"a","count":1})");
  auto same = DataRecord::initWithString<Item>(R"({"name":"a","count":1})");
  EXPECT_TRUE(item->isEqual(*item));
  EXPECT_FALSE(item->isEqual(*same));  // no index property: identity
  EXPECT_EQ(item->compare(*same), 0);

  auto k1 = DataRecord::initWithString<Keyed>(R"({"ident":1,"label":"x"})");
  auto k1b = DataRecord::initWithString<Keyed>(R"({"ident":1,"label":"y"})");
  auto k2 = DataRecord::initWithString<Keyed>(R"({"ident":2})");
  auto sub = DataRecord::initWithString<KeyedSub>(R"({"ident":1})");
  ASSERT_TRUE(k1 && k1b && k2 && sub);
  EXPECT_TRUE(k1->isEqual(*k1b));
  EXPECT_EQ(k1->hash(), k1b->hash());
  EXPECT_FALSE(k1->isEqual(*k2));
  EXPECT_FALSE(k1->isEqual(*sub));  // a subclass is never equal
  EXPECT_FALSE(sub->isEqual(*k1));
  EXPECT_EQ(k1->compare(*k2), -1);
  EXPECT_EQ(k2->compare(*k1), 1);
  EXPECT_EQ(k1->compare(*k1b), 0);
  EXPECT_FALSE(k1->isEqual(*ns::str("1")));

  std::vector<Ref<Keyed>> sorted = {k2, k1};
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
  EXPECT_EQ(sorted.front(), k1);

  // Records with an index work as keys of the platform's collections.
  auto set = ns::Set::create({k1, k1b, k2});
  EXPECT_EQ(set->count(), 2u);

  // An empty index makes a record equal to itself only, in line with its identity hash.
  auto empty1 = DataRecord::init<Keyed>();
  auto empty2 = DataRecord::init<Keyed>();
  EXPECT_TRUE(empty1->isEqual(*empty1));
  EXPECT_FALSE(empty1->isEqual(*empty2));
  EXPECT_FALSE(empty1->isEqual(*k1));
  EXPECT_FALSE(k1->isEqual(*empty1));
  EXPECT_EQ(ns::Set::create({empty1, empty2, empty1})->count(), 2u);
}

TEST_F(RecordCollections, Description) {
  auto item = DataRecord::initWithDictionary<Item>(json(R"({"name":")" + std::string(70, 'n') + R"(","count":1})"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->description(),
            "<Item> \n   [name]: " + std::string(59, 'n') + "...\n   [count]: 1\n   [price]: <nil>\n</Item>");

  auto holder = DataRecord::initWithString<Holder>(R"({"item":{"name":"a","count":2}})");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->description(),
            "<Holder> \n   [item]: <Item> \n      [name]: a\n      [count]: 2\n      [price]: <nil>\n   </Item>\n"
            "   [spare]: <nil>\n</Holder>");

  // 60 characters stay whole; a collection is never cut.
  item->name = ns::str(std::string(60, 'x'));
  EXPECT_NE(item->description().find(std::string(60, 'x') + "\n"), std::string::npos);
}

// Many threads reach the first use of a class together; each gets the same, complete descriptors.
class RaceRecord : public DataRecord {
  NS_OBJECT_DECL(RaceRecord)
 public:
  Ref<ns::String> a, b;
  long long n = 0;
  Ref<ns::Array> items;
};
const ns::Class& RaceRecord::classObject() {
  static const ns::Class& c = datarecord::recordClass<RaceRecord>("RaceRecord")
                                  .property("a", &RaceRecord::a)
                                  .property("b", &RaceRecord::b, {.markers = {"Optional"}})
                                  .property("n", &RaceRecord::n)
                                  .property("items", &RaceRecord::items, {.markers = {"Item", "Optional"}})
                                  .classMethod("keyMapper",
                                               [](const ns::Class&, std::span<const Id>) -> Id {
                                                 return datarecord::RecordKeyMapper::mapperForTitleCase();
                                               })
                                  .build();
  return c;
}

TEST_F(RecordCollections, FirstUseFromManyThreads) {
  const ns::Class& cls = RaceRecord::classObject();
  const std::string input = R"({"A":"x","N":3,"Items":[{"name":"i","count":1}]})";
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  auto shared = datarecord::RecordKeyMapper::mapperForSnakeCase();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      auto record = DataRecord::initWithString(cls, input);
      if (record) outputs[t] = sortedJSON(record->toDictionary());
      // One key mapper's cache used from every thread.
      for (int i = 0; i < 50; ++i) shared->convertValue("name" + std::to_string(i % 7));
    });
  }
  // The global mapper changes while records are made.
  for (int i = 0; i < 20; ++i) DataRecord::setGlobalKeyMapper(i % 2 ? nullptr : datarecord::RecordKeyMapper::create());
  DataRecord::setGlobalKeyMapper(nullptr);
  for (auto& th : threads) th.join();
  for (const auto& out : outputs) EXPECT_EQ(out, R"({"A":"x","Items":[{"count":1,"name":"i"}],"N":3})");
  EXPECT_EQ(DataRecord::propertiesOfClass(cls).size(), 4u);
}

}  // namespace
}  // namespace jmtest
