#include "AppDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <array>
#include <iterator>
#include <chrono>
#include <cstdio>

#include "HLAppAdaptWindowController.h"
#include "HLChangeLanguage.h"
#include "HLCommonExecutor.h"
#include "HLCoreLogManager.h"
#include "HLCoreMainViewController.h"
#include "HLCorePopupWindows.h"
#include "HLCorePrivatilyWindowController.h"
#include "HLCoreVersionWindowController.h"
#include "HLCoreVoiceController.h"
#include "HLFoundationListViewController.h"
#include "HLPastePolicy.h"
#include "LanguageDefaults.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "VersionCompare.h"
#include "appkit/event_hook.h"
#include "appkit/popover.h"
#include "appkit/status_item.h"
#include "appkit/workspace.h"
#include "dispatch/delayed.h"
#include "dispatch/main_queue.h"
#include "dispatch/queues.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"
#include "input/event_tap.h"
#include "input/key_synthesizer.h"
#include "netclient/reachability_manager.h"

namespace {

ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

std::string describe(const ns::Id& value) { return value ? value->description() : "(null)"; }

// The key capture's codes are the ones the key notification carries.
static_assert(input::kVK_F19 == voice::kDictationKey && input::kVK_F18 == voice::kTranslationKey &&
              input::kVK_F20 == voice::kAssistantKey);
static_assert(
    static_cast<std::uint32_t>(input::KeyEventType::keyDown) == static_cast<std::uint32_t>(voice::KeyPress::down) &&
    static_cast<std::uint32_t>(input::KeyEventType::keyUp) == static_cast<std::uint32_t>(voice::KeyPress::up));

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(AppPlatform::system()) {}

AppDelegate::AppDelegate(AppPlatform platform)
    : appkit::NibOwner("MainMenu"),
      platform_(std::move(platform)),
      alive_(std::make_shared<AppDelegate*>(this)),
      audioQueue_(std::make_unique<dispatch::SerialQueue>("Audio Devices Queue")) {
  outlet("window", &window_);
  outlet("contentView", &contentView_);
}

AppDelegate::~AppDelegate() {
  ns::NotificationCenter::defaultCenter().removeObserver(this);
  if (eventTap_) eventTap_->stop();  // its callback is not called after this
  alive_.reset();
  if (reachability_) {
    reachability_->setReachabilityStatusChangeBlock(nullptr);
    reachability_->stopMonitoring();
  }
  usbchecktimer_.reset();
  audioQueue_.reset();  // lets queued audio work finish
  // The voice functions go before the main view controller that refers to them.
  if (mainViewController_) mainViewController_->voiceController = nullptr;
}

// ---- Start-up ------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
  // The title item and launch at login follow "loSwitchOn" as it stands before the first-use
  // values are written (the settings below), so on a fresh installation they come from the second
  // start.
  if (defaults().boolForKey(settings::kStatusItemSwitchOn)) {
    statusItem_ = std::make_unique<appkit::StatusItem>(appkit::kVariableStatusItemLength);
    statusItem_->setTitle("Norvo");
    if (platform_.setLoginItemEnabled) {
      platform_.setLoginItemEnabled(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
    }
  }
  // The network watch.
  isNetwork_ = true;
  getNetworkState();
  // The log of this run starts empty.
  HLCoreLogManager::remove();
  // The interface language.
  HLChangeLanguage::initUserLanguage();
  if (auto code = HLChangeLanguage::userLanguage()) HLChangeLanguage::setUserLanguage(*code);
  // The icon item and its popover.
  showPopView();
  // The version check.
  checkVersion();
  // The delegate's flags start cleared.
  isShowMsg = 0;
  isShowPrivatily = false;
  // The settings: first-use values, then the per-start ones.
  initBaseData();
  checkCountry();
  // The main window and its view controller.
  loadRoot();
  mainViewController_ = std::make_unique<HLCoreMainViewController>();
  QWidget* mainView = mainViewController_->view();
  auto* layout = new QVBoxLayout(contentView_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mainView);  // the content view now owns the view
  // The voice functions: they listen to the mouse's keys from here on.
  voicePopups_ = std::make_shared<HLCorePopupWindows>();
  HLCoreVoiceServices services = platform_.voiceServices ? platform_.voiceServices() : HLCoreVoiceServices{};
  if (platform_.makeKeySynthesizer) keySynthesizer_ = platform_.makeKeySynthesizer();
  if (keySynthesizer_) {
    // Each text goes through the paste queue: its write and its paste key follow the previous
    // text's paste, and wait while one of the mouse's keys is held.
    pastePolicy_ = HLPastePolicy::create(HLPastePolicy::desktop(keySynthesizer_, window_), voicePopups_);
    pastePolicy_->attach(services);
  }
  voiceController_ = std::make_unique<HLCoreVoiceController>(std::move(services), voicePopups_);
  voiceController_->initialize();
  mainViewController_->voiceController = voiceController_.get();
  voiceController_->baseData();
  voiceController_->observeKeyNotifications();
  // A change of the interface language rewrites the language defaults before the pages reload.
  mainViewController_->onLanguageChange = [this] { voiceController_->reloadBaseData(); };
  voiceController_->onLanguageDefaultsWritten = [this] {
    if (auto* page = mainViewController_->coreLanguageSettingView()) page->reloadDefault();
  };
  // Every window's closing, observed.
  ns::NotificationCenter::defaultCenter().addObserver(this, std::string(appkit::kWindowWillCloseNotification), nullptr,
                                                      [this](const ns::Notification& n) { willClose(n); });
  // Where the log and the recordings are, in the log.
  HLCoreLogManager::setLogWithLog("日志路径--" + HLCoreLogManager::logFilePath() + " \n");
  auto documents = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  HLCoreLogManager::setLogWithLog("录音文件路径--" + (documents.empty() ? std::string() : documents.front()) + " \n");
  // The audio devices, in the log.
  updateDeviceList();
  // The mouse's serial number, every 5 seconds from now on.
  std::weak_ptr<AppDelegate*> weak = alive_;
  usbchecktimer_ = std::make_unique<dispatch::Timer>(std::chrono::seconds(5), true, dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) (*self)->getUSBHardwareInfo();
  });
  // The microphone permission.
  getAudioAuthentication();
  // The mouse's serial number, once at once.
  getUSBHardwareInfo();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  // The notices stand beside the main window: closed to the tray, it takes them along.
  mainWindowWatch_ = std::make_unique<appkit::EventHook>(window_, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::Close) closeNotices();
    return false;
  });
  window_->show();
}

void AppDelegate::applicationWillTerminate() {
  if (pastePolicy_) pastePolicy_->tellWaitingAtQuit();
}

void AppDelegate::applicationDidBecomeActive() {
  std::weak_ptr<AppDelegate*> weak = alive_;
  dispatch::mainQueue().async([weak] {
    if (auto self = weak.lock()) {
      (*self)->checkKeyCode();
      (*self)->addEvent();
    }
  });
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
  // Also out of the minimized state.
  if (window_) appkit::makeKeyAndOrderFront(window_);
  return true;
}

// ---- Status items ---------------------------------------------------------------------------------

void AppDelegate::showPopView() {
  demoItem_ = std::make_unique<appkit::StatusItem>(appkit::kSquareStatusItemLength);
  demoItem_->setImage(appkit::iconNamed("bar_icon"));
  popover_ = std::make_unique<appkit::Popover>();
  popover_->setBehavior(appkit::PopoverBehavior::transient);
  popoverContent_ = std::make_unique<HLFoundationListViewController>();
  popoverContent_->getVersionData = platform_.getVersionData;
  popover_->setContentViewController(popoverContent_.get());
  demoItem_->setAction([this] { showMyPopover(); });
}

void AppDelegate::showMyPopover() { popover_->showRelativeToRect(demoItem_->buttonGeometry(), appkit::RectEdge::maxY); }

// ---- Network ----------------------------------------------------------------------------------

void AppDelegate::getNetworkState() {
  if (!platform_.reachabilityManager) return;
  reachability_ = platform_.reachabilityManager();
  if (!reachability_) return;
  std::weak_ptr<AppDelegate*> weak = alive_;
  reachability_->setReachabilityStatusChangeBlock([weak](long status) {
    if (auto self = weak.lock()) (*self)->handleReachabilityStatus(status);
  });
  reachability_->startMonitoring();
}

void AppDelegate::handleReachabilityStatus(long status) {
  isNetwork_ = true;
  ns::systemLog("网络状态 " + std::to_string(status));
  switch (status) {
    case netclient::VTNetworkReachabilityStatusUnknown: ns::systemLog("网络错误"); [[fallthrough]];
    case netclient::VTNetworkReachabilityStatusNotReachable: {
      ns::systemLog("没有连接网络");
      isNetwork_ = false;
      // Notices the user closed are let go; the others stay until closed.
      std::erase_if(networkNotices_, [](const auto& n) { return !n->isVisible(); });
      networkNotices_.push_back(openNotice(HLChangeLanguage::localizedString("networknolinkString")));
      break;
    }
    case netclient::VTNetworkReachabilityStatusReachableViaWWAN: ns::systemLog("手机自带网络"); break;
    case netclient::VTNetworkReachabilityStatusReachableViaWiFi: ns::systemLog("wifi"); break;
    default: break;
  }
}

void AppDelegate::closeNotices() {
  for (const auto& notice : networkNotices_) notice->close();
  if (HLAppAdaptWindow_) HLAppAdaptWindow_->close();
  if (keysHeldNotice_) keysHeldNotice_->close();
}

std::unique_ptr<HLAppAdaptWindowController> AppDelegate::openNotice(const std::string& text) {
  auto notice = std::make_unique<HLAppAdaptWindowController>();
  notice->setLevel(appkit::kModalPanelWindowLevel);
  notice->orderFront();
  if (!window_) loadRoot();
  const QRect frame = appkit::fromQtRect(window_->frameGeometry());
  notice->setFrameOrigin(frame.topLeft() + QPoint(200, 200));
  notice->reloadWithText(text);
  return notice;
}

// ---- Version check -------------------------------------------------------------------------------

void AppDelegate::checkVersion() {
  versionCheckSettled_ = true;  // until a request is on its way
  if (!platform_.getVersionData) return;
  const std::string url = settings::versionEndpoint();
  if (url.empty()) return;
  versionCheckSettled_ = false;
  std::weak_ptr<AppDelegate*> weak = alive_;
  platform_.getVersionData(url, [weak](long code, ns::Id reply) {
    if (auto self = weak.lock()) (*self)->handleVersionReply(code, reply);
  });
}

void AppDelegate::handleVersionReply(long code, const ns::Id& reply) {
  ns::systemLog("version --" + describe(reply));
  // Settled here unless a newer version's window is still to open (on the main queue below).
  versionCheckSettled_ = true;
  if (code == HLCommonExecutor::kFailed || !reply) return;
  std::string remote;
  if (auto dict = ns::cast<ns::Dictionary>(reply)) {
    if (auto data = ns::cast<ns::Dictionary>(dict->objectForKey("data"))) {
      if (auto ver = ns::cast<ns::String>(data->objectForKey("ver"))) remote = ver->utf8();
    }
  }
  ns::systemLog("net ver:" + remote + "-----");
  if (remote.empty()) return;
  versionCheckSettled_ = false;
  std::weak_ptr<AppDelegate*> weak = alive_;
  dispatch::mainQueue().async([weak, remote] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->versionCheckSettled_ = true;
    if (!(*self)->localCompareWithAppStoreVerson(remote)) return;
    AppDelegate& d = **self;
    defaults().removeObjectForKey(settings::kCheckFirstVersionTime);
    if (d.versionwindow_) d.versionwindow_->close();
    d.versionwindow_ = std::make_unique<HLCoreVersionWindowController>();
    d.versionwindow_->getVersionData = d.platform_.getVersionData;
    d.versionwindow_->setLevel(appkit::kModalPanelWindowLevel);
    d.versionwindow_->orderFront();
  });
}

bool AppDelegate::localCompareWithAppStoreVerson(const std::string& remote) const {
  std::string local;
  if (auto v =
          ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"))) {
    local = v->utf8();
  }
  ns::systemLog("appversion--" + remote);
  return versionIsLower(local, remote);
}

// ---- Audio devices and microphone -------------------------------------------------------------

void AppDelegate::onAudioQueue(std::function<void(sys::AudioSystem&)> work) {
  if (!platform_.makeAudioSystem) return;
  auto make = platform_.makeAudioSystem;
  // audio_ is touched only on the audio queue.
  audioQueue_->async([this, make, work] {
    if (!audio_) audio_ = make();
    if (audio_) work(*audio_);
  });
}

void AppDelegate::updateDeviceList() {
  std::weak_ptr<AppDelegate*> weak = alive_;
  onAudioQueue([weak](sys::AudioSystem& audio) {
    auto devices = audio.deviceList();
    if (!devices) return;  // the list cannot be read: nothing is logged
    if (devices->empty()) std::fputs("No devices\n", stderr);
    // A device's id and name can carry the serial number of a USB microphone: they go to the
    // debug log only. The system log and the log file get each device's channels.
    auto channels = ns::MutableArray::create();
    auto named = ns::MutableArray::create();
    for (const auto& device : *devices) {
      auto entry = ns::MutableDictionary::create();
      if (device.inputChannels) entry->setObject(ns::Number::withInt(*device.inputChannels), "ich");
      if (device.outputChannels) entry->setObject(ns::Number::withInt(*device.outputChannels), "och");
      auto full = ns::MutableDictionary::create();
      full->setObject(ns::str(device.id), "id");
      if (!device.name.empty()) full->setObject(ns::str(device.name), "name");
      for (const auto& [key, value] : entry->entries()) full->setObject(value, key);
      channels->addObject(entry);
      named->addObject(full);
    }
    const std::string text = std::to_string(devices->size()) + " devices " + channels->description();
    const std::string names = named->description();
    dispatch::mainQueue().async([weak, text, names] {
      if (!weak.lock()) return;
      ns::systemLog("-----deviceArray---" + text + "---");
      ns::debugLog("-----deviceArray---" + names + "---");
      HLCoreLogManager::setLogWithLog("\n 获取到的Mac的设备：" + text + " \n");
    });
  });
}

void AppDelegate::getAudioAuthentication() {
  ns::systemLog("getAudioAuthentication");
  std::weak_ptr<AppDelegate*> weak = alive_;
  onAudioQueue([weak](sys::AudioSystem& audio) {
    switch (audio.microphoneAuthorization()) {
      case sys::MicrophoneAuthorization::notDetermined:
        (void)audio.microphoneAuthorization();  // the request; its answer is not used
        break;
      case sys::MicrophoneAuthorization::restricted: ns::systemLog("getAudioAuthentication4444"); break;
      case sys::MicrophoneAuthorization::denied:
        (void)audio.microphoneAuthorization();  // asked again
        ns::systemLog("getAudioAuthentication2222");
        dispatch::mainQueue().async([weak] {
          auto self = weak.lock();
          if (!self) return;
          (*self)->isShowPrivatily = false;
          (*self)->showCorePrivatilyWindow();
        });
        break;
      case sys::MicrophoneAuthorization::authorized: break;
    }
  });
}

// ---- Mouse serial number -----------------------------------------------------------------------

void AppDelegate::getUSBHardwareInfo() {
  if (!platform_.readMouseSerialNumber) return;
  auto serial = platform_.readMouseSerialNumber(eventTap_.get());
  if (!serial || serial->empty()) return;
  auto previous = defaults().stringForKey(settings::kMouseSerialNumber);
  defaults().setString(*serial, settings::kMouseSerialNumber);
  defaults().synchronize();
  ns::debugLog("old sn:" + (previous ? previous->utf8() : std::string("(null)")));
  if (!previous || previous->utf8() != *serial) {
    ns::NotificationCenter::defaultCenter().postNotificationName(settings::kMouseSerialNumberChangeNotification);
  }
}

// ---- Settings ------------------------------------------------------------------------------------

void AppDelegate::initBaseData() {
  auto& d = defaults();
  auto firstUse = d.stringForKey(settings::kFirstUse);
  ns::systemLog("firt use--" + (firstUse ? firstUse->utf8() : std::string("(null)")));
  if (!firstUse || firstUse->utf8() != settings::kFirstUseDone) {
    // The application's own settings start again, in one write.
    if (auto stored = d.persistentDomainForName(d.domainName())) {
      auto kept = ns::MutableDictionary::create();
      for (const auto& [key, value] : stored->entries()) {
        const auto name = ns::cast<ns::String>(key);
        // Deployment settings ("Norvo...", "HL...") and anything else kept in the file stay.
        const bool own =
            name && std::any_of(std::begin(settings::kUserSettingKeys), std::end(settings::kUserSettingKeys),
                                [&](const char* k) { return name->utf8() == k; });
        if (!own) kept->setObject(value, key);
      }
      if (kept->count() != stored->count()) d.setPersistentDomain(*kept, d.domainName());
    }
    HLChangeLanguage::initUserLanguage();
    if (auto code = HLChangeLanguage::userLanguage()) HLChangeLanguage::setUserLanguage(*code);
  }
  if (firstUse) return;  // a marker of another text: emptied now, filled at the next start
  language_defaults::store(language_defaults::kFirstUse, false);
  d.setBool(false, settings::kSymbolSwitchOn);
  d.setBool(false, settings::kTransformWordSwitchOn);
  d.setBool(true, settings::kStatusItemSwitchOn);
  d.setBool(true, settings::kLaunchAtLoginSwitchOn);
  d.setBool(true, settings::kUpdateSwitchOn);
  d.setString(settings::kFirstUseDone, settings::kFirstUse);
  d.synchronize();
  ns::systemLog("init language555666---" + HLChangeLanguage::userLanguage().value_or("(null)"));
}

void AppDelegate::checkCountry() {
  auto& d = defaults();
  d.setString("NO", settings::kIpLocation);
  d.setString("vi", settings::kCountriesCode);
  // The engine the user chose on the other-settings page stays; the default fills only a gap.
  auto engine = d.stringForKey(settings::kSearchEngineString);
  if (!engine || engine->utf8().empty()) d.setString("Google", settings::kSearchEngineString);
  d.synchronize();
}

void AppDelegate::updateLanguage() {
  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  ns::systemLog("updata language---" + language);
  language_defaults::store(language_defaults::languagesFor(language_defaults::kInterfaceLanguagePairs, language,
                                                           defaults().boolForKey(settings::kIpLocation)),
                           true);
}

// ---- Key capture ----------------------------------------------------------------------------

std::string AppDelegate::inputAccessHelpURL() {
  auto path = ns::Bundle::mainBundle().pathForResource("input-access", "html", "help");
  // Percent-encoded: a folder name with '#', '%' or '?' stays part of the path.
  return path ? QUrl::fromLocalFile(QString::fromStdString(*path)).toString(QUrl::FullyEncoded).toStdString()
              : std::string();
}

void AppDelegate::checkKeyCode() {
  // Rights granted since the last check (the input group, uinput) count from this activation on:
  // a capture that could not take the keys is made again.
  if (eventTap_ && !eventTap_->isTrusted()) {
    eventTap_->stop();
    eventTap_.reset();
  }
  if (!eventTap_) {
    if (!platform_.makeEventTap) return;
    eventTap_ = platform_.makeEventTap();
    if (!eventTap_) return;
    std::weak_ptr<AppDelegate*> weak = alive_;
    // The tap's thread only decides; the work happens on the main queue.
    eventTap_->start([weak](const input::KeyEvent& event) { return filterKeyEvent(event, weak); });
    if (eventTap_->isTrusted()) ns::systemLog("key capture: the mouse's keys are taken");
  }
  if (!eventTap_->isTrusted() && !toldUntrusted_) {
    toldUntrusted_ = true;
    // Another program holding a key is no matter of access: the notice names the key, and the
    // help page (the input group, udev rules) is not opened.
    if (const auto held = eventTap_->keysHeldElsewhere(); !held.empty()) {
      std::string names;
      for (const std::uint16_t key : held) {
        names += (names.empty() ? "" : ", ") + std::string(key == input::kVK_F18   ? "F18"
                                                           : key == input::kVK_F19 ? "F19"
                                                                                   : "F20");
      }
      ns::systemLog("key capture: another program holds " + names + "; the mouse's keys cannot be taken");
      std::string text = HLChangeLanguage::localizedString("mousekeyheldString");
      if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, names);
      if (keysHeldNotice_) keysHeldNotice_->close();
      keysHeldNotice_ = openNotice(text);
      return;
    }
    showCorePrivatilyWindow();
    ns::systemLog("key capture: the mouse's keys cannot be taken; opening the help page");
    const std::string url = inputAccessHelpURL();
    if (!url.empty()) appkit::Workspace::shared().openURL(url);
  }
}

input::FilterResult AppDelegate::filterKeyEvent(const input::KeyEvent& event, const std::weak_ptr<AppDelegate*>& weak) {
  if ((event.type != input::KeyEventType::keyDown && event.type != input::KeyEventType::keyUp) ||
      !voice::isMouseKey(event.keyCode)) {
    return input::FilterResult::pass;
  }
  const std::uint16_t code = event.keyCode;
  const auto press = event.type == input::KeyEventType::keyDown ? voice::KeyPress::down : voice::KeyPress::up;
  dispatch::mainQueue().async([weak, code, press] {
    if (auto self = weak.lock()) (*self)->postNotificationWithKeyCode(code, press);
  });
  return input::FilterResult::swallow;
}

void AppDelegate::postNotificationWithKeyCode(std::uint16_t keyCode, voice::KeyPress press) {
  // The release of a key whose press went out goes out as well, network or not: that press
  // started a recording which only its release ends.
  const bool pressPosted = press == voice::KeyPress::up && std::erase(keysDownPosted_, keyCode) > 0;
  if (isNetwork_ || pressPosted) {
    dragEvent_.reset();  // a mouse key between a drag and its release: the release starts nothing
    if (press == voice::KeyPress::down &&
        std::find(keysDownPosted_.begin(), keysDownPosted_.end(), keyCode) == keysDownPosted_.end()) {
      keysDownPosted_.push_back(keyCode);
    }
    auto info = ns::Dictionary::create({{voice::kTypeKey, ns::str(voice::text(press))},
                                        {voice::kKeyCodeKey, ns::str(std::to_string(keyCode))}});
    ns::NotificationCenter::defaultCenter().postNotificationName(settings::kKeyNotification, nullptr, info);
    if (isNetwork_) return;
    ns::systemLog("no network: the key's release is passed on, as its press was");
  }
  if (HLAppAdaptWindow_) HLAppAdaptWindow_->close();
  HLAppAdaptWindow_ = openNotice(HLChangeLanguage::localizedString("networksoundnolinkString"));
}
