// Settings read by rule: a good value is taken, a wrong one is replaced by the default with one log
// line naming the key, the value (never a credential's) and what is used instead.
#include "foundation/setting_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "foundation/scoped_log.h"
#include "testsupport/temp_folder.h"

using namespace ns;
using ns::setting::Kind;
using ns::setting::Rule;

namespace {

constexpr std::string_view kSchemes[] = {"ws", "wss"};

std::string goodWordProblem(std::string_view value) { return value == "good" ? "" : "the good word"; }

// The settings of one test: the standard user defaults in a folder of their own, and every log
// line that starts with "setting ".
class SettingValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    UserDefaults::resetStandardUserDefaults();
  }
  void TearDown() override { UserDefaults::resetStandardUserDefaults(); }
  UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

  testsupport::TempFolder dir_;
  std::vector<std::string> lines_;
  log::ScopedSink catcher_{[this](const log::Entry& entry) {
    if (entry.text.rfind("setting ", 0) == 0) lines_.push_back(entry.text);
  }};
};

TEST_F(SettingValuesTest, AWrongValueGivesTheDefaultAndOneLineByKeyAndValue) {
  const std::string file = dir_.file("ca.pem");
  std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
  ASSERT_EQ(::mkfifo((dir_.file("fifo")).c_str(), 0600), 0);
  struct Case {
    Rule rule;
    Id value;  // the user's value (the settings file)
    std::string taken;
    std::string line;  // the log line; none for a value that is taken
  };
  const Rule scheme{.key = "Scheme", .kind = Kind::choice, .fallback = "ws", .choices = kSchemes};
  const Rule size{
      .key = "Size", .kind = Kind::number, .fallback = "1048576", .minimum = 4096, .maximum = 64 << 20, .whole = true};
  const Rule seconds{.key = "Seconds", .kind = Kind::number, .fallback = "60", .minimum = 1, .maximum = 3600};
  const Rule allow{.key = "Allow", .kind = Kind::flag, .fallback = "NO"};
  const Rule address{.key = "Address", .kind = Kind::address};
  const Rule host{.key = "Host", .kind = Kind::host};
  const Rule folder{.key = "Folder", .kind = Kind::folder, .fallback = "/"};
  const Rule pem{.key = "File", .kind = Kind::file, .maximum = 1 << 20};
  const Rule device{.key = "Device", .kind = Kind::path, .fallback = "/dev/uinput"};
  const Rule key{.key = "Key", .kind = Kind::credential, .fallback = "built-in-key"};
  const Rule custom{.key = "Custom",
                    .kind = Kind::custom,
                    .none = "the automatic choice",
                    .what = "a good word",
                    .problem = &goodWordProblem};
  const Case cases[] = {
      {scheme, str("wss"), "wss", ""},
      {scheme, str("WSS"), "ws", R"(setting Scheme: "WSS" is not one of ws or wss; "ws" is used instead)"},
      {scheme, Number::withInt(3), "ws", R"(setting Scheme: "3" is not one of ws or wss; "ws" is used instead)"},
      {scheme, str(""), "ws", ""},  // empty: not set
      {size, str("4096"), "4096", ""},
      {size, Number::withInt(2 << 20), "2097152", ""},
      {size, str("1e300"), "1048576",
       R"(setting Size: "1e300" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, Number::withDouble(1e300), "1048576",
       R"(setting Size: "1e+300" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, str("-1"), "1048576",
       R"(setting Size: "-1" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, str("0"), "1048576",
       R"(setting Size: "0" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, str("abc"), "1048576",
       R"(setting Size: "abc" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, str("8192.5"), "1048576",
       R"(setting Size: "8192.5" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, str(" 8192"), "1048576",
       R"(setting Size: " 8192" is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {size, Number::withBool(true), "1048576",
       R"(setting Size: a boolean is not a whole number from 4096 to 67108864; 1048576 is used instead)"},
      {seconds, str("2.5"), "2.5", ""},
      {seconds, str("nan"), "60", R"(setting Seconds: "nan" is not a number from 1 to 3600; 60 is used instead)"},
      {allow, str("true"), "YES", ""},
      {allow, Number::withBool(true), "YES", ""},
      {allow, Number::withInt(0), "NO", ""},
      {allow, str("maybe"), "NO",
       R"(setting Allow: "maybe" is not one of YES, NO, true, false, 1 or 0; NO is used instead)"},
      {allow, Number::withInt(2), "NO",
       R"(setting Allow: "2" is not one of YES, NO, true, false, 1 or 0; NO is used instead)"},
      // A plist real is shown as the real it is, not as the whole number a flag would take.
      {allow, Number::withDouble(1.0), "NO",
       R"(setting Allow: "1.0" is not one of YES, NO, true, false, 1 or 0; NO is used instead)"},
      {allow, Number::withDouble(0.5), "NO",
       R"(setting Allow: "0.5" is not one of YES, NO, true, false, 1 or 0; NO is used instead)"},
      {address, str("https://example.org/base/"), "https://example.org/base/", ""},
      {address, str("HTTP://127.0.0.1:8080"), "HTTP://127.0.0.1:8080", ""},
      {address, str("ftp://example.org"), "",
       R"(setting Address: "ftp://example.org" is not an http or https address without user info, query or fragment; none is used instead)"},
      {address, str("http://"), "",
       R"(setting Address: "http://" is not an http or https address without user info, query or fragment; none is used instead)"},
      {address, str("http://example.org/?q=1"), "",
       R"(setting Address: "http://example.org/?q=1" is not an http or https address without user info, query or fragment; none is used instead)"},
      {address, str("http://exa mple.org"), "",
       R"(setting Address: "http://exa mple.org" is not an http or https address without user info, query or fragment; none is used instead)"},
      // User info is refused, and the line shows the address without it.
      {address, str("http://alice:S3cretPw@127.0.0.1:9"), "",
       R"(setting Address: "http://127.0.0.1:9" is not an http or https address without user info, query or fragment; none is used instead)"},
      {address, str("https://token@example.org/base"), "",
       R"(setting Address: "https://example.org/base" is not an http or https address without user info, query or fragment; none is used instead)"},
      // A password holding an unencoded "/", "?" or "#" ends the authority before its "@": the line
      // still leaves out everything up to the last "@".
      {address, str("https://alice:Pw0rd/Secret3@host.example/"), "",
       R"(setting Address: "https://host.example/" is not an http or https address without user info, query or fragment; none is used instead)"},
      {address, str("http://bob:a?b#c@host.example:8080/base"), "",
       R"(setting Address: "http://host.example:8080/base" is not an http or https address without user info, query or fragment; none is used instead)"},
      {address, str("//eve:x/y@host.example"), "",
       R"(setting Address: "//host.example" is not an http or https address without user info, query or fragment; none is used instead)"},
      {host, str("iat-api.example.org:8443"), "iat-api.example.org:8443", ""},
      {host, str("https://example.org"), "",
       R"(setting Host: "https://example.org" is not a host name, with :port or without; none is used instead)"},
      {host, str("example.org:99999"), "",
       R"(setting Host: "example.org:99999" is not a host name, with :port or without; none is used instead)"},
      {host, str("carol:Secret9@host.example:9"), "",
       R"(setting Host: "host.example:9" is not a host name, with :port or without; none is used instead)"},
      {host, str("wss://dave:Pw/1@host.example"), "",
       R"(setting Host: "wss://host.example" is not a host name, with :port or without; none is used instead)"},
      {folder, str(dir_.path()), dir_.path(), ""},
      {folder, str("/nonexistent"), "/",
       R"(setting Folder: "/nonexistent" is not an existing folder; "/" is used instead)"},
      {folder, str(file), "/", "setting Folder: \"" + file + "\" is not an existing folder; \"/\" is used instead"},
      {pem, str(file), file, ""},
      {pem, str("/dev/zero"), "",
       R"(setting File: "/dev/zero" is not a regular file of at most 1 MiB that can be read (it is a device, a pipe or a socket); none is used instead)"},
      {pem, str(dir_.file("fifo")), "",
       "setting File: \"" + dir_.file("fifo") +
           "\" is not a regular file of at most 1 MiB that can be read (it is a device, a pipe or a socket); none is "
           "used instead"},
      {pem, str(dir_.path()), "",
       "setting File: \"" + dir_.path() +
           "\" is not a regular file of at most 1 MiB that can be read (it is a folder); none is used instead"},
      {pem, str(dir_.file("missing")), "",
       "setting File: \"" + dir_.file("missing") +
           "\" is not a regular file of at most 1 MiB that can be read (No such file or directory); none is used "
           "instead"},
      {device, str("uinput"), "/dev/uinput",
       R"(setting Device: "uinput" is not an absolute path; "/dev/uinput" is used instead)"},
      {key, str("abc_DEF-123"), "abc_DEF-123", ""},
      // A credential's value is never written out, nor its default.
      {key, str("not a key"), "built-in-key",
       "setting Key: the value given is not a text of visible ASCII characters without blanks; the default is used "
       "instead"},
      {custom, str("good"), "good", ""},
      {custom, str("bad"), "", R"(setting Custom: "bad" is not the good word; the automatic choice is used instead)"},
      {custom, Array::create({str("good")}), "",
       R"(setting Custom: a list is not a good word; the automatic choice is used instead)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule.key) + " " + c.value->description());
    defaults().setObject(c.value, c.rule.key);
    lines_.clear();
    // Read as a client reads it, again and again: one line for the value, however often.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(setting::text(c.rule), c.taken);
    EXPECT_EQ(lines_, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

TEST_F(SettingValuesTest, TheDefaultIsTheRegisteredValueWhenItKeepsTheRuleElseTheRulesOwn) {
  const Rule size{
      .key = "Size", .kind = Kind::number, .fallback = "1048576", .minimum = 4096, .maximum = 64 << 20, .whole = true};
  const Rule folder{.key = "Folder", .kind = Kind::folder, .fallback = "/"};
  // Registered values are taken by their form: a registered folder that is not there is still the
  // default (the machine decides later), a registered number out of range is not.
  defaults().registerDefaults(*Dictionary::create({{"Size", str("8192")}, {"Folder", str("/not/here")}}));
  EXPECT_EQ(setting::number(size), 8192);
  EXPECT_EQ(setting::text(folder), "/not/here");
  EXPECT_TRUE(lines_.empty());
  defaults().setArgumentDomainFromArguments({"-Size", "3", "-Folder", "/nonexistent/either"});
  EXPECT_EQ(setting::number(size), 8192);
  EXPECT_EQ(setting::text(folder), "/not/here");
  EXPECT_EQ(lines_,
            (std::vector<std::string>{
                R"(setting Size: "3" is not a whole number from 4096 to 67108864; 8192 is used instead)",
                R"(setting Folder: "/nonexistent/either" is not an existing folder; "/not/here" is used instead)"}));
  // A registered value that breaks the rule is logged as well.
  lines_.clear();
  defaults().registerDefaults(*Dictionary::create({{"Size", str("9e300")}, {"Key", str("a key")}}));
  EXPECT_EQ(setting::number(size), 1048576);
  const Rule key{.key = "Key", .kind = Kind::credential};
  EXPECT_EQ(setting::text(key), "");
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        R"(setting Size: "9e300" is not a whole number from 4096 to 67108864; 1048576 is used instead)",
                        "setting Key: the registered value is not a text of visible ASCII characters without blanks; "
                        "none is used instead"}));
}

TEST_F(SettingValuesTest, CheckLogsEveryWrongSettingOfATableOnceAndTextReadsSettingsWithoutARule) {
  static constexpr Rule kRules[] = {
      {.key = "Scheme", .kind = Kind::choice, .fallback = "ws", .choices = kSchemes},
      {.key = "Allow", .kind = Kind::flag, .fallback = "NO"},
  };
  defaults().setArgumentDomainFromArguments({"-Scheme", "http", "-Allow", "perhaps", "-Other", "anything"});
  setting::check(kRules);
  setting::check(kRules);
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_EQ(setting::text(kRules, "Scheme"), "ws");
  EXPECT_EQ(setting::text(kRules, "Other"), "anything");
  EXPECT_EQ(setting::text(kRules, "Missing"), "");
  EXPECT_EQ(lines_.size(), 2u);
}

}  // namespace
