// Shared pieces of the application tests: the Qt application (offscreen), a temporary home with
// its XDG folders, and a platform whose machine edges are stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <QMainWindow>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "HLAppAdaptWindowController.h"
#include "HLCoreMainViewController.h"
#include "HLCorePopupWindows.h"
#include "HLCoreVersionWindowController.h"
#include "HLCoreVoiceController.h"
#include "HLFoundationListViewController.h"
#include "appkit/popover.h"
#include "appkit/status_item.h"
#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "PBApplication.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults.h"
#include "input/key_synthesizer.h"
#include "input/scripted_tap.h"
#include "netclient/reachability_manager.h"
#include "silent_recorder.h"
#include "system/audio_system.h"
#include "system/login_item.h"
#include "testsupport/temp_folder.h"

inline PBApplication* gApp = nullptr;

// A home folder of its own for one test: HOME, XDG_CONFIG_HOME; Documents is the XDG default
// (~/Documents), created like a desktop session would.
class TempHome {
 public:
  TempHome() {
    std::string templ = testsupport::temporaryPattern("norvo-app-XXXXXX");
    root_ = ::mkdtemp(templ.data()) ? templ : "";
    home_ = root_ + "/home";
    config_ = home_ + "/.config";
    auto& fm = ns::FileManager::defaultManager();
    fm.createDirectoryAtPath(config_, true);
    fm.createDirectoryAtPath(documents(), true);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    restart();
  }
  ~TempHome() {
    HLCoreLogManager::flush();  // entries still on their way land before the folder goes
    ns::UserDefaults::resetStandardUserDefaults();
    HLChangeLanguage::reset();
    ns::FileManager::defaultManager().removeItemAtPath(root_);
  }
  // What a new process would see: settings read again from disk, the registration domain filled
  // from the bundle's Defaults.plist, no language loaded.
  void restart() {
    ns::UserDefaults::resetStandardUserDefaults();
    HLChangeLanguage::reset();
    if (auto file = ns::Bundle::mainBundle().pathForResource("Defaults", "plist")) {
      ns::UserDefaults::standardUserDefaults().registerDefaultsFromFile(*file);
    }
  }
  const std::string& home() const { return home_; }
  const std::string& config() const { return config_; }
  std::string documents() const { return home_ + "/Documents"; }
  std::string settingsFile() const { return config_ + "/com.pellor.Norvo.plist"; }
  // The settings file as stored on disk (nullptr when there is none).
  ns::Ref<ns::Dictionary> storedSettings() const {
    return ns::cast<ns::Dictionary>(ns::PropertyListSerialization::propertyListWithContentsOfFile(settingsFile()));
  }

 private:
  std::string root_, home_, config_;
};

// The main window's pages that show, by name ("app", "help", "other", "action", "language").
inline std::vector<std::string> visibleMainPages(HLCoreMainViewController& controller) {
  std::vector<std::string> shown;
  const std::pair<const char*, appkit::ViewController*> pages[] = {{"app", controller.aiAdaptView()},
                                                                   {"help", controller.mouseHelpView()},
                                                                   {"other", controller.otherSettingView()},
                                                                   {"action", controller.coreActionSettingView()},
                                                                   {"language", controller.coreLanguageSettingView()}};
  for (auto [name, page] : pages) {
    if (page && !page->view()->isHidden()) shown.push_back(name);
  }
  return shown;
}

// Reachability flags fed by the test.
class FakeReachability final : public netclient::VTReachabilityReference {
 public:
  explicit FakeReachability(std::optional<net::ReachabilityFlags> flags) : flags_(flags) {}
  std::optional<net::ReachabilityFlags> currentFlags() override {
    std::lock_guard lock(mutex_);
    return flags_;
  }
  bool schedule(Callback callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
  }
  void unschedule() override {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
  }
  void change(net::ReachabilityFlags flags) {
    Callback c;
    {
      std::lock_guard lock(mutex_);
      flags_ = flags;
      c = callback_;
    }
    if (c) c(flags);
  }

 private:
  std::mutex mutex_;
  std::optional<net::ReachabilityFlags> flags_;
  Callback callback_;
};

// The stand-ins one test configures before starting the application.
struct FakeMachine {
  bool trusted = true;
  std::vector<std::uint16_t> heldElsewhere;  // mouse keys another program holds (untrusted then)
  std::optional<net::ReachabilityFlags> network = net::kReachabilityFlagReachable;
  std::vector<std::optional<std::string>> serials;  // one per reading, the last one repeats
  std::size_t serialReads = 0;
  std::shared_ptr<sys::FakeAudioSystem> audio = std::make_shared<sys::FakeAudioSystem>(
      sys::MicrophoneAuthorization::authorized,
      std::vector<sys::AudioDevice>{{"alsa_input.usb-mouse", "Voice Mouse", 1, std::nullopt},
                                    {"alsa_output.pci", "", std::nullopt, 2}});
  std::shared_ptr<FakeReachability> reachability;
  input::ScriptedEventTap* tap = nullptr;  // the tap the application made
  int taps = 0;
  std::vector<std::string> versionRequests;
  std::function<void(std::function<void(long, ns::Id)>)> versionReply;  // none: no request made
  // The voice functions' edges: the recorder records a silent microphone, the pump is recorded,
  // the pasteboard is the real (in-process) one, the paste key goes to a recording synthesizer.
  std::shared_ptr<input::RecordingKeySynthesizer> keys = std::make_shared<input::RecordingKeySynthesizer>();
  std::vector<HLCoreVoiceServices::SessionCallback> sessions;
  std::vector<std::string> voiceEvents;
  // The pump's delivery mode, and what it was at each session's start.
  bool isAllBack = true;
  std::vector<bool> isAllBackAtStart;

  AppPlatform platform() {
    AppPlatform p;
    p.makeEventTap = [this]() -> std::unique_ptr<input::EventTap> {
      ++taps;
      auto t = heldElsewhere.empty() ? std::make_unique<input::ScriptedEventTap>(trusted)
                                     : std::make_unique<input::ScriptedEventTap>(heldElsewhere);
      tap = t.get();
      return t;
    };
    reachability = std::make_shared<FakeReachability>(network);
    p.reachabilityManager = [this] {
      return netclient::VTNetworkReachabilityManager::initWithReachability(reachability);
    };
    p.readMouseSerialNumber = [this](input::EventTap*) -> std::optional<std::string> {
      if (serials.empty()) return std::nullopt;
      auto v = serials[std::min(serialReads, serials.size() - 1)];
      ++serialReads;
      return v;
    };
    p.setLoginItemEnabled = [](bool enabled) {
      return sys::setLoginItemEnabled("com.pellor.Norvohelper", enabled, {.command = {"/usr/bin/norvo"}});
    };
    p.makeAudioSystem = [this] { return std::static_pointer_cast<sys::AudioSystem>(audio); };
    p.voiceServices = [this] {
      HLCoreVoiceServices s = HLCoreVoiceServices::system();
      s.startRecorder = [this](const std::string& path) {
        return voicefakes::silentRecorder(path, [this](const std::string& e) { voiceEvents.push_back(e); });
      };
      s.setIsAllBack = [this](bool value) { isAllBack = value; };
      s.startPump = [this](const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                           HLCoreVoiceServices::SessionCallback cb) {
        isAllBackAtStart.push_back(isAllBack);
        voiceEvents.push_back("start:" + param->body->body->lang->utf8());
        sessions.push_back(std::move(cb));
      };
      s.stopPump = [this] { voiceEvents.push_back("stop"); };
      s.translate = nullptr;
      return s;
    };
    p.makeKeySynthesizer = [this]() -> std::unique_ptr<input::KeySynthesizer> {
      struct Forward : input::KeySynthesizer {
        std::shared_ptr<input::RecordingKeySynthesizer> to;
        bool post(const input::KeyChord& chord) override { return to->post(chord); }
      };
      auto f = std::make_unique<Forward>();
      f->to = keys;
      return f;
    };
    if (versionReply) {
      p.getVersionData = [this](const std::string& url, std::function<void(long, ns::Id)> done) {
        versionRequests.push_back(url);
        versionReply(std::move(done));
      };
    }
    return p;
  }
};

// Runs the main queue until `done` or a few seconds passed.
inline bool settle(const std::function<bool()>& done) {
  return dispatch::runMainLoopUntil(done, std::chrono::seconds(10));
}

// One start of the application: launch and first activation, then the main queue settles.
inline std::unique_ptr<AppDelegate> launch(FakeMachine& machine) {
  auto delegate = std::make_unique<AppDelegate>(machine.platform());
  delegate->applicationDidFinishLaunching();
  delegate->applicationDidBecomeActive();
  // The first reachability report and the key capture's installation come through the main queue.
  settle([&] { return machine.tap != nullptr && delegate->reachability()->networkReachabilityStatus() != -1; });
  return delegate;
}
