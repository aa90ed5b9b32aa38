// The main window's view controller: the title bar with its three buttons (background popover,
// help page, interface-language popover), the header with the four page tabs, the background
// picture, and the five pages shown one at a time in the page area (languages, the start page;
// actions; other settings; help; AI-adapted applications). It answers the notifications that
// ask for a page, rebuilds everything after a change of the interface language, and presents the
// pages' pickers as popovers.
//
// The voice functions of the mouse live beside it (HLCoreVoiceController).
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "HLAIAdaptView.h"
#include "HLCoreActionSettingView.h"
#include "HLCoreHelpView.h"
#include "HLCoreLanguageSettingView.h"
#include "HLMainCustomButton.h"
#include "HLMainHeaderCustomView.h"
#include "HLPopoverPresenter.h"
#include "HLTitleView.h"
#include "XFCoreOtherSetting.h"
#include "appkit/local_event_monitor.h"
#include "appkit/nib.h"
#include "appkit/popover.h"
#include "foundation/notification_center.h"
#include "foundation/values.h"

class HLCoreVoiceController;

class HLCoreMainViewController : public appkit::ViewController, public HLPopoverPresenter {
 public:
  // Module types of the header's tabs and of the title buttons.
  enum : long { kAppModule = 101, kLanguageModule = 102, kActionModule = 103, kOtherModule = 104 };
  enum : long { kHelpTitleSetting = 201, kColorTitleSetting = 202 };
  // The background when none is chosen.
  static constexpr const char* kDefaultBackground = "bgImage-1";

  HLCoreMainViewController();
  ~HLCoreMainViewController() override;

  // ---- Outlets --------------------------------------------------------------------------------
  HLMainHeaderCustomView* headerView = nullptr;
  QWidget* BgView = nullptr;  // the pages' container
  QLabel* bgImageView = nullptr;
  HLTitleView* titleBarView = nullptr;
  QLabel* titleTF = nullptr;
  HLMainCustomButton* appBtn = nullptr;
  HLMainCustomButton* languageBtn = nullptr;
  HLMainCustomButton* actionBtn = nullptr;
  HLMainCustomButton* otherBtn = nullptr;
  HLMainCustomButton* titleColorBtn = nullptr;
  HLMainCustomButton* helpBtn = nullptr;
  HLMainCustomButton* titleLanguageBtn = nullptr;

  // ---- Pages (made on first use; nullptr when the page's interface file cannot be loaded) ----
  HLAIAdaptView* aiAdaptView();
  HLCoreHelpView* mouseHelpView();
  XFCoreOtherSetting* otherSettingView();
  HLCoreActionSettingView* coreActionSettingView();
  HLCoreLanguageSettingView* coreLanguageSettingView();

  // The voice functions beside it (not owned), set by their owner: `initialize` returns their
  // press state to idle.
  HLCoreVoiceController* voiceController = nullptr;

  // ---- Set-up and switching --------------------------------------------------------------------
  // The window's look (background, tabs, title buttons), the language page, and the press state
  // of the voice functions.
  void initialize();
  void selectedAppBtn();
  void selectedLanguageBtn();
  void selectedActionBtn();
  void selectedOtherBtn();
  // The header's tab callback: 101 adapted applications, 102 languages, 103 actions, 104 other
  // settings; anything else does nothing.
  void moduleClickWithType(long type);
  // 202 opens the background popover, 201 shows the help page; anything else does nothing.
  void titleSettingTypeWithType(long type);
  // Actions of the title buttons ("colorBtn:", "helpBtn:", "languageBtn:").
  void colorBtnClick(QWidget* sender = nullptr);
  void helpBtnClick(QWidget* sender = nullptr);
  void languageBtnClick(QWidget* sender = nullptr);
  // Opens the background popover.
  void showPopView();
  // Rebuilds the pages after a change of the interface language.
  void changeLanguage();

  // ---- Notification handlers -------------------------------------------------------------------
  void translationSetting();  // "translationSettingNSNotification"
  void mainPage();            // "HLMainSettingNSNotification"
  void IPChange();            // "IPChangeNSNotificationCenter"
  void helpEnter();           // "HLMainHelpNSNotification"
  void languageChange();      // "HLChangeLanguageChange"
  void serialNumberChange();  // "MouseSerialNumberChangeNSNotificationCenter"
  // "WebSocketErrorNSNotificationCenter" and "WebSocketErrorWithCodeNSNotificationCenter": a
  // failed voice session is reported by its own pop-up, so these do nothing.
  void webSocketError() {}
  void webSocketErrorCode(const ns::Notification&) {}
  // Called first on "HLChangeLanguageChange" (the language defaults are rewritten there).
  std::function<void()> onLanguageChange;

  // ---- Bookmarks of file actions ---------------------------------------------------------------
  // The file URL of a file action's bookmark; nullptr when the data is not one.
  static ns::Ref<ns::URL> urlFromBookmark(const ns::Data& bookmark);

  // ---- Keys -----------------------------------------------------------------------------------
  // The key events of the application's own windows pass by here (the local monitors installed
  // when the view loads) and go on to their windows unchanged.
  void keyDown(const appkit::Event&) {}
  void keyUp(const appkit::Event&) {}

  // ---- Popovers --------------------------------------------------------------------------------
  void presentViewController(std::unique_ptr<HLPopoverViewController> controller, const QRect& rect, QWidget* ofView,
                             appkit::RectEdge preferredEdge, appkit::PopoverBehavior behavior) override;
  void dismissViewController(HLPopoverViewController* controller) override;
  // The controller presented last and its popover (kept until the next one is presented).
  HLPopoverViewController* presentedViewController() const { return presented_.get(); }
  appkit::Popover* presentedPopover() const { return popover_.get(); }

 protected:
  void viewDidLoad() override;

 private:
  enum class Page { app, help, other, action, language };
  static constexpr Page kPages[] = {Page::app, Page::help, Page::other, Page::action, Page::language};
  // Shows `page` and hides the other pages that have been made; `tab` gets state 3 and the other
  // tabs state 0 (no tab: all four 0).
  void showPage(Page page, HLMainCustomButton* tab);
  // Shows `page` (making it first when needed) and hides the other pages that have been made.
  void showPage(Page page);
  // The page, made first when there is none; made pages start hidden.
  QWidget* pageView(Page page);
  // The page when it has been made, else none.
  appkit::ViewController* madePage(Page page) const;
  // Places a new page's view in the page area.
  void addPage(appkit::ViewController& page, bool platformFrame);
  // The frame of the page area in its superview, in the platform's bottom-left coordinates.
  QRect bgViewPlatformFrame() const;
  void layoutPages();
  void bringWindowToFront();
  void setBackground(const std::string& imageName);
  void setUpTab(HLMainCustomButton* tab, const char* normalImage, const char* selectedImage, const char* titleKey);
  void observeNotifications();
  template <bool kSetTarget, class P>
  P* page(std::unique_ptr<P>& held, bool platformFrame);
  template <class P>
  void dropPage(std::unique_ptr<P>& held);

  std::unique_ptr<HLAIAdaptView> aiAdaptView_;
  std::unique_ptr<HLCoreHelpView> mouseHelpView_;
  std::unique_ptr<XFCoreOtherSetting> otherSettingView_;
  std::unique_ptr<HLCoreActionSettingView> coreActionSettingView_;
  std::unique_ptr<HLCoreLanguageSettingView> coreLanguageSettingView_;

  // The local key-down and key-up monitors.
  appkit::LocalEventMonitor::MonitorId keyDownMonitor_ = 0;
  appkit::LocalEventMonitor::MonitorId keyUpMonitor_ = 0;

  std::unique_ptr<HLPopoverViewController> presented_;
  std::unique_ptr<appkit::Popover> popover_;  // goes before the controller whose view it shows
  // Keeps the pages as large as the page area.
  std::unique_ptr<QObject> resizeWatcher_;
};
