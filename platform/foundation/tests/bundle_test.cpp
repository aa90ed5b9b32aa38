/*
 * Checks the reading of strings tables and the lookups of a bundle built in a temporary folder.
 * The table test passes parseStringsTable text in several forms. It compares the map returned and
 * the line number written through the out-parameter, which is 0 when the whole text was read. The
 * bundle test first writes an Info.plist, a Japanese .lproj table and a resource file. It then
 * asks the main bundle, and a bundle opened at the .lproj path, for the identifier, info keys,
 * resource paths and localized strings.
 */
#include "foundation/bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/file_manager.h"
#include "testsupport/temp_folder.h"

using namespace ns;

namespace {
// Creates every missing parent folder first, because the test paths reach into Resources/ja.lproj.
// The text is then written in binary mode so no bytes are translated.
void write(const std::string& path, const std::string& text) {
  FileManager::defaultManager().createDirectoryAtPath(stringByDeletingLastPathComponent(path), true);
  std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

TEST(StringsTableTest, ParsesThePlatformFormat) {
  struct Row {
    const char* what;
    std::string text;
    std::map<std::string, std::string, std::less<>> expected;
    // The line on which the parser stopped at a fault, or 0 when it read to the end. The pairs
    // read before that line are still returned, as in the missing-semicolon and unterminated rows.
    int errorLine;
  };
  const Row rows[] = {
      {"plain pair", R"("networknolinkString" = "No network";)", {{"networknolinkString", "No network"}}, 0},
      {"comments and spacing",
       "/* header\n comment */\n// line comment\n\"a\"=\"1\" ;\n  \"b\"   =   \"2\";\n",
       {{"a", "1"}, {"b", "2"}},
       0},
      {"escapes", R"("k" = "say \"hi\"\n\ttab \\ done";)", {{"k", "say \"hi\"\n\ttab \\ done"}}, 0},
      {"unicode escapes", R"("k" = "\U7F51\U7EDC \UD83D\UDE00";)", {{"k", "网络 😀"}}, 0},
      {"utf-8 text", "\"k\" = \"网络未连接\";", {{"k", "网络未连接"}}, 0},
      {"bare key", "key_1 = \"v\";", {{"key_1", "v"}}, 0},
      {"key alone", "\"same\";", {{"same", "same"}}, 0},
      {"missing semicolon keeps what came before", "\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", {{"a", "1"}}, 3},
      {"unterminated string", "\"a\" = \"1\";\n\"b\" = \"2;", {{"a", "1"}}, 2},
      {"unterminated comment", "\"a\" = \"1\"; /* no end", {{"a", "1"}}, 1},
      {"byte-order mark", "\xEF\xBB\xBF\"k\" = \"v\";", {{"k", "v"}}, 0},
      {"property-list table",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>",
       {{"k", "v"}},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Starts at -1, so a parser that never writes the line fails the comparison with row.errorLine
    // even for rows expecting 0.
    int line = -1;
    EXPECT_EQ(parseStringsTable(row.text, &line), row.expected);
    EXPECT_EQ(line, row.errorLine);
  }
  // UTF-16 little-endian with its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte followed by a zero byte, which is its little-endian
  // UTF-16 form. After the FF FE mark this must read to the same pair as the plain UTF-8 row.
  for (char c : std::string("\"k\" = \"v\";")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_EQ(parseStringsTable(utf16), (std::map<std::string, std::string, std::less<>>{{"k", "v"}}));
}

TEST(BundleTest, LanguageBundlesLookUpTheirTablesAndShowTheKeyWhenMissing) {
  testsupport::TempFolder dir;
  write(dir.file("Resources/Info.plist"),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>com.example.App</string><key>CFBundleShortVersionString</key><string>1.0.9</string>"
        "</dict></plist>");
  write(dir.file("Resources/ja.lproj/InfoPlist.strings"), "\"hello\" = \"こんにちは\";");
  write(dir.file("Resources/bar_icon.png"), "png");
  Bundle main(dir.file("Resources"));
  EXPECT_EQ(main.bundleIdentifier(), "com.example.App");
  EXPECT_EQ(cast<String>(main.objectForInfoDictionaryKey("CFBundleShortVersionString"))->utf8(), "1.0.9");
  EXPECT_EQ(main.pathForResource("bar_icon", "png"), dir.file("Resources/bar_icon.png"));
  // A resource that does not exist gives an empty result rather than a path.
  EXPECT_FALSE(main.pathForResource("missing", "png"));
  ASSERT_TRUE(main.pathForResource("ja", "lproj"));

  auto ja = Bundle::bundleWithPath(*main.pathForResource("ja", "lproj"));
  ASSERT_TRUE(ja);
  EXPECT_EQ(ja->localizedStringForKey("hello", "", "InfoPlist"), "こんにちは");
  // A key missing from the table comes back as itself when the default is empty, and as the
  // default otherwise.
  EXPECT_EQ(ja->localizedStringForKey("absent_key", "", "InfoPlist"), "absent_key");
  EXPECT_EQ(ja->localizedStringForKey("absent_key", "fallback", "InfoPlist"), "fallback");
  // A table name with no file behaves like a missing key and returns the key.
  EXPECT_EQ(ja->localizedStringForKey("hello", "", "OtherTable"), "hello");
  // bundleWithPath gives nothing for a folder that does not exist.
  EXPECT_FALSE(Bundle::bundleWithPath(dir.file("Resources/xx.lproj")));
}
