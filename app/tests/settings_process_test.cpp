// Wrong settings never stop the start: the application as a process, given a
// wrong value for every setting the README lists (on its command line, or in
// the settings file as a value of another kind), starts, says in one log line
// which setting it did not take, and a voice translation (a speech session and
// two HTTP requests) still succeeds against the stand-ins.
//
// The program runs as a deployment of its own: a copy beside a resource folder
// whose Defaults.plist points at the stand-ins, so the default that replaces a
// wrong service address is the stand-in's. Several wrong settings share one
// start where their defaults cannot get in each other's way; a setting that
// needs several wrong values gets them in different starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
  bool inFile = false;  // stored in the settings file; given on the command line otherwise
  bool secret = false;
  // The value as a text; empty when it is of another kind.
  std::string text() const {
    auto text = ns::cast<ns::String>(value);
    return text ? text->utf8() : std::string();
  }
};

Wrong line(std::string key, std::string value) { return {std::move(key), ns::str(std::move(value))}; }
Wrong secret(std::string key, std::string value) { return {std::move(key), ns::str(std::move(value)), false, true}; }
Wrong stored(std::string key, ns::Id value) { return {std::move(key), std::move(value), true}; }

// The settings that take a number.
const std::vector<std::string> kNumbers = {"NorvoSpeechMessageId", "NorvoSpeechMaximumMessageSize",
                                           "HLHttpRequestTotalTimeout", "HLHttpMaximumResponseBodySize"};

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

class WrongSettings : public AppEndToEnd {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    // The first start's languages: Vietnamese (64) spoken, English (3)
    // inserted.
    startServices("Xin chào", R"({"Xin chào.": "Hello"})");
    version_ = std::make_unique<StandIn>("version.py",
                                         std::vector<std::string>{"--version", "1.0.9", "--record", versionRecord_});
    makeDeployment();
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    fs::create_directories(folder_);
  }

  // The program as a deployment of its own: linked (or copied) beside a
  // resource folder that holds the build's resources, but a Defaults.plist
  // whose services are the stand-ins and whose microphone is the recording.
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

  // One start with the wrong settings: the application runs until a voice
  // translation is pasted (or a generous time has passed), then it is ended;
  // its log is returned.
  std::string startWith(const std::vector<Wrong>& wrong) {
    std::vector<std::string> arguments;
    {
      ns::UserDefaults file("com.pellor.Norvo");
      for (const auto& w : wrong) {
        if (!w.inFile) {
          arguments.insert(arguments.end(), {"-" + w.key, w.text()});
          file.removeObjectForKey(w.key);
        } else {
          file.setObject(w.value, w.key);
        }
      }
    }
    fs::remove(log_);
    fs::remove(keyRecord_);
    writeFile(keys_, press(79));
    auto env = environment();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["NORVO_INPUT_BACKEND"] = "scripted";
    env["NORVO_KEY_SCRIPT"] = keys_.string();
    env["NORVO_KEY_RECORD"] = keyRecord_.string();
    // No display of either kind: a platform that needs one cannot be had.
    env["WAYLAND_DISPLAY"] = "";
    env["DISPLAY"] = "";
    {
      auto app = start(env, arguments);
      // The paste key is written down after the paste's log line.
      waitUntil([&] { return !voicetest::readFile(keyRecord_).empty(); }, 120s);
    }
    {
      ns::UserDefaults file("com.pellor.Norvo");
      for (const auto& w : wrong) file.removeObjectForKey(w.key);
    }
    return log();
  }

  // What every start must show: the one log line of each wrong setting, and a
  // voice translation and the HTTP requests of the start that succeeded.
  void expectStartedAndReported(const std::vector<Wrong>& wrong, const std::string& log, std::size_t starts) {
    for (const auto& w : wrong) {
      SCOPED_TRACE(w.key + " " + w.value->description());
      const std::string named = "setting " + w.key + ": ";
      std::size_t lines = 0;
      std::istringstream in(log);
      for (std::string text; std::getline(in, text);) {
        if (text.find(named) == std::string::npos) continue;
        ++lines;
        EXPECT_NE(text.find(" is used instead"), std::string::npos) << text;
        if (!w.secret && !w.text().empty()) {
          EXPECT_NE(text.find("\"" + w.text() + "\""), std::string::npos) << text;
        }
      }
      EXPECT_EQ(lines, 1u) << log;
      // A secret's value never reaches the log, not even a wrong one.
      if (w.secret) {
        EXPECT_EQ(log.find(w.text()), std::string::npos);
      }
    }
    // The speech session gave its text, the translation service its
    // translation, and the translation was pasted.
    EXPECT_EQ(pastes(), std::vector<std::string>{"Hello "}) << log;
    EXPECT_EQ(voicetest::readFile(keyRecord_), "post 9 control\n");
    std::size_t translated = 0;
    for (const auto& request : voicetest::readJsonLines(translationRecord_)) {
      auto verdict = ns::cast<ns::String>(request->objectForKey("verdict"));
      translated += verdict && verdict->utf8() == "ok";
    }
    EXPECT_EQ(translated, starts);
    // Each start asked the product-update service for the current version.
    EXPECT_GE(voicetest::readJsonLines(versionRecord_).size(), starts);
  }

  std::unique_ptr<StandIn> version_;
  const std::string versionRecord_ = (home_.path() / "version.jsonl").string();
  const fs::path fifo_ = home_.path() / "fifo";
  const fs::path folder_ = home_.path() / "a-folder";
};

TEST_F(WrongSettings, NoWrongSettingStopsTheStartEachIsLoggedByKeyAndTheDefaultServes) {
  // 1: every setting a wrong text; the numbers "abc"; a Qt platform this Qt
  // does not have; an endless device as the file of certificate authorities.
  std::vector<Wrong> first = {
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
      line("NorvoAudioFile", (home_.path() / "missing.wav").string()),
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
  };
  for (const auto& key : kNumbers) first.push_back(line(key, "abc"));
  // 2: the numbers -1; a number as the Qt platform; a FIFO as the file of
  // certificate authorities.
  std::vector<Wrong> second = {line("NorvoQtPlatform", "3"), line("HLHttpExtraCAFile", fifo_.string())};
  for (const auto& key : kNumbers) second.push_back(line(key, "-1"));
  // 3: the numbers 0; Wayland without a Wayland display; a folder as the file
  // of certificate authorities.
  std::vector<Wrong> third = {line("NorvoQtPlatform", "wayland"), line("HLHttpExtraCAFile", folder_.string())};
  for (const auto& key : kNumbers) third.push_back(line(key, "0"));
  // 4: the numbers 1e300, in the settings file as numbers and on the command
  // line as texts; values of another kind in the settings file.
  std::vector<Wrong> fourth = {
      stored("NorvoSpeechMessageId", ns::Number::withDouble(1e300)),
      stored("NorvoSpeechMaximumMessageSize", ns::Number::withDouble(1e300)),
      line("HLHttpRequestTotalTimeout", "1e300"),
      line("HLHttpMaximumResponseBodySize", "1e300"),
      stored("NorvoSpeechWebSocketScheme", ns::Number::withInt(3)),
      stored("NorvoAllowHttpUpdateURL", ns::str("maybe")),
      stored("NorvoMouseUSBIds", ns::Number::withBool(true)),
      stored("NorvoInputBackend", ns::Array::create({ns::str("x11")})),
  };

  // Every setting of the README has its wrong value here.
  std::set<std::string> covered;
  for (const auto* start : {&first, &second, &third, &fourth}) {
    for (const auto& w : *start) covered.insert(w.key);
  }
  for (const auto& key : readmeSettings()) EXPECT_TRUE(covered.count(key)) << key << " has no wrong value here";

  std::size_t starts = 0;
  for (const auto* start : {&first, &second, &third, &fourth}) {
    SCOPED_TRACE("start " + std::to_string(++starts));
    const std::string log = startWith(*start);
    expectStartedAndReported(*start, log, starts);
  }
}

}  // namespace
