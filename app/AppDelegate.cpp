#include "AppDelegate.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <array>
#include <chrono>
#include <cstdio>

#include "HLChangeLanguage.h"
#include "HLCoreLogManager.h"
#include "SettingsKeys.h"
#include "VersionCompare.h"
#include "appkit/workspace.h"
#include "dispatch/main_queue.h"
#include "foundation/bundle.h"
#include "foundation/file_manager.h"
#include "foundation/notification_center.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"

namespace {

ns::UserDefaults& defaults() { return ns::UserDefaults::standardUserDefaults(); }

std::string describe(const ns::Id& value) { return value ? value->description() : "(null)"; }

bool isMouseKey(std::uint16_t code) { return code == 79 || code == 80 || code == 90; }

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(AppPlatform::system()) {}

AppDelegate::AppDelegate(AppPlatform platform)
    : appkit::NibOwner("MainMenu"),
      platform_(std::move(platform)),
      alive_(std::make_shared<AppDelegate*>(this)),
      audioQueue_(std::make_unique<dispatch::SerialQueue>("Audio Devices Queue")) {
  outlet("window", &window);
  outlet("contentView", &contentView);
}

AppDelegate::~AppDelegate() {
  if (eventTap) eventTap->stop();  // its callback is not called after this
  alive_.reset();
  if (reachability) {
    reachability->setReachabilityStatusChangeBlock(nullptr);
    reachability->stopMonitoring();
  }
  usbchecktimer.reset();
  audioQueue_.reset();  // lets queued audio work finish
}

// ---- Start-up ------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
  // 1. The title item and launch at login follow "loSwitchOn" as it stands before the first-use
  //    values are written (step 9), so on a fresh installation they come from the second start.
  if (defaults().boolForKey(settings::kStatusItemSwitchOn)) {
    statusItem = std::make_unique<appkit::StatusItem>(appkit::kVariableStatusItemLength);
    statusItem->setTitle("Norvo");
    if (platform_.setLoginItemEnabled) {
      platform_.setLoginItemEnabled(defaults().boolForKey(settings::kLaunchAtLoginSwitchOn));
    }
  }
  // 2.-3. The network watch.
  isNetwork = true;
  getNetworkState();
  // 4. The log of this run starts empty.
  HLCoreLogManager::remove();
  // 5. The interface language.
  HLChangeLanguage::initUserLanguage();
  if (auto code = HLChangeLanguage::userLanguage()) HLChangeLanguage::setUserLanguage(*code);
  // 6. The icon item and its popover.
  showPopView();
  // 7. The version check.
  checkVersion();
  // 9. First-use and per-start settings.
  initBaseData();
  checkCountry();
  // 10. The main window and its view controller.
  loadRoot();
  mainViewController = std::make_unique<HLCoreMainViewController>();
  QWidget* mainView = mainViewController->view();
  auto* layout = new QVBoxLayout(contentView);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mainView);  // the content view now owns the view
  // The voice functions: they listen to the mouse's keys from here on.
  voicePopups = std::make_shared<HLCorePopupWindows>();
  HLCoreVoiceServices services = platform_.voiceServices ? platform_.voiceServices() : HLCoreVoiceServices{};
  if (platform_.makeKeySynthesizer) keySynthesizer = platform_.makeKeySynthesizer();
  if (keySynthesizer) {
    services.postPaste = [synthesizer = keySynthesizer] {
      // What the paste key inserts (at debug level: the user's words).
      if (auto text = appkit::Pasteboard::general()->stringForType(appkit::kPasteboardTypeString)) {
        ns::debugLog("paste: " + *text);
      }
      if (!synthesizer->post(input::kPasteChord)) ns::systemLog("the paste key could not be posted");
    };
  }
  voiceController = std::make_unique<HLCoreVoiceController>(std::move(services), voicePopups);
  voiceController->initialize();
  voiceController->baseData();
  voiceController->observeKeyNotifications();
  // A change of the interface language rewrites the language defaults before the pages reload.
  mainViewController->onLanguageChange = [this] { voiceController->reloadBaseData(); };
  // 12. Where the log and the recordings are.
  HLCoreLogManager::setLogWithLog("日志路径--" + HLCoreLogManager::logFilePath() + " \n");
  auto documents = ns::searchPathForDirectoriesInDomains(ns::SearchPathDirectory::documents);
  HLCoreLogManager::setLogWithLog("录音文件路径--" + (documents.empty() ? std::string() : documents.front()) + " \n");
  // 13. The audio devices.
  updateDeviceList();
  // 14. The mouse's serial number every 5 seconds.
  std::weak_ptr<AppDelegate*> weak = alive_;
  usbchecktimer = std::make_unique<dispatch::Timer>(std::chrono::seconds(5), true, dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) (*self)->getUSBHardwareInfo();
  });
  // 15. Microphone permission.
  getAudioAuthentication();
  // 16. The serial number once at once.
  getUSBHardwareInfo();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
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
  if (window) {
    window->show();
    window->raise();
    window->activateWindow();
  }
  return true;
}

// ---- Status items ---------------------------------------------------------------------------------

void AppDelegate::showPopView() {
  demoItem = std::make_unique<appkit::StatusItem>(appkit::kSquareStatusItemLength);
  demoItem->setImage(appkit::iconNamed("bar_icon"));
  popover = std::make_unique<appkit::Popover>();
  popover->setBehavior(appkit::PopoverBehavior::transient);
  popoverContent = std::make_unique<HLFoundationListViewController>();
  popover->setContentViewController(popoverContent.get());
  demoItem->setAction([this] { showMyPopover(); });
}

void AppDelegate::showMyPopover() {
  popover->showRelativeToRect(demoItem->buttonGeometry(), appkit::RectEdge::maxY);
}

// ---- Network ----------------------------------------------------------------------------------

void AppDelegate::getNetworkState() {
  if (!platform_.reachabilityManager) return;
  reachability = platform_.reachabilityManager();
  if (!reachability) return;
  std::weak_ptr<AppDelegate*> weak = alive_;
  reachability->setReachabilityStatusChangeBlock([weak](long status) {
    if (auto self = weak.lock()) (*self)->handleReachabilityStatus(status);
  });
  reachability->startMonitoring();
}

void AppDelegate::handleReachabilityStatus(long status) {
  isNetwork = true;
  ns::systemLog("网络状态 " + std::to_string(status));
  switch (status) {
    case -1:
      ns::systemLog("网络错误");
      [[fallthrough]];
    case 0: {
      ns::systemLog("没有连接网络");
      isNetwork = false;
      // Notices the user closed are let go; the others stay until closed.
      std::erase_if(networkNotices, [](const auto& n) { return !n->isVisible(); });
      auto notice = std::make_unique<HLAppAdaptWindowController>();
      notice->setLevel(appkit::kModalPanelWindowLevel);
      notice->orderFront();
      placeNotice(*notice);
      notice->reloadWithText(HLChangeLanguage::localizedString("networknolinkString"));
      networkNotices.push_back(std::move(notice));
      break;
    }
    case 1:
      ns::systemLog("手机自带网络");
      break;
    case 2:
      ns::systemLog("wifi");
      break;
    default:
      break;
  }
}

void AppDelegate::placeNotice(HLAppAdaptWindowController& notice) {
  if (!window) loadRoot();
  const QRect frame = appkit::fromQtRect(window->frameGeometry());
  notice.setFrameOrigin(frame.topLeft() + QPoint(200, 200));
}

// ---- Version check -------------------------------------------------------------------------------

void AppDelegate::checkVersion() {
  versionCheckSettled_ = true;  // until a request is on its way
  if (!platform_.getVersionData) return;
  auto base = defaults().stringForKey(settings::kProductUpdateBaseURL);
  if (!base || base->empty()) return;
  versionCheckSettled_ = false;
  std::string url = base->utf8();
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/admin/product/Product/get_product_update?fr_id=9";
  std::weak_ptr<AppDelegate*> weak = alive_;
  platform_.getVersionData(url, [weak](long code, ns::Id reply) {
    if (auto self = weak.lock()) (*self)->handleVersionReply(code, reply);
  });
}

void AppDelegate::handleVersionReply(long code, const ns::Id& reply) {
  ns::systemLog("version --" + describe(reply));
  // Settled here unless a newer version's window is still to open (on the main queue below).
  versionCheckSettled_ = true;
  if (code == 1 || !reply) return;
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
    if (d.versionwindow) d.versionwindow->close();
    d.versionwindow = std::make_unique<HLCoreVersionWindowController>();
    d.versionwindow->getVersionData = d.platform_.getVersionData;
    d.versionwindow->setLevel(appkit::kModalPanelWindowLevel);
    d.versionwindow->orderFront();
  });
}

bool AppDelegate::localCompareWithAppStoreVerson(const std::string& remote) const {
  std::string local;
  if (auto v = ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"))) {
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
    auto list = ns::MutableArray::create();
    for (const auto& device : *devices) {
      auto entry = ns::MutableDictionary::create();
      entry->setObject(ns::str(device.id), "id");
      if (!device.name.empty()) entry->setObject(ns::str(device.name), "name");
      if (device.inputChannels) entry->setObject(ns::Number::withInt(*device.inputChannels), "ich");
      if (device.outputChannels) entry->setObject(ns::Number::withInt(*device.outputChannels), "och");
      list->addObject(entry);
    }
    const std::string text = list->description();
    dispatch::mainQueue().async([weak, text] {
      if (!weak.lock()) return;
      ns::systemLog("-----deviceArray---" + text + "---");
      HLCoreLogManager::setLogWithLog("\n 获取到的Mac的设备：" + text + " \n");
    });
  });
}

void AppDelegate::getAudioAuthentication() {
  ns::systemLog("getAudioAuthentication");
  onAudioQueue([](sys::AudioSystem& audio) {
    switch (audio.microphoneAuthorization()) {
      case sys::MicrophoneAuthorization::notDetermined:
        (void)audio.microphoneAuthorization();  // the request; its answer is not used
        break;
      case sys::MicrophoneAuthorization::restricted:
        ns::systemLog("getAudioAuthentication4444");
        break;
      case sys::MicrophoneAuthorization::denied:
        (void)audio.microphoneAuthorization();  // asked again
        ns::systemLog("getAudioAuthentication2222");
        break;
      case sys::MicrophoneAuthorization::authorized:
        break;
    }
  });
}

// ---- Mouse serial number -----------------------------------------------------------------------

void AppDelegate::getUSBHardwareInfo() {
  if (!platform_.readMouseSerialNumber) return;
  auto serial = platform_.readMouseSerialNumber(eventTap.get());
  if (!serial || serial->empty()) return;
  auto previous = defaults().stringForKey(settings::kMouseSerialNumber);
  defaults().setString(*serial, settings::kMouseSerialNumber);
  defaults().synchronize();
  ns::systemLog("old sn:" + (previous ? previous->utf8() : std::string("(null)")));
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
    d.removePersistentDomainForName(ns::Bundle::mainBundle().bundleIdentifier());
    HLChangeLanguage::initUserLanguage();
    if (auto code = HLChangeLanguage::userLanguage()) HLChangeLanguage::setUserLanguage(*code);
  }
  if (firstUse) return;  // a marker of another text: emptied now, filled at the next start
  d.setString("Vietnamese", settings::kDictationString);
  d.setString("64", settings::kDictationValue);
  d.setString("English", settings::kTranslationTargetString);
  d.setString("3", settings::kTranslationTargetValue);
  d.setString("Vietnamese", settings::kWordOriginalTranslationString);
  d.setString("64", settings::kWordOriginalTranslationValue);
  d.setString("English(US)", settings::kWordTargetTranslationString);
  d.setString("3", settings::kWordTargetTranslationValue);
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
  d.setString("Google", settings::kSearchEngineString);
  d.synchronize();
}

void AppDelegate::updateLanguage() {
  auto& d = defaults();
  const std::string language = HLChangeLanguage::userLanguage().value_or("");
  const bool ipLocation = d.boolForKey(settings::kIpLocation);
  ns::systemLog("updata language---" + language);
  // The four language pairs (display text, value): dictation, voice-translation target, word
  // source, word target.
  struct Pair {
    const char* text;
    const char* value;
  };
  static constexpr Pair kKeys[] = {
      {settings::kDictationString, settings::kDictationValue},
      {settings::kTranslationTargetString, settings::kTranslationTargetValue},
      {settings::kWordOriginalTranslationString, settings::kWordOriginalTranslationValue},
      {settings::kWordTargetTranslationString, settings::kWordTargetTranslationValue},
  };
  std::array<Pair, 4> p;
  if (language == "zh-Hans" || language == "zh-Hant") {
    p = {{{"普通话(中国)", ipLocation ? "zh_cn" : "0"}, {"英语", "3"}, {"中文简体(中国)", "0"}, {"英语", "3"}}};
  } else if (language == "zh-HK") {
    p = {{{"普通話(中國)", ipLocation ? "zh_cn" : "0"}, {"英語", "3"}, {"中文簡體(中國)", "0"}, {"英語", "3"}}};
  } else if (language == "vi") {
    p = {{{"Tiếng Việt (Việt Nam)", "64"}, {ipLocation ? "英语" : "English", "3"}, {"Tiếng Việt (Việt Nam)", "64"},
          {"English(US)", "3"}}};
  } else if (language == "id") {
    p = {{{"Vietnamese", "64"}, {"English", "3"}, {"Vietnamese", "64"}, {"English(US)", "3"}}};
  } else if (language == "ja") {
    p = {{{"日本語", "18"}, {"英語(アメリカ)", "3"}, {"日本語", "18"}, {"英語(アメリカ)", "3"}}};
  } else {
    p = {{{"English(US)", ipLocation ? "en_us" : "3"}, {"Japanese", "18"}, {"English(US)", "3"}, {"Japanese", "18"}}};
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    d.setString(p[i].text, kKeys[i].text);
    d.setString(p[i].value, kKeys[i].value);
    d.synchronize();
  }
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
  if (eventTap && !eventTap->isTrusted()) {
    eventTap->stop();
    eventTap.reset();
  }
  if (!eventTap) {
    if (!platform_.makeEventTap) return;
    eventTap = platform_.makeEventTap();
    if (!eventTap) return;
    std::weak_ptr<AppDelegate*> weak = alive_;
    // The tap's thread only decides; the work happens on the main queue.
    eventTap->start([weak](const input::KeyEvent& event) { return filterKeyEvent(event, weak); });
  }
  if (!eventTap->isTrusted() && !toldUntrusted_) {
    toldUntrusted_ = true;
    showCorePrivatilyWindow();
    ns::systemLog("key capture: the mouse's keys cannot be taken; opening the help page");
    const std::string url = inputAccessHelpURL();
    if (!url.empty()) appkit::Workspace::shared().openURL(url);
  }
}

input::FilterResult AppDelegate::filterKeyEvent(const input::KeyEvent& event,
                                                const std::weak_ptr<AppDelegate*>& weak) {
  const auto type = static_cast<std::uint32_t>(event.type);
  if ((type != 10 && type != 11) || !isMouseKey(event.keyCode)) return input::FilterResult::pass;
  const std::uint16_t code = event.keyCode;
  dispatch::mainQueue().async([weak, code, type] {
    if (auto self = weak.lock()) (*self)->postNotificationWithKeyCode(code, type);
  });
  return input::FilterResult::swallow;
}

void AppDelegate::postNotificationWithKeyCode(std::uint16_t keyCode, std::uint32_t eventType) {
  if (isNetwork) {
    dragEvent.reset();  // a mouse key between a drag and its release: the release starts nothing
    auto info = ns::Dictionary::create({{"type", ns::str(std::to_string(eventType))},
                                        {"keycode", ns::str(std::to_string(keyCode))}});
    ns::NotificationCenter::defaultCenter().postNotificationName(settings::kKeyNotification, nullptr, info);
    return;
  }
  if (HLAppAdaptWindow) HLAppAdaptWindow->close();
  auto notice = std::make_unique<HLAppAdaptWindowController>();
  notice->setLevel(appkit::kModalPanelWindowLevel);
  notice->orderFront();
  placeNotice(*notice);
  notice->reloadWithText(HLChangeLanguage::localizedString("networksoundnolinkString"));
  HLAppAdaptWindow = std::move(notice);
}
