// Wrong settings never stop the start: the application as a process, given a wrong value for
// every setting the README lists (on its command line, or in the settings file, also as a value of
// another kind), starts, says in one log line which setting it did not take and what it found, and
// a voice translation (a speech session and its HTTP requests) still succeeds against the
// stand-ins, as does the product-update request.
//
// The program runs as a deployment of its own: a copy beside a resource folder whose
// Defaults.plist points at the stand-ins, so the default that replaces a wrong service address is
// the stand-in's. Several wrong settings share one start where their defaults cannot get in each
// other's way; a setting that gets several wrong values gets them in different starts, and the
// starts are tests of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <set>

#include "app_end_to_end.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults.h"

namespace {

using namespace apptest;

// A setting and the wrong value it gets.
struct Wrong {
  std::string key;
  ns::Id value;
  // How the log line shows the value ("\"bogus\"", "a boolean"); empty for a credential, whose
  // value never reaches the log.
  std::string shown;
  bool inFile = false;  // stored in the settings file; given on the command line otherwise
  // The value as a text (on the command line); empty when it is of another kind.
  std::string text() const {
    auto text = ns::cast<ns::String>(value);
    return text ? text->utf8() : std::string();
  }
};

// On the command line.
Wrong line(std::string key, const std::string& value) { return {std::move(key), ns::str(value), "\"" + value + "\""}; }
// On the command line, a credential.
Wrong secret(std::string key, const std::string& value) { return {std::move(key), ns::str(value), ""}; }
// In the settings file, shown in the log as `shown`.
Wrong stored(std::string key, ns::Id value, std::string shown) {
  return {std::move(key), std::move(value), std::move(shown), true};
}

// The settings that take a number, and the values outside every range each of them gets.
const std::vector<std::string> kNumbers = {"NorvoSpeechMessageId", "NorvoSpeechMaximumMessageSize",
                                           "HLHttpRequestTotalTimeout", "HLHttpMaximumResponseBodySize"};
const std::vector<std::string> kWrongNumbers = {"abc", "-1", "0", "1e300"};

// One start of the application and the wrong settings it is given.
struct Start {
  std::string name;
  std::vector<Wrong> wrong;
};

// The starts; `home` holds the missing recording ("missing.wav"), the FIFO ("fifo") and the folder
// ("a-folder") the test makes.
std::vector<Start> starts(const fs::path& home) {
  // Every setting a wrong text; the numbers "abc"; a Qt platform this Qt does not have; an endless
  // device as the file of certificate authorities.
  Start texts{"EverySettingAWrongText",
              {
                  line("NorvoInputBackend", "bogus"),
                  line("NorvoQtPlatform", "bogus"),
                  line("NorvoInputDirectory", "/nonexistent/input"),
                  line("NorvoUinputPath", "uinput"),
                  line("NorvoSysfsRoot", "/nonexistent/sys"),
                  line("NorvoMouseUSBIds", "garbage"),
                  line("NorvoApplicationsFolder", "/nonexistent"),
                  line("NorvoProductUpdateBaseURL", "update.example.org"),
                  line("HLHttpExtraCAFile", "/dev/zero"),
                  line("NorvoSpeechAddressBaseURL", "ftp://speech.example.org"),
                  line("NorvoSpeechWebSocketScheme", "WSS"),
                  line("NorvoTranslationBaseURL", "not an address"),
                  line("NorvoIpLocationBaseURL", "http://"),
                  secret("NorvoServiceAppKey", "app key with blanks"),
                  secret("NorvoServiceSigningSecret", "secret\twith a tab"),
                  line("NorvoAudioBackend", "bogus"),
                  line("NorvoAudioFile", (home / "missing.wav").string()),
                  line("NorvoWriteDirectRecording", "maybe"),
                  line("NorvoProductSiteBaseURL", "product site"),
                  line("NorvoWebSiteBaseURL", "javascript:alert(1)"),
                  line("NorvoPermissionHelpBaseURL", "file:///etc/passwd"),
                  line("NorvoAllowHttpUpdateURL", "maybe"),
                  line("NorvoVendorTranslationHost", "itrans.example.org/v2"),
                  line("NorvoVendorDictationHost", "iat host"),
                  line("NorvoVendorAIUIHost", "aiui.example.org:http"),
                  line("NorvoVendorFileTranscriptionHost", "https://raasr.example.org"),
                  secret("NorvoVendorAppId", "app id"),
                  secret("NorvoVendorApiKey", "api key"),
                  secret("NorvoVendorApiSecret", "api secret"),
                  secret("NorvoVendorAIUIApiKey", "aiui key"),
                  secret("NorvoVendorFileSecretKey", "file secret"),
              }};
  // The numbers -1; a number as the Qt platform; a FIFO as the file of certificate authorities.
  Start minusOne{"NumbersBelowTheirRangeQtPlatformANumberCertificatesAFifo",
                 {line("NorvoQtPlatform", "3"), line("HLHttpExtraCAFile", (home / "fifo").string())}};
  // The numbers 0; Wayland without a Wayland display; a folder as the file of certificate
  // authorities.
  Start zero{"NumbersZeroWaylandWithoutItsDisplayCertificatesAFolder",
             {line("NorvoQtPlatform", "wayland"), line("HLHttpExtraCAFile", (home / "a-folder").string())}};
  for (const auto& key : kNumbers) {
    texts.wrong.push_back(line(key, "abc"));
    minusOne.wrong.push_back(line(key, "-1"));
    zero.wrong.push_back(line(key, "0"));
  }
  // The numbers 1e300, in the settings file as numbers and on the command line as texts; values of
  // another kind in the settings file.
  Start huge{"NumbersAboveTheirRangeValuesOfAnotherKindInTheSettingsFile",
             {
                 stored("NorvoSpeechMessageId", ns::Number::withDouble(1e300), "\"1e+300\""),
                 stored("NorvoSpeechMaximumMessageSize", ns::Number::withDouble(1e300), "\"1e+300\""),
                 line("HLHttpRequestTotalTimeout", "1e300"),
                 line("HLHttpMaximumResponseBodySize", "1e300"),
                 stored("NorvoSpeechWebSocketScheme", ns::Number::withInt(3), "\"3\""),
                 stored("NorvoAllowHttpUpdateURL", ns::str("maybe"), "\"maybe\""),
                 stored("NorvoMouseUSBIds", ns::Number::withBool(true), "a boolean"),
                 stored("NorvoInputBackend", ns::Array::create({ns::str("x11")}), "a list"),
             }};
  // Qt platforms outside the desktop's: one that ends the process without its device, stored in
  // the settings file (every start would end), and a list whose first entry serves the windows to
  // the network.
  Start eglfs{"QtPlatformWithoutItsDeviceInTheSettingsFile",
              {stored("NorvoQtPlatform", ns::str("eglfs"), "\"eglfs\"")}};
  Start vnc{"QtPlatformListThatWouldServeTheNetwork", {line("NorvoQtPlatform", "vnc;xcb")}};
  return {texts, minusOne, zero, huge, eglfs, vnc};
}

// Every key named in the first column of the README's settings table.
std::set<std::string> readmeSettings() {
  const std::string readme = voicetest::readFile(fs::path(NORVO_SOURCE_DIR) / "README.md");
  const auto from = readme.find("\n## Settings\n");
  const auto to = readme.find("\n## ", from + 1);
  std::set<std::string> keys;
  std::istringstream section(readme.substr(from, to - from));
  static const std::regex key("`([A-Za-z]+)`");
  for (std::string row; std::getline(section, row);) {
    if (row.rfind("| `", 0) != 0) continue;
    const std::string first = row.substr(1, row.find('|', 1) - 1);
    for (auto m = std::sregex_iterator(first.begin(), first.end(), key); m != std::sregex_iterator(); ++m) {
      keys.insert((*m)[1]);
    }
  }
  return keys;
}

// The table above holds what the starts must show: every setting of the README with a wrong
// value; each number below its range, zero, above it and no number; the Qt platform none of this
// Qt's, a number, Wayland without a display, and platforms outside the desktop's; the certificate
// file a device, a FIFO, a folder.
TEST(WrongSettingsTable, HoldsEveryReadmeSettingAndEveryWrongKindOfValue) {
  const fs::path home = "/home";
  std::map<std::string, std::set<std::string>> given;
  for (const auto& start : starts(home)) {
    for (const auto& w : start.wrong) {
      auto number = ns::cast<ns::Number>(w.value);
      given[w.key].insert(number && number->isFloatingPoint() ? "1e300" : w.text());
    }
  }
  const auto readme = readmeSettings();
  EXPECT_GE(readme.size(), 30u) << "the README's settings table was not found";
  for (const auto& key : readme) EXPECT_TRUE(given.count(key)) << key << " has no wrong value here";
  for (const auto& key : kNumbers) {
    for (const auto& value : kWrongNumbers) EXPECT_TRUE(given[key].count(value)) << key << " " << value;
  }
  EXPECT_EQ(given["NorvoQtPlatform"], (std::set<std::string>{"bogus", "3", "wayland", "eglfs", "vnc;xcb"}));
  EXPECT_EQ(given["HLHttpExtraCAFile"], (std::set<std::string>{"/dev/zero", home / "fifo", home / "a-folder"}));
}

class WrongSettings : public AppEndToEnd, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    // The first start's languages: Vietnamese (64) spoken, English (3) inserted.
    startServices("Xin chào", R"({"Xin chào.": "Hello"})");
    version_ = std::make_unique<StandIn>("version.py",
                                         std::vector<std::string>{"--version", "1.0.9", "--record", versionRecord_});
    makeDeployment();
    ASSERT_EQ(::mkfifo((home_.path() / "fifo").c_str(), 0600), 0);
    fs::create_directories(home_.path() / "a-folder");
  }

  // The program as a deployment of its own: linked (or copied) beside a resource folder that holds
  // the build's resources, but a Defaults.plist whose services are the stand-ins and whose
  // microphone is the recording.
  void makeDeployment() {
    const fs::path built = NORVO_APP;
    const fs::path deployment = home_.path() / "deployment";
    fs::create_directories(deployment / "Resources");
    program_ = deployment / "norvo";
    std::error_code error;
    fs::create_hard_link(built, program_, error);
    if (error) fs::copy_file(built, program_);
    for (const auto& entry : fs::directory_iterator(built.parent_path() / "Resources")) {
      if (entry.path().filename() != "Defaults.plist") {
        fs::create_symlink(entry.path(), deployment / "Resources" / entry.path().filename());
      }
    }
    auto defaults = ns::cast<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithContentsOfFile(
        built.parent_path() / "Resources" / "Defaults.plist"));
    ASSERT_TRUE(defaults);
    auto ours = ns::MutableDictionary::create();
    for (const auto& [key, value] : defaults->entries()) ours->setObject(value, key);
    ours->setObject(ns::str(address_->url()), "NorvoSpeechAddressBaseURL");
    ours->setObject(ns::str(translation_->url()), "NorvoTranslationBaseURL");
    ours->setObject(ns::str(version_->url()), "NorvoProductUpdateBaseURL");
    ours->setObject(ns::str("file"), "NorvoAudioBackend");
    ours->setObject(ns::str(wav_.string()), "NorvoAudioFile");
    ours->setObject(ns::str((home_.path() / "applications").string()), "NorvoApplicationsFolder");
    ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(
        ours, deployment / "Resources" / "Defaults.plist", ns::PropertyListFormat::xml));
  }

  // One start with the wrong settings: the application runs until a voice translation is pasted
  // and the product-update service was asked (or it ended by itself, or a generous time has
  // passed), then it is ended; its log is returned.
  std::string startWith(const std::vector<Wrong>& wrong) {
    std::vector<std::string> arguments;
    {
      ns::UserDefaults file("com.pellor.Norvo");
      for (const auto& w : wrong) {
        if (w.inFile) file.setObject(w.value, w.key);
        else arguments.insert(arguments.end(), {"-" + w.key, w.text()});
      }
    }
    writeFile(keys_, press(79));
    auto env = environment();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["NORVO_INPUT_BACKEND"] = "scripted";
    env["NORVO_KEY_SCRIPT"] = keys_.string();
    env["NORVO_KEY_RECORD"] = keyRecord_.string();
    // No display of either kind: a platform that needs one cannot be had.
    env["WAYLAND_DISPLAY"] = "";
    env["DISPLAY"] = "";
    auto app = start(env, arguments);
    // The paste key is written down after the paste's log line. An application that ends by itself
    // (Qt's abort at a platform it cannot start on) is not waited for.
    std::optional<std::string> ended;
    EXPECT_TRUE(waitUntil(
        [&] {
          ended = app->end();
          return ended ||
                 (!voicetest::readFile(keyRecord_).empty() && !voicetest::readJsonLines(versionRecord_).empty());
        },
        180s));
    EXPECT_FALSE(ended) << "the application ended by itself: " << *ended;
    return log();
  }

  std::unique_ptr<StandIn> version_;
  const std::string versionRecord_ = (home_.path() / "version.jsonl").string();
};

TEST_P(WrongSettings, StartsLogsEachByKeyAndAVoiceTranslationAndRequestsSucceed) {
  const std::vector<Wrong> wrong = starts(home_.path())[GetParam()].wrong;
  const std::string log = startWith(wrong);
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.key + " " + w.value->description());
    // The one line that names the key says what it found (a credential's value never reaches the
    // log, not even a wrong one) and that the default is used.
    std::vector<std::string> naming;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
      if (std::regex_search(text, std::regex("\\b" + w.key + "\\b"))) naming.push_back(text);
    }
    if (w.shown.empty()) EXPECT_EQ(log.find(w.text()), std::string::npos);
    std::string lines;
    for (const auto& text : naming) lines += text + "\n";
    EXPECT_EQ(naming.size(), 1u) << lines;
    if (naming.size() != 1) continue;
    EXPECT_NE(naming[0].find("setting " + w.key + ": " + (w.shown.empty() ? "the value given" : w.shown) + " is not "),
              std::string::npos)
        << naming[0];
    EXPECT_NE(naming[0].find(" is used instead"), std::string::npos) << naming[0];
  }
  // The speech session gave its text, the translation service its translation, and the
  // translation was pasted.
  EXPECT_EQ(pastes(), std::vector<std::string>{"Hello "});
  EXPECT_EQ(voicetest::readFile(keyRecord_), "post 9 control\n");
  std::size_t translated = 0;
  for (const auto& request : voicetest::readJsonLines(translationRecord_)) {
    auto verdict = ns::cast<ns::String>(request->objectForKey("verdict"));
    translated += verdict && verdict->utf8() == "ok";
  }
  EXPECT_EQ(translated, 1u);
  // The product-update service was asked for the current version, and answered.
  const auto asked = voicetest::readJsonLines(versionRecord_);
  auto status = asked.empty() ? nullptr : ns::cast<ns::Number>(asked[0]->objectForKey("status"));
  EXPECT_TRUE(status && status->longLongValue() == 200);
  if (HasFailure()) std::cout << "The application's log:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Starts, WrongSettings, ::testing::Range<std::size_t>(0, starts("/").size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return starts("/")[info.param].name;
                         });

}  // namespace
