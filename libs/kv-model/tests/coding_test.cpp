#include <gtest/gtest.h>

#include "kvmodel/QXCoding.h"

namespace {

using namespace qx;

class Note : public ns::Object {
  NS_OBJECT_DECL(Note)
 public:
  ns::Ref<ns::String> title, secret, empty;
  long long stars = 0;
  ns::Ref<ns::Array> tags;
  ns::Ref<ns::URL> link;
};
const ns::Class& Note::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Note>("KVCodingNote", &ns::Object::classObject())
                                    .property("title", &Note::title)
                                    .property("secret", &Note::secret)
                                    .property("empty", &Note::empty)
                                    .property("stars", &Note::stars)
                                    .property("tags", &Note::tags)
                                    .property("link", &Note::link)
                                    .classMethod("qx_ignoredCodingPropertyNames", [](const ns::Class&, auto) -> ns::Id {
                                      return ns::Array::create({ns::str("secret")});
                                    })
                                    .build();
  return cls;
}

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
  EXPECT_FALSE(unarchiver->containsValueForKey("secret"));
  EXPECT_FALSE(unarchiver->containsValueForKey("empty"));
  Note back;
  back.secret = ns::str("mine");
  back.empty = ns::str("kept");
  qx_decode(back, *unarchiver);
  EXPECT_EQ(unarchiver->error(), nullptr);
  EXPECT_TRUE(ns::isEqual(back.title, note.title));
  EXPECT_EQ(back.stars, 5);
  EXPECT_TRUE(ns::isEqual(back.tags, note.tags));
  EXPECT_TRUE(ns::isEqual(back.link, note.link));
  EXPECT_EQ(back.secret->utf8(), "mine");
  EXPECT_EQ(back.empty->utf8(), "kept");
}

TEST(QXCodingTest, ReadsTheUnderscoredKeyWhenTheNameIsMissing) {
  auto archiver = ns::KeyedArchiver::create();
  archiver->encodeObject(ns::str("old"), "_title");
  auto unarchiver = ns::KeyedUnarchiver::create(*archiver->encodedData());
  Note note;
  qx_decode(note, *unarchiver);
  ASSERT_TRUE(note.title);
  EXPECT_EQ(note.title->utf8(), "old");
}

TEST(QXStringTest, CaseConversionsTable) {
  const struct {
    std::string in, underline, camel, lower, upper;
  } cases[] = {
      {"userName", "user_name", "userName", "userName", "UserName"},
      {"Name", "_name", "Name", "name", "Name"},
      {"ID", "_i_d", "ID", "iD", "ID"},
      {"user_name", "user_name", "userName", "user_name", "User_name"},
      {"a__b", "a__b", "aB", "a__b", "A__b"},
      {"_id", "_id", "Id", "_id", "_id"},
      {"name_", "name_", "name", "name_", "Name_"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(qx_underlineFromCamel(c.in), c.underline);
    EXPECT_EQ(qx_camelFromUnderline(c.in), c.camel);
    EXPECT_EQ(qx_firstCharLower(c.in), c.lower);
    EXPECT_EQ(qx_firstCharUpper(c.in), c.upper);
  }
}

TEST(QXStringTest, PureIntegers) {
  const std::pair<const char*, bool> cases[] = {{" 12 ", true}, {"-7", true}, {"+3", true}, {"\n5\n", true},
                                                {"12a", false}, {"1.5", false}, {"", false},  {" ", false},
                                                {"-", false},   {"1 2", false}};
  for (const auto& [text, pure] : cases) EXPECT_EQ(qx_isPureInt(text), pure) << '"' << text << '"';
}

}  // namespace
