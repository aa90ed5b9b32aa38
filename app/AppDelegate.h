// The application delegate: owner of everything that lives for the whole process (the status
// items and the icon's popover, the main window with its main view controller, the network
// watch, the version window, the 5-second serial-number timer and the key capture), and the
// start-up sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppPlatform.h"
#include "VoiceKeys.h"
#include "appkit/application.h"
#include "appkit/event_monitor.h"
#include "appkit/nib.h"
#include "foundation/object.h"
#include "input/key_event.h"

class QMainWindow;
class QWidget;
class HLAppAdaptWindowController;
class HLCoreMainViewController;
class HLCorePopupWindows;
class HLCorePrivatilyWindowController;
class HLCoreVersionWindowController;
class HLCoreVoiceController;
class HLFoundationListViewController;
class HLPastePolicy;
namespace appkit {
class EventHook;
class Popover;
class StatusItem;
}  // namespace appkit
namespace dispatch {
class SerialQueue;
class Timer;
}  // namespace dispatch
namespace input {
class EventTap;
class KeySynthesizer;
}  // namespace input
namespace netclient {
class VTNetworkReachabilityManager;
}
namespace ns {
class Notification;
}
namespace sys {
class AudioSystem;
}

class AppDelegate : public appkit::ApplicationDelegate, public appkit::NibOwner {
 public:
  AppDelegate();
  explicit AppDelegate(AppPlatform platform);
  ~AppDelegate() override;

  // ---- application delegate ----
  void applicationDidFinishLaunching() override;
  // Queues the key capture's installation on the main queue.
  void applicationDidBecomeActive() override;
  // Says which texts waiting to be pasted were not (the texts themselves at debug level only).
  void applicationWillTerminate() override;
  // Brings the main window to the front as key window, restoring it when it was minimized.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // ---- start-up pieces ----
  void showPopView();
  void showMyPopover();
  void getNetworkState();
  // What a reachability status does: the verdict, and the notice when there is no network.
  void handleReachabilityStatus(long status);
  // Closes the no-network notices on screen (the main window was closed).
  void closeNotices();
  void checkVersion();
  // What the version reply does (on the main queue).
  void handleVersionReply(long code, const ns::Id& reply);
  // True when this build's version is lower than `remote`, compared number by number
  // ("1.0.9" < "1.0.10" < "1.1").
  bool localCompareWithAppStoreVerson(const std::string& remote) const;
  void updateDeviceList();
  void getUSBHardwareInfo();
  void getAudioAuthentication();

  // ---- settings ----
  // First-use defaults.
  void initBaseData();
  // Per-start settings.
  void checkCountry();

  // ---- key capture ----
  // Installs the key capture once; without the rights to take the keys, opens the help page
  // that explains them.
  void checkKeyCode();
  // The filter, on the capture's thread: the mouse's keys are always swallowed and handed to
  // the delegate on the main queue; everything else passes.
  static input::FilterResult filterKeyEvent(const input::KeyEvent& event, const std::weak_ptr<AppDelegate*>& delegate);
  // On the main queue: posts "KeyNSNotificationCenter", or shows the no-network message (a
  // release whose press was posted is posted then as well).
  void postNotificationWithKeyCode(std::uint16_t keyCode, voice::KeyPress press);
  // The help page opened when the keys cannot be taken.
  static std::string inputAccessHelpURL();

  // ---- word translation (AppDelegateWordTranslation.cpp) ----
  // Installs the global mouse monitors, once.
  void addEvent();
  // A left-button release seen by the monitors: after a drag of at least 10 points, the trigger.
  void handleMouseUp(const appkit::Event& event);
  // Closes the trigger windows and, 0.2 s later, opens one at the pointer for the selected text.
  void showTranslationWindows();
  void closeWorldTranslationWindows();
  // Closes every trigger window `seconds` from now; one timer, restarted by each call.
  void closeWindowsWithTime(int seconds);

  // ---- what the delegate holds, to read ----
  // The main window (from the interface file) and what start-up made.
  QMainWindow* window() const { return window_; }
  appkit::StatusItem* statusItem() const { return statusItem_.get(); }
  appkit::StatusItem* demoItem() const { return demoItem_.get(); }
  appkit::Popover* popover() const { return popover_.get(); }
  HLFoundationListViewController* popoverContent() const { return popoverContent_.get(); }
  HLCoreMainViewController* mainViewController() const { return mainViewController_.get(); }
  // The voice functions of the mouse's buttons and their pop-up windows.
  HLCorePopupWindows* voicePopups() const { return voicePopups_.get(); }
  HLCoreVoiceController* voiceController() const { return voiceController_.get(); }
  input::KeySynthesizer* keySynthesizer() const { return keySynthesizer_.get(); }
  netclient::VTNetworkReachabilityManager* reachability() const { return reachability_.get(); }
  // False from a report of no network until the next report of one.
  bool isNetwork() const { return isNetwork_; }
  // The no-network notices of the network watch, kept while they may be on screen.
  const std::vector<std::unique_ptr<HLAppAdaptWindowController>>& networkNotices() const { return networkNotices_; }
  // The no-network notice of a mouse key pressed without a network.
  HLAppAdaptWindowController* HLAppAdaptWindow() const { return HLAppAdaptWindow_.get(); }
  // The notice that another program holds some of the mouse's keys.
  HLAppAdaptWindowController* keysHeldNotice() const { return keysHeldNotice_.get(); }
  HLCoreVersionWindowController* versionwindow() const { return versionwindow_.get(); }
  appkit::GlobalEventMonitor* mouseMonitor() const { return mouseMonitor_.get(); }
  // The start-up's version check is over: answered and acted on, failed, or not made.
  bool versionCheckSettled() const { return versionCheckSettled_; }

  // ---- named by the design, used by nothing ----
  // The design names these; nothing in the application reads them, sets them or needs what they
  // do. They are kept so that code and design read side by side.
  // Nothing sets it.
  std::optional<appkit::Event> upEvent;
  // Cleared by windowDidClose, which nothing calls.
  bool isWorldTranslationWindow = false;
  // 0 from start-up on.
  std::uint8_t isShowMsg = 0;
  // NO from start-up on, and again when microphone access was denied.
  bool isShowPrivatily = false;
  // Nothing sets it.
  std::unique_ptr<HLCorePrivatilyWindowController> Privatilywindow;
  // Called where the permission-help window would open; it opens none.
  void showCorePrivatilyWindow() {}
  void windowDidClose(const ns::Notification&) { isWorldTranslationWindow = false; }
  // Observes every window's closing, from start-up on; does nothing with it.
  void willClose(const ns::Notification&) {}
  // The language pairs for the current interface language.
  void updateLanguage();
  // Posts the copy key (Ctrl+C) to the focused application through the key synthesizer. The
  // word translation's trigger no longer uses it: it reads the selection the desktop already keeps.
  void sendPost();
  // Hides every trigger window at once.
  void closewordwindowsub();

 private:
  // A new notice (the message window) on top, beside the main window, saying `text`.
  std::unique_ptr<HLAppAdaptWindowController> openNotice(const std::string& text);
  void onAudioQueue(std::function<void(sys::AudioSystem&)> work);

  AppPlatform platform_;
  // Tasks queued for later hold this weakly; it goes with the delegate.
  std::shared_ptr<AppDelegate*> alive_;
  // The main window and its content view, from the interface file.
  QMainWindow* window_ = nullptr;
  QWidget* contentView_ = nullptr;
  std::unique_ptr<appkit::StatusItem> statusItem_;
  std::unique_ptr<appkit::StatusItem> demoItem_;
  std::unique_ptr<appkit::Popover> popover_;
  std::unique_ptr<HLFoundationListViewController> popoverContent_;
  std::unique_ptr<HLCoreMainViewController> mainViewController_;
  std::shared_ptr<HLCorePopupWindows> voicePopups_;
  std::unique_ptr<HLCoreVoiceController> voiceController_;
  std::shared_ptr<input::KeySynthesizer> keySynthesizer_;
  // How the voice functions' texts are pasted (with a key synthesizer only).
  std::shared_ptr<HLPastePolicy> pastePolicy_;
  bool isNetwork_ = true;
  std::unique_ptr<HLCoreVersionWindowController> versionwindow_;
  std::unique_ptr<dispatch::Timer> usbchecktimer_;
  std::unique_ptr<HLAppAdaptWindowController> HLAppAdaptWindow_;
  std::vector<std::unique_ptr<HLAppAdaptWindowController>> networkNotices_;
  std::unique_ptr<input::EventTap> eventTap_;
  std::unique_ptr<HLAppAdaptWindowController> keysHeldNotice_;
  std::shared_ptr<netclient::VTNetworkReachabilityManager> reachability_;
  // Word translation: the last left-button press and drag the monitors saw, the monitors, and the
  // timer that closes the trigger windows.
  std::optional<appkit::Event> downEvent_;
  std::optional<appkit::Event> dragEvent_;
  std::unique_ptr<appkit::GlobalEventMonitor> mouseMonitor_;
  std::unique_ptr<dispatch::Timer> wordWindowTimer_;
  bool toldUntrusted_ = false;
  // The mouse's keys whose press was posted and whose release was not yet.
  std::vector<std::uint16_t> keysDownPosted_;
  bool versionCheckSettled_ = false;  // main thread
  std::unique_ptr<dispatch::SerialQueue> audioQueue_;
  std::shared_ptr<sys::AudioSystem> audio_;  // used on audioQueue_ only
  // Closes the notices with the main window.
  std::unique_ptr<appkit::EventHook> mainWindowWatch_;
};
