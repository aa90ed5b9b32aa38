/*
 * Checks how model objects are archived and read back, and how the string helpers behave. Each
 * model class is registered once through ns::ClassBuilder, with its properties and optional class
 * methods such as qx_ignoredCodingPropertyNames. qx_encode and qx_decode walk those registered
 * properties against a keyed archiver or unarchiver. Point and size fields travel as struct
 * values, both through the dictionary form and through the archive. The string tests run the case
 * helpers and qx_isPureInt over fixed tables under several per-thread locales. A later group calls
 * the qx:: names and reads models from property list files in a temporary directory.
 */
#include <gtest/gtest.h>

#include "foundation/struct_values.h"
#include "kvmodel/QXCoding.h"
#include "kvmodel/QXKeyValue.h"
#include "testsupport/thread_locale.h"

namespace {

using namespace qx;

// Model whose registered properties cover strings, an integer, an array and a URL; its class
// method keeps "secret" out of archives.
class Note : public ns::Object {
  NS_OBJECT_DECL(Note)
 public:
  // empty is never set on the archived note, so decoding shows that a property with no archived
  // value keeps what the target already holds.
  ns::Ref<ns::String> title, secret, empty;
  long long stars = 0;
  ns::Ref<ns::Array> tags;
  ns::Ref<ns::URL> link;
};
// The class description is built once into a function-local static, so every call returns the same
// Class reference.
const ns::Class& Note::classObject() {
  // The ignored-coding list is supplied as a class method looked up by name, not as a property,
  // and it keeps "secret" out of the archive.
  static const ns::Class& cls =
      ns::ClassBuilder<Note>("KVCodingNote", &ns::Object::classObject())
          .property("title", &Note::title)
          .property("secret", &Note::secret)
          .property("empty", &Note::empty)
          .property("stars", &Note::stars)
          .property("tags", &Note::tags)
          .property("link", &Note::link)
          .classMethod("qx_ignoredCodingPropertyNames",
                       [](const ns::Class&, auto) -> ns::Id { return ns::Array::create({ns::str("secret")}); })
          .build();
  return cls;
}

// Encodes a fully set note, then decodes it into an object whose secret and empty already hold
// values; both survive because the archive has no key for either.
TEST(QXCodingTest, ArchivesPropertiesAndReadsThemBack) {
  Note note;
  note.title = ns::str("t");
  note.secret = ns::str("s");
  note.stars = 5;
  note.tags = ns::Array::create({ns::str("a"), ns::num(1)});
  note.link = ns::URL::withString("https://example.com/x");
  auto archiver = ns::KeyedArchiver::create();
  qx_encode(note, *archiver);
  auto data = archiver->encodedData();
  ASSERT_TRUE(data);

  auto unarchiver = ns::KeyedUnarchiver::create(*data);
  ASSERT_TRUE(unarchiver);
  // The ignored name and the unset property both leave no key in the archive.
  EXPECT_FALSE(unarchiver->containsValueForKey("secret"));
  EXPECT_FALSE(unarchiver->containsValueForKey("empty"));
  Note back;
  back.secret = ns::str("mine");
  back.empty = ns::str("kept");
  // Decoding reports problems through the unarchiver's error rather than through a return value,
  // which is why that error is checked for null.
  qx_decode(back, *unarchiver);
  EXPECT_EQ(unarchiver->error(), nullptr);
  EXPECT_TRUE(ns::isEqual(back.title, note.title));
  EXPECT_EQ(back.stars, 5);
  EXPECT_TRUE(ns::isEqual(back.tags, note.tags));
  EXPECT_TRUE(ns::isEqual(back.link, note.link));
  EXPECT_EQ(back.secret->utf8(), "mine");
  EXPECT_EQ(back.empty->utf8(), "kept");
}

// A value archived under "_title" still fills title: when the plain property name has no key, the
// underscored form is read.
TEST(QXCodingTest, ReadsTheUnderscoredKeyWhenTheNameIsMissing) {
  auto archiver = ns::KeyedArchiver::create();
  archiver->encodeObject(ns::str("old"), "_title");
  auto unarchiver = ns::KeyedUnarchiver::create(*archiver->encodedData());
  Note note;
  qx_decode(note, *unarchiver);
  ASSERT_TRUE(note.title);
  EXPECT_EQ(note.title->utf8(), "old");
}

// Model whose only fields are plain structures, registered through ns::structProperty instead of
// property.
class Sprite : public ns::Object {
  NS_OBJECT_DECL(Sprite)
 public:
  ns::Point origin;
  ns::Size size;
};
const ns::Class& Sprite::classObject() {
  // The builder is filled inside an immediately called lambda because structProperty takes the
  // builder as an argument instead of chaining.
  static const ns::Class& cls = []() -> const ns::Class& {
    ns::ClassBuilder<Sprite> b("KVCodingSprite", &ns::Object::classObject());
    ns::structProperty(b, "origin", &Sprite::origin);
    ns::structProperty(b, "size", &Sprite::size);
    return b.build();
  }();
  return cls;
}

// Both routes are checked. qx_keyValues stores origin as a StructValue holding the point {1,2},
// qx_objectWithKeyValues rebuilds size {3,4} from that dictionary, and the archive path restores
// both fields.
TEST(QXCodingTest, StructuresGoAsValuesBothWays) {
  auto sprite = std::make_shared<Sprite>();
  sprite->origin = {1, 2};
  sprite->size = {3, 4};
  auto dict = ns::cast<ns::Dictionary>(qx_keyValues(sprite));
  ASSERT_TRUE(dict);
  EXPECT_TRUE(ns::isEqual(dict->objectForKey("origin"), ns::StructValue::valueWithPoint({1, 2})));
  auto again = ns::cast<Sprite>(qx_objectWithKeyValues(Sprite::classObject(), dict));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size, (ns::Size{3, 4}));

  auto archiver = ns::KeyedArchiver::create();
  qx_encode(*sprite, *archiver);
  auto unarchiver = ns::KeyedUnarchiver::create(*archiver->encodedData());
  Sprite back;
  qx_decode(back, *unarchiver);
  EXPECT_EQ(unarchiver->error(), nullptr);
  EXPECT_EQ(back.origin, (ns::Point{1, 2}));
  EXPECT_EQ(back.size, (ns::Size{3, 4}));
}

using testsupport::ThreadLocale;

// Each row gives the input, then its underline, camel, first-lower and first-upper forms. "ID"
// gives "_i_d" because every uppercase letter gets an underscore and is lowered, including the
// first. "a__b" camel-cases to "aB" because the empty piece between the underscores adds nothing.
// "_id" keeps its case under first-upper, since its first character is not a letter.
TEST(QXStringTest, CaseConversionsTable) {
  const struct {
    std::string in, underline, camel, lower, upper;
  } cases[] = {
      {"userName", "user_name", "userName", "userName", "UserName"},
      {"Name", "_name", "Name", "name", "Name"},
      {"ID", "_i_d", "ID", "iD", "ID"},
      {"userID", "user_i_d", "userID", "userID", "UserID"},
      {"is_it", "is_it", "isIt", "is_it", "Is_it"},
      {"\xC3\x84rger", "\xC3\x84rger", "\xC3\x84rger", "\xC3\x84rger", "\xC3\x84rger"},
      {"user_name", "user_name", "userName", "user_name", "User_name"},
      {"a__b", "a__b", "aB", "a__b", "A__b"},
      {"_id", "_id", "Id", "_id", "_id"},
      {"name_", "name_", "name", "name_", "Name_"},
      {"", "", "", "", ""},
  };
  // Only ASCII letters change case, the same under every locale.
  for (const char* locale : {"C", "tr_TR.UTF-8", "tr_TR.ISO-8859-9", "de_DE.ISO-8859-1"}) {
    ThreadLocale scoped(locale);
    for (const auto& c : cases) {
      // Each row runs once per locale, so the trace tags any failure with both the locale and the
      // input.
      SCOPED_TRACE(std::string(locale) + ": " + c.in);
      EXPECT_EQ(qx_underlineFromCamel(c.in), c.underline);
      EXPECT_EQ(qx_camelFromUnderline(c.in), c.camel);
      EXPECT_EQ(qx_firstCharLower(c.in), c.lower);
      EXPECT_EQ(qx_firstCharUpper(c.in), c.upper);
    }
  }
}

// An optional sign and digits, with surrounding whitespace, count as pure: " 12 " and "\n5\n"
// pass. An inner space, a lone sign, a decimal point, and empty or blank text all fail.
TEST(QXStringTest, PureIntegers) {
  const std::pair<const char*, bool> cases[] = {{" 12 ", true}, {"-7", true},   {"+3", true}, {"\n5\n", true},
                                                {"12a", false}, {"1.5", false}, {"", false},  {" ", false},
                                                {"-", false},   {"1 2", false}};
  for (const auto& [text, pure] : cases) EXPECT_EQ(qx_isPureInt(text), pure) << '"' << text << '"';
}

}  // namespace

#include <filesystem>
#include <unistd.h>

#include "foundation/property_list.h"
#include "kvmodel/QXDeprecated.h"

namespace {

// The qx:: names forward to the qx_ functions, and their extra out-parameter receives the class
// error after each call.
TEST(QXDeprecatedTest, OlderNamesForwardAndReportTheClassError) {
  const ns::Class& cls = Note::classObject();
  ns::Ref<ns::Error> error = ns::Error::create("stale", 1);
  auto note = qx::objectWithKeyValues(cls, ns::str(R"({"title":"t","stars":"4"})"), &error);
  // error was preloaded with a stale value, so success must overwrite the out-parameter with null
  // rather than leave it alone.
  EXPECT_EQ(error, nullptr);  // stored also when empty
  ASSERT_TRUE(note);
  // stars arrives as the string "4" and is coerced to the integer 4.
  EXPECT_EQ(ns::cast<Note>(note)->stars, 4);
  // A JSON array is not a dictionary, so conversion returns null and the error carries the
  // dictionary domain.
  EXPECT_EQ(qx::objectWithKeyValues(cls, ns::str("[]"), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "keyValues参数不是一个字典");
  auto dict = qx::keyValuesWithKeys(note, ns::Array::create({ns::str("title")}), &error);
  EXPECT_EQ(qx::JSONString(dict)->utf8(), R"({"title":"t"})");
  EXPECT_EQ(qx::underlineFromCamel("userName"), "user_name");
  EXPECT_TRUE(qx::isPureInt("-7"));
}

TEST(QXDeprecatedTest, ObjectsFromPropertyListFiles) {
  // The directory name includes the process id, so concurrent runs do not share files.
  const std::string dir = std::filesystem::temp_directory_path() / ("kv-model-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string one = dir + "/one.plist", many = dir + "/many.plist";
  // One dictionary is written as an XML plist and one array as a binary plist; the reader handles
  // both formats.
  ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(
      ns::Dictionary::create({{"title", ns::str("from file")}}), one, ns::PropertyListFormat::xml));
  ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(
      ns::Array::create({ns::Dictionary::create({{"stars", ns::num(2)}})}), many, ns::PropertyListFormat::binary));
  const ns::Class& cls = Note::classObject();
  auto note = ns::cast<Note>(qx::objectWithFile(cls, one));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title->utf8(), "from file");
  auto list = qx::objectArrayWithFile(cls, many);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(ns::cast<Note>(list->objectAtIndex(0))->stars, 2);
  // A file holding the other kind of collection fails like the key-value form.
  ns::Ref<ns::Error> error;
  // Reading the array file as a single object fails with the same domain as passing an array as
  // key-values. A missing file in the array form reports the array domain, just like a value that
  // is not an array.
  EXPECT_EQ(qx::objectWithFile(cls, many, &error), nullptr);
  EXPECT_EQ(error->domain(), "keyValues参数不是一个字典");
  EXPECT_EQ(qx::objectArrayWithFile(cls, dir + "/missing.plist", &error), nullptr);
  EXPECT_EQ(error->domain(), "keyValuesArray参数不是一个数组");
  std::filesystem::remove_all(dir);
}

}  // namespace
