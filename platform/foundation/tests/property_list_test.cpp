// Reading property lists from hostile data and files: nesting deep enough to exhaust the stack,
// cycles and shared objects in the binary form, paths that do not name a regular file.
#include "foundation/property_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/user_defaults.h"
#include "testsupport/temp_folder.h"

using namespace ns;

namespace {

// An XML property list of `depth` nested arrays around one string.
std::string deepXml(std::size_t depth) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  out.reserve(out.size() + depth * 15);
  for (std::size_t i = 0; i < depth; ++i) out += "<array>";
  out += "<string>x</string>";
  for (std::size_t i = 0; i < depth; ++i) out += "</array>";
  return out + "</plist>\n";
}

// A binary property list, written by hand: `children[i]` lists the objects that array `i` holds
// (4-byte references and offsets); an object with no children is an empty array.
std::string binaryArrays(const std::vector<std::vector<std::uint32_t>>& children) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  auto be = [&out](std::uint64_t v, int size) {
    for (int k = size - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  for (const auto& refs : children) {
    offsets.push_back(out.size());
    if (refs.size() < 15) {
      out += static_cast<char>(0xA0 | refs.size());
    } else {
      out += static_cast<char>(0xAF);
      out += static_cast<char>(0x12);
      be(refs.size(), 4);
    }
    for (std::uint32_t r : refs) be(r, 4);
  }
  const std::uint64_t tableAt = out.size();
  for (std::uint64_t o : offsets) be(o, 4);
  out += std::string(6, '\0');
  out += static_cast<char>(4);  // offset size
  out += static_cast<char>(4);  // reference size
  be(children.size(), 8);
  be(0, 8);  // top object
  be(tableAt, 8);
  return out;
}

// Array i holds array i + 1, `depth` arrays in all.
std::string deepBinary(std::size_t depth) {
  std::vector<std::vector<std::uint32_t>> children(depth);
  for (std::size_t i = 0; i + 1 < depth; ++i) children[i] = {static_cast<std::uint32_t>(i + 1)};
  return binaryArrays(children);
}

Id parse(const std::string& text, Ref<Error>* error = nullptr) {
  auto data = Data::fromString(text);
  return PropertyListSerialization::propertyListWithData(*data, nullptr, error);
}

// Nesting depth of arrays, counting the outermost.
std::size_t arrayDepth(Id value) {
  std::size_t depth = 0;
  while (auto a = cast<Array>(value)) {
    ++depth;
    value = a->count() ? a->objectAtIndex(0) : nullptr;
  }
  return depth;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

TEST(PropertyListReadTest, NestingIsReadUpToTheLimitAndRefusedBeyondIt) {
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t depth;  // 0: refused
  } rows[] = {
      {"xml at the limit", deepXml(500), 500},
      {"xml 200,000 deep", deepXml(200000), 0},
      {"binary at the limit", deepBinary(500), 500},
      {"binary 100,000 deep", deepBinary(100000), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Ref<Error> error;
    Id value = parse(row.bytes, &error);
    if (row.depth == 0) {
      EXPECT_FALSE(value);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), kPropertyListReadCorruptError);
    } else {
      EXPECT_EQ(arrayDepth(value), row.depth);
    }
  }
}

// Markup inside comments, CDATA sections and strings is text, not nesting.
TEST(PropertyListReadTest, XmlMarkupInCommentsAndCdataIsNotCounted) {
  std::string opens;
  for (int i = 0; i < 2000; ++i) opens += "<array>";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " + opens +
                          " -->\n<plist version=\"1.0\"><array><string><![CDATA[" + opens +
                          "]]></string><string>&lt;array&gt;</string><dict/></array></plist>\n";
  auto value = cast<Array>(parse(xml));
  ASSERT_TRUE(value);
  ASSERT_EQ(value->count(), 3u);
  EXPECT_EQ(cast<String>(value->objectAtIndex(0))->utf8(), opens);
  EXPECT_EQ(cast<String>(value->objectAtIndex(1))->utf8(), "<array>");
}

TEST(PropertyListReadTest, BinaryCyclesAndExplodingSharingAreRefused) {
  // Shared objects are fine: the same empty array under two parents, one empty array held
  // 20,000 times by the top one.
  auto shared = cast<Array>(parse(binaryArrays({{1, 2}, {2}, {}})));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->count(), 2u);
  auto manyLeaves = cast<Array>(parse(binaryArrays({std::vector<std::uint32_t>(20000, 1), {}})));
  ASSERT_TRUE(manyLeaves);
  EXPECT_EQ(manyLeaves->count(), 20000u);

  // Each of `levels` levels holds the next one twice: 2^levels arrays once expanded.
  auto doubling = [](std::uint32_t levels) {
    std::vector<std::vector<std::uint32_t>> children(levels + 1);
    for (std::uint32_t i = 0; i < levels; ++i) children[i] = {i + 1, i + 1};
    return binaryArrays(children);
  };
  const std::string cases[] = {
      binaryArrays({{0}}),            // holds itself
      binaryArrays({{1}, {2}, {0}}),  // a loop through three
      binaryArrays({{1}, {5}}),       // a reference past the table
      doubling(64),
      doubling(21),  // 4 million arrays from 320 bytes
      doubling(8),   // 511 arrays from 149 bytes
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(parse(bytes));
  }
  std::string truncated = deepBinary(3);
  truncated[truncated.size() - 1] = '\x7f';  // offset table beyond the end
  EXPECT_FALSE(parse(truncated));
}

// Only regular files are read: a device or a FIFO behind the path is refused at once, without
// reading forever or waiting for a writer. A link to a regular file still reads.
TEST(PropertyListReadTest, FilesThatAreNotRegularOrTooLargeAreRefused) {
  testsupport::TempFolder dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.plist").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("fifo.plist").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.plist").c_str(), 0700), 0);
  {
    // 17 MiB of a valid list: whitespace after the end.
    std::ofstream out(dir.file("large.plist"), std::ios::binary);
    out << deepXml(1);
    out << std::string(17u << 20, ' ');
  }
  for (const char* name : {"zero.plist", "fifo.plist", "fifo", "folder.plist", "large.plist", "missing.plist"}) {
    SCOPED_TRACE(name);
    Ref<Error> error;
    EXPECT_FALSE(PropertyListSerialization::propertyListWithContentsOfFile(dir.file(name), &error));
    EXPECT_TRUE(error);
  }

  writeFile(dir.file("real.plist"), deepXml(2));
  ASSERT_EQ(::symlink(dir.file("real.plist").c_str(), dir.file("link.plist").c_str()), 0);
  EXPECT_EQ(arrayDepth(PropertyListSerialization::propertyListWithContentsOfFile(dir.file("link.plist"))), 2u);
}

// A settings file that cannot be read leaves the settings empty, and they work and are saved; one
// that is a link (to a FIFO or a device here) is neither read nor replaced, and the settings work
// for the run.
TEST(PropertyListReadTest, UnreadableSettingsStartEmptyAndStayUsable) {
  testsupport::TempFolder dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Row {
    const char* name;
    void (*make)(const std::string& path, const std::string& fifo);
    bool link;
  } rows[] = {
      {"deep xml", [](const std::string& p, const std::string&) { writeFile(p, deepXml(200000)); }, false},
      {"deep binary", [](const std::string& p, const std::string&) { writeFile(p, deepBinary(100000)); }, false},
      {"link to a fifo",
       [](const std::string& p, const std::string& f) { ASSERT_EQ(::symlink(f.c_str(), p.c_str()), 0); }, true},
      {"link to /dev/zero",
       [](const std::string& p, const std::string&) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.file("settings" + std::to_string(n++) + ".plist");
    row.make(path, dir.file("fifo"));
    UserDefaults defaults("test.hostile", path);
    EXPECT_EQ(defaults.dictionaryRepresentation()->count(), 0u);
    defaults.setString("kept", "Key");
    ASSERT_TRUE(defaults.stringForKey("Key"));
    EXPECT_EQ(defaults.stringForKey("Key")->utf8(), "kept");
    UserDefaults again("test.hostile", path);
    if (row.link) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_FALSE(again.stringForKey("Key"));
    } else {
      ASSERT_TRUE(again.stringForKey("Key"));
      EXPECT_EQ(again.stringForKey("Key")->utf8(), "kept");
    }
  }
}

TEST(PropertyListReadTest, TextThatIsNotUtf8IsRefused) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
  EXPECT_TRUE(parse(head + "<dict><key>k</key><string>caf\xC3\xA9</string></dict></plist>"));
  for (const std::string& body :
       {std::string("<string>a\xF8z</string>"), std::string("<dict><key>\xF8</key><string>v</string></dict>")}) {
    Ref<Error> error;
    EXPECT_FALSE(parse(head + body + "</plist>", &error)) << body;
    EXPECT_TRUE(error);
  }
}

TEST(PropertyListWriteTest, DatesRoundTripAndThoseBeyondTheFormatAreRefused) {
  constexpr double k2001 = 978307200;  // 2001-01-01 in Unix time
  for (double since2001 : {-1.25, -2.0, 0.5, -2147483648.0, 2147483647.0, 1234567.875, -86400.5}) {
    auto date = Date::withTimeIntervalSince1970(k2001 + since2001);
    auto array = Array::create({date});
    for (auto format : {PropertyListFormat::binary, PropertyListFormat::xml}) {
      auto data = PropertyListSerialization::dataWithPropertyList(array, format);
      ASSERT_TRUE(data) << since2001;
      auto back = cast<Array>(PropertyListSerialization::propertyListWithData(*data, nullptr));
      ASSERT_TRUE(back && back->count() == 1);
      const double tolerance = format == PropertyListFormat::xml ? 1.0 : 1e-6;  // XML keeps whole seconds
      EXPECT_NEAR(cast<Date>(back->objectAtIndex(0))->timeIntervalSince1970(), k2001 + since2001, tolerance);
    }
  }
  // Whole seconds are 32 bits in the file format: a date past that cannot be written.
  EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(
      Array::create({Date::withTimeIntervalSince1970(k2001 - 2147483648.25)}), PropertyListFormat::binary));
  Ref<Error> error;
  EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(
      Array::create({Date::withTimeIntervalSince1970(k2001 + 4e9)}), PropertyListFormat::binary, &error));
  EXPECT_TRUE(error);
}

TEST(PropertyListReadTest, InputsTheFuzzerFoundAreReadOrRefusedAndWhatIsReadWritesBack) {
  // Each once stopped the process, read text it could not write back, or wrote what it could
  // not read (dictionary keys with a NUL, text that is not UTF-8, a date beyond 32-bit seconds).
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NORVO_PLIST_REGRESSIONS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Ref<Error> error;
    Id value = parse(bytes, &error);
    if (!value) {
      EXPECT_TRUE(error) << entry.path();
    } else {
      EXPECT_TRUE(PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::binary)) << entry.path();
    }
    ++files;
  }
  EXPECT_GE(files, 4u);
}
