#include "foundation/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"
#include "testsupport/temp_folder.h"

using namespace ns;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t fileMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

}  // namespace

// How each kind of stored value answers each typed getter.
TEST(UserDefaultsTest, TypedGettersConvertThePlatformWay) {
  testsupport::TempFolder dir;
  UserDefaults d("test.domain", dir.file("d.plist"));
  struct Row {
    const char* name;
    Id value;
    bool asBool;
    long long asInteger;
    double asDouble;
    const char* asString;  // nullptr: no string
  };
  const Row rows[] = {
      {"string NO", str("NO"), false, 0, 0, "NO"},
      {"string YES", str("YES"), true, 0, 0, "YES"},
      {"string yes", str("yes"), true, 0, 0, "yes"},
      {"string true", str("true"), true, 0, 0, "true"},
      {"string 1", str("1"), true, 1, 1, "1"},
      {"string 0", str("0"), false, 0, 0, "0"},
      {"string leading number", str("  42abc"), true, 42, 42, "  42abc"},
      {"string -7.5", str("-7.5"), true, -7, -7.5, "-7.5"},
      {"string empty", str(""), false, 0, 0, ""},
      {"bool YES", Number::withBool(true), true, 1, 1, "1"},
      {"bool NO", Number::withBool(false), false, 0, 0, "0"},
      {"integer 64", Number::withLongLong(64), true, 64, 64, "64"},
      {"double 2.5", Number::withDouble(2.5), true, 2, 2.5, "2.5"},
      {"data", Data::fromString("x"), false, 0, 0, nullptr},
      {"array", Array::create({str("a")}), false, 0, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    d.setObject(row.value, "k");
    EXPECT_EQ(d.boolForKey("k"), row.asBool);
    EXPECT_EQ(d.integerForKey("k"), row.asInteger);
    EXPECT_DOUBLE_EQ(d.doubleForKey("k"), row.asDouble);
    auto s = d.stringForKey("k");
    if (row.asString) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->utf8(), row.asString);
    } else {
      EXPECT_FALSE(s);
    }
  }
  d.removeObjectForKey("k");
  EXPECT_FALSE(d.objectForKey("k"));
  EXPECT_FALSE(d.boolForKey("k"));
  EXPECT_EQ(d.integerForKey("k"), 0);
  EXPECT_FALSE(d.stringForKey("k"));

  d.setObject(Array::create({str("a")}), "a");
  d.setObject(Dictionary::create({{"x", num(1)}}), "m");
  d.setObject(Data::fromString("bytes"), "b");
  EXPECT_TRUE(d.arrayForKey("a"));
  EXPECT_FALSE(d.dictionaryForKey("a"));
  EXPECT_TRUE(d.dictionaryForKey("m"));
  EXPECT_FALSE(d.arrayForKey("m"));
  EXPECT_TRUE(d.dataForKey("b"));
  EXPECT_FALSE(d.dataForKey("a"));
}

TEST(UserDefaultsTest, ValuesSurviveARestartWithTheirKinds) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("config/app.plist");
  {
    UserDefaults d("app", path);
    d.setBool(true, "flag");
    d.setInteger(-12, "count");
    d.setDouble(0.25, "ratio");
    d.setString("第一次已经初始化", "marker");
    d.setObject(Data::create({0, 1, 255}), "blob");
    auto list = MutableArray::create({str("one")});
    d.setObject(list, "list");
    list->addObject(str("added after storing"));  // the store kept its own copy
    d.setObject(Dictionary::create({{"nested", Array::create({num(1), Number::withBool(false)})}}), "dict");
    d.setObject(Date::withTimeIntervalSince1970(1700000000), "when");  // XML dates keep whole seconds
  }
  UserDefaults d("app", path);
  auto flag = cast<Number>(d.objectForKey("flag"));
  ASSERT_TRUE(flag);
  EXPECT_TRUE(flag->isBool());
  auto count = cast<Number>(d.objectForKey("count"));
  ASSERT_TRUE(count);
  EXPECT_FALSE(count->isBool());
  EXPECT_EQ(count->longLongValue(), -12);
  EXPECT_DOUBLE_EQ(d.doubleForKey("ratio"), 0.25);
  EXPECT_EQ(d.stringForKey("marker")->utf8(), "第一次已经初始化");
  EXPECT_EQ(d.dataForKey("blob")->bytes(), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(d.arrayForKey("list")->count(), 1u);
  auto nested = cast<Array>(d.dictionaryForKey("dict")->objectForKey("nested"));
  ASSERT_TRUE(nested);
  EXPECT_TRUE(cast<Number>(nested->objectAtIndex(1))->isBool());
  EXPECT_EQ(cast<Date>(d.objectForKey("when"))->timeIntervalSince1970(), 1700000000);

  // One XML property-list file, private to the user, in a private folder; no temporary left.
  EXPECT_NE(readFile(path).find("<plist"), std::string::npos);
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_EQ(fileMode(dir.file("config")), 0700u);
  EXPECT_EQ(FileManager::defaultManager().contentsOfDirectoryAtPath(dir.file("config")),
            std::vector<std::string>{"app.plist"});
}

TEST(UserDefaultsTest, RegistrationDomainIsTheFallbackAndIsNeverStored) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("app.plist");
  auto write = [&](const std::string& p, const std::string& text) { std::ofstream(p) << text; };
  write(dir.file("Defaults.plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>BaseURL</key><string>http://127.0.0.1:1/</string><key>flag</key><true/></dict></plist>");
  UserDefaults d("app", path);
  ASSERT_TRUE(d.registerDefaultsFromFile(dir.file("Defaults.plist")));
  EXPECT_FALSE(d.registerDefaultsFromFile(dir.file("missing.plist")));
  EXPECT_EQ(d.stringForKey("BaseURL")->utf8(), "http://127.0.0.1:1/");
  EXPECT_TRUE(d.boolForKey("flag"));

  d.setBool(false, "flag");
  EXPECT_FALSE(d.boolForKey("flag"));
  EXPECT_EQ(d.persistentDomainForName("app")->count(), 1u);
  d.removeObjectForKey("flag");
  EXPECT_TRUE(d.boolForKey("flag"));  // the registered value shows again

  d.setString("x", "other");
  auto stored = cast<Dictionary>(PropertyListSerialization::propertyListWithContentsOfFile(path));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->count(), 1u);
  EXPECT_TRUE(stored->objectForKey("other"));
  EXPECT_EQ(d.dictionaryRepresentation()->count(), 3u);
}

TEST(UserDefaultsTest, CommandLinePairsWinForThisRunAndAreNeverStored) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("app.plist");
  UserDefaults d("app", path);
  d.registerDefaults(*Dictionary::create({{"BaseURL", str("http://registered")}}));
  d.setString("http://stored", "BaseURL");
  const auto rest =
      d.setArgumentDomainFromArguments({"-BaseURL", "http://127.0.0.1:9", "file.wav", "--flag", "-9", "-Other"});
  EXPECT_EQ(rest, (std::vector<std::string>{"file.wav", "--flag", "-9", "-Other"}));
  EXPECT_EQ(d.stringForKey("BaseURL")->utf8(), "http://127.0.0.1:9");
  EXPECT_EQ(d.dictionaryRepresentation()->objectForKey("BaseURL")->description(), "http://127.0.0.1:9");

  // Emptying the stored settings leaves the run's own; nothing of them reaches the file.
  d.removePersistentDomainForName("app");
  EXPECT_EQ(d.stringForKey("BaseURL")->utf8(), "http://127.0.0.1:9");
  d.setString("x", "other");
  EXPECT_FALSE(UserDefaults("app", path).objectForKey("BaseURL"));
  d.setArgumentDomainFromArguments({});
  EXPECT_EQ(d.stringForKey("BaseURL")->utf8(), "http://registered");
}

TEST(UserDefaultsTest, RemovingThePersistentDomainEmptiesItAndDeletesTheFile) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("app.plist");
  UserDefaults d("app", path);
  d.setString("v", "k");
  d.removePersistentDomainForName("some.other.domain");
  EXPECT_TRUE(d.objectForKey("k"));
  d.removePersistentDomainForName("app");
  EXPECT_FALSE(d.objectForKey("k"));
  EXPECT_FALSE(FileManager::defaultManager().fileExistsAtPath(path));
  EXPECT_EQ(UserDefaults("app", path).dictionaryRepresentation()->count(), 0u);
  d.setString("after", "k2");
  EXPECT_EQ(UserDefaults("app", path).stringForKey("k2")->utf8(), "after");
}

TEST(UserDefaultsTest, ACorruptFileStartsEmptyAndIsReplacedOnTheNextWrite) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("app.plist");
  for (const char* junk : {"not a property list", "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                           "<plist version=\"1.0\"><array><string>a</string></array></plist>"}) {
    SCOPED_TRACE(junk);
    std::ofstream(path) << junk;
    UserDefaults d("app", path);
    EXPECT_EQ(d.dictionaryRepresentation()->count(), 0u);
    d.setString("v", "k");
    EXPECT_EQ(UserDefaults("app", path).stringForKey("k")->utf8(), "v");
  }
}

// A file that cannot be read as settings is kept beside, under a new name, for the user; the
// settings start empty and the log says where the file went.
TEST(UserDefaultsTest, AnUnreadableFileIsKeptBeside) {
  auto nested = [](int depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    for (int i = 0; i < depth; ++i) text += "<array>";
    for (int i = 0; i < depth; ++i) text += "</array>";
    return text + "</dict></plist>";
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a property list", "not a property list"},
      {"cut short", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
      {"an array at the root", "<plist version=\"1.0\"><array><string>a</string></array></plist>"},
      {"too deep", nested(600)},
      {"too large",
       "<plist version=\"1.0\"><dict><key>a</key><string>" + std::string(17 << 20, 'x') + "</string></dict></plist>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder dir;
    const std::string path = dir.file("app.plist");
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::vector<std::string> lines;
    std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                               [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
    UserDefaults d("app", path);
    catcher.reset();
    EXPECT_EQ(d.dictionaryRepresentation()->count(), 0u);
    std::vector<std::string> kept;
    for (const auto& name : FileManager::defaultManager().contentsOfDirectoryAtPath(dir.path())) {
      if (name.rfind("app.plist.corrupt-", 0) == 0) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(readFile(dir.file(kept[0])) == c.bytes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept as " + dir.file(kept[0])), std::string::npos) << lines[0];
    d.setString("v", "k");
    EXPECT_EQ(UserDefaults("app", path).stringForKey("k")->utf8(), "v");
    EXPECT_TRUE(readFile(dir.file(kept[0])) == c.bytes);
  }
}

// A settings file that is a link is refused: nothing is read or written through it, the link
// and what it points to stay as they are, and the log says so.
TEST(UserDefaultsTest, ASettingsFileThatIsALinkIsRefused) {
  testsupport::TempFolder dir;
  const std::string target = dir.file("elsewhere.plist");
  const std::string path = dir.file("app.plist");
  ASSERT_TRUE(PropertyListSerialization::writePropertyListToFile(Dictionary::create({{"k", str("theirs")}}), target,
                                                                 PropertyListFormat::xml));
  const std::string before = readFile(target);
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place,
                                             [&](const ns::log::Entry& entry) { lines.push_back(entry.text); });
  {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    UserDefaults d("app", path);
    EXPECT_FALSE(d.objectForKey("k"));
    d.setString("mine", "k");
    EXPECT_EQ(d.stringForKey("k")->utf8(), "mine");  // for this run
    EXPECT_FALSE(d.synchronize());
    d.removePersistentDomainForName("app");
  }
  {
    // A link put in the file's place while running is refused the same way.
    ::unlink(path.c_str());
    UserDefaults d("app", path);
    d.setString("first", "k");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    d.setString("second", "k");
  }
  catcher.reset();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(target), before);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_NE(line.find(path + " is a symbolic link"), std::string::npos) << line;
}

TEST(UserDefaultsTest, RefusesValuesThatAreNotPropertyLists) {
  testsupport::TempFolder dir;
  UserDefaults d("app", dir.file("app.plist"));
  EXPECT_THROW(d.setObject(Null::null(), "k"), Exception);
  EXPECT_THROW(d.setObject(Array::create({Null::null()}), "k"), Exception);
  EXPECT_FALSE(d.objectForKey("k"));
}

TEST(UserDefaultsTest, StandardDefaultsFollowXdgConfigHome) {
  testsupport::TempFolder dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  UserDefaults::resetStandardUserDefaults();
  auto& d = UserDefaults::standardUserDefaults();
  EXPECT_EQ(stringByDeletingLastPathComponent(d.path()), dir.path());
  d.setString("v", "k");
  EXPECT_TRUE(FileManager::defaultManager().fileExistsAtPath(d.path()));
  UserDefaults::resetStandardUserDefaults();
}

TEST(UserDefaultsTest, WritesFromManyThreadsAllLand) {
  testsupport::TempFolder dir;
  const std::string path = dir.file("app.plist");
  UserDefaults d("app", path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 20; ++i) {
        d.setInteger(i, "t" + std::to_string(t) + "-" + std::to_string(i));
        (void)d.integerForKey("t0-0");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(UserDefaults("app", path).dictionaryRepresentation()->count(), 80u);
}
