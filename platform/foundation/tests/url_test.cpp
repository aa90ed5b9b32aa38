#include <gtest/gtest.h>

#include "foundation/values.h"

namespace ns {
namespace {

// RFC 3986 section 5.4: normal and abnormal examples against one base.
TEST(URLTest, ResolvesReferencesAsInSection5_4) {
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  auto base = URL::withString("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  for (auto [ref, expected] : cases) {
    auto url = URL::withString(ref, base);
    ASSERT_TRUE(url) << ref;
    EXPECT_EQ(url->absoluteString(), expected) << ref;
    EXPECT_EQ(url->relativeString(), ref);
  }
  // A relative URL as a base resolves through its own base.
  auto dir = URL::withString("x/y/", base);
  EXPECT_EQ(URL::withString("../z?k=v", dir)->absoluteString(), "http://a/b/c/x/z?k=v");
}

TEST(URLTest, Components) {
  auto u = URL::withString("https://us%40er:p%3Aw@[2001:db8::1]:8443/a%20b/c/?q=1&r=%2F#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->user(), "us@er");
  EXPECT_EQ(u->password(), "p:w");
  EXPECT_EQ(u->host(), "2001:db8::1");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a b/c");
  EXPECT_EQ(u->percentEncodedPath(), "/a%20b/c/");
  EXPECT_EQ(u->query(), "q=1&r=%2F");
  EXPECT_EQ(u->fragment(), "frag");

  auto plain = URL::withString("http://Example.com");
  EXPECT_EQ(plain->host(), "Example.com");
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->path(), "");
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(URL::withString("http://h/")->path(), "/");
  EXPECT_TRUE(URL::withString("http://[v1.fe]/"));
  EXPECT_EQ(URL::withString("mailto:a@b.c")->path(), "a@b.c");
  EXPECT_EQ(URL::withString("mailto:a@b.c")->host(), std::nullopt);
}

TEST(URLTest, ComponentsOfAResolvedReferenceAreThoseOfItsAbsoluteText) {
  auto base = URL::withString("https://us%40er:pw@Host.example:8443/a/b?q#f");
  auto relativeBase = URL::withString("c/d/", base);
  for (const auto& [ref, against] : std::vector<std::pair<const char*, Ref<URL>>>{{"x?y=1#z", base},
                                                                                  {"../%7Ex/", relativeBase},
                                                                                  {"//[::1]:80/p", base},
                                                                                  {"//h%41st", base},
                                                                                  {"?only", base},
                                                                                  {"", base},
                                                                                  {"http://other/", base}}) {
    auto resolved = URL::withString(ref, against);
    ASSERT_TRUE(resolved) << ref;
    auto plain = URL::withString(resolved->absoluteString());
    ASSERT_TRUE(plain) << ref;
    EXPECT_EQ(resolved->scheme(), plain->scheme()) << ref;
    EXPECT_EQ(resolved->user(), plain->user()) << ref;
    EXPECT_EQ(resolved->password(), plain->password()) << ref;
    EXPECT_EQ(resolved->host(), plain->host()) << ref;
    EXPECT_EQ(resolved->port(), plain->port()) << ref;
    EXPECT_EQ(resolved->percentEncodedPath(), plain->percentEncodedPath()) << ref;
    EXPECT_EQ(resolved->path(), plain->path()) << ref;
    EXPECT_EQ(resolved->query(), plain->query()) << ref;
    EXPECT_EQ(resolved->fragment(), plain->fragment()) << ref;
  }
  auto r = URL::withString("../%7Ex/", relativeBase);
  EXPECT_EQ(r->host(), "Host.example");
  EXPECT_EQ(r->port(), 8443);
  EXPECT_EQ(r->user(), "us@er");
  EXPECT_EQ(r->path(), "/a/c/~x");
  EXPECT_EQ(URL::withString("//h%41st", base)->host(), "hAst");
}

TEST(URLTest, InvalidTextGivesNoURL) {
  for (const char* bad :
       {"http://exa mple.com/", "http://h/a b", "http://[::g]/", "http://[::1", "http://h:99999/", "http://h:8x/",
        "http://h/%zz", "http://h/%4", "a:b<c", "1a:b", "http://h/\xC3\xA9", "http://a@b@c/", "http://h/{x}"}) {
    EXPECT_FALSE(URL::withString(bad)) << bad;
  }
}

TEST(URLTest, FileURLsAndEquality) {
  auto f = URL::fileURLWithPath("/tmp/some dir/f#1.txt");
  EXPECT_EQ(f->absoluteString(), "file:///tmp/some%20dir/f%231.txt");
  EXPECT_TRUE(f->isFileURL());
  EXPECT_EQ(f->path(), "/tmp/some dir/f#1.txt");
  EXPECT_EQ(URL::fileURLWithPath("/")->absoluteString(), "file:///");
  EXPECT_FALSE(URL::withString("http://h/")->isFileURL());
  EXPECT_TRUE(URL::withString("http://h/x")->isEqual(*URL::withString("http://h/x")));
  EXPECT_FALSE(URL::withString("x", URL::withString("http://h/"))->isEqual(*URL::withString("http://h/x")));
}

}  // namespace
}  // namespace ns
