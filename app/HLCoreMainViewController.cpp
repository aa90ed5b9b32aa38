/*
 * Drives the main window: header tabs, title buttons and a page area (BgView) holding five
 * settings pages, shown one at a time. Pages are made only when first shown or asked for, laid out
 * again whenever the page area is resized, and all dropped and rebuilt when the interface language
 * changes. The constructor binds outlet and action names; `viewDidLoad` then installs key
 * monitors, the resize hook, the initial page, the header's module callback and the notification
 * observers, and the destructor removes them. Title buttons open popovers for the interface
 * language and the background, and only the latest popover and its controller are held.
 */
#include "HLCoreMainViewController.h"

#include <QEvent>

#include "HLActionModel.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"
#include "HLCoreVoiceController.h"
#include "HLLanguageSettingsViewController.h"
#include "HLPLWebSocketManager.h"
#include "HLTitleColorSettingViewController.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "appkit/event_hook.h"
#include "appkit/workspace.h"
#include "dispatch/main_queue.h"
#include "foundation/notification_center.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

namespace {

// Normal and hover share kTabColor, so a tab under the pointer does not change colour; only the
// selected state uses kTabSelectedColor.
constexpr std::uint32_t kTabColor = 0x999999;
constexpr std::uint32_t kTabSelectedColor = 0x2A99FF;

QString text(const char* key) { return QString::fromStdString(HLChangeLanguage::localizedString(key)); }

// Popovers open from buttons, which are flipped views (y grows downwards): their max-Y edge is
// the lower one on the screen.
appkit::RectEdge screenEdge(appkit::RectEdge edge) {
  // Swaps the two vertical edges and passes the others through: maxY, the edge both popovers ask
  // for, becomes minY.
  switch (edge) {
    case appkit::RectEdge::maxY: return appkit::RectEdge::minY;
    case appkit::RectEdge::minY: return appkit::RectEdge::maxY;
    default: return edge;
  }
}

}  // namespace

// Outlet and action names are bound to members and handlers here; the members are used only from
// `viewDidLoad` on.
HLCoreMainViewController::HLCoreMainViewController() : appkit::ViewController("HLCoreMainViewController") {
  HLMainCustomButton::registerViewClass();
  HLMainHeaderCustomView::registerViewClass();
  HLTitleView::registerViewClass();
  outlet("headerView", &headerView);
  outlet("BgView", &BgView);
  outlet("bgImageView", &bgImageView);
  outlet("titleBarView", &titleBarView);
  outlet("titleTF", &titleTF);
  outlet("appBtn", &appBtn);
  outlet("languageBtn", &languageBtn);
  outlet("actionBtn", &actionBtn);
  outlet("otherBtn", &otherBtn);
  outlet("titleColorBtn", &titleColorBtn);
  outlet("helpBtn", &helpBtn);
  outlet("titleLanguageBtn", &titleLanguageBtn);
  action("colorBtn:", [this](QWidget* sender) { colorBtnClick(sender); });
  action("helpBtn:", [this](QWidget* sender) { helpBtnClick(sender); });
  action("languageBtn:", [this](QWidget* sender) { languageBtnClick(sender); });
  // The tabs send their actions to the header, which reports the module type.
  action("appBtnClick:", [this](QWidget* sender) { headerView->appBtnClick(sender); });
  action("languageBtnClick:", [this](QWidget* sender) { headerView->languageBtnClick(sender); });
  action("actionBtnClick:", [this](QWidget* sender) { headerView->actionBtnClick(sender); });
  action("otherBtnClick:", [this](QWidget* sender) { headerView->otherBtnClick(sender); });
}

HLCoreMainViewController::~HLCoreMainViewController() {
  // Observers and monitors go first, since their handlers capture `this`.
  ns::NotificationCenter::defaultCenter().removeObserver(this);
  appkit::LocalEventMonitor::removeMonitor(keyDownMonitor_);
  appkit::LocalEventMonitor::removeMonitor(keyUpMonitor_);
  // The popover is released before the controller shown in it.
  popover_.reset();
  presented_.reset();
  // The header and page area are outlets, only touched when the view was loaded.
  if (isLoaded() && root()) {
    headerView->setModuleTypeBlock(nullptr);
    if (BgView && resizeWatcher_) BgView->removeEventFilter(resizeWatcher_.get());
  }
}

void HLCoreMainViewController::viewDidLoad() {
  // The key events of the application's own windows pass by the controller on their way.
  keyDownMonitor_ = appkit::LocalEventMonitor::addLocalMonitorForEventsMatchingMask(
      appkit::eventMaskFor(appkit::EventType::keyDown), [this](const appkit::Event& event) { keyDown(event); });
  keyUpMonitor_ = appkit::LocalEventMonitor::addLocalMonitorForEventsMatchingMask(
      appkit::eventMaskFor(appkit::EventType::keyUp), [this](const appkit::Event& event) { keyUp(event); });
  // Returns false so the resize event still reaches BgView itself.
  resizeWatcher_ = std::make_unique<appkit::EventHook>(BgView, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::Resize) layoutPages();
    return false;
  });
  // `initialize` comes before the module block and observers, so the first page exists before any
  // tab or notification can switch pages.
  initialize();
  headerView->setModuleTypeBlock([this](long type) { moduleClickWithType(type); });
  observeNotifications();
}

void HLCoreMainViewController::observeNotifications() {
  auto& center = ns::NotificationCenter::defaultCenter();
  // Wraps a member-function handler as a callback; each captures `this`, which is why the
  // destructor removes the controller as observer.
  auto observe = [&](const char* name, void (HLCoreMainViewController::*handler)()) {
    center.addObserver(this, std::string(name), nullptr,
                       [this, handler](const ns::Notification&) { (this->*handler)(); });
  };
  observe(settings::kTranslationSettingNotification, &HLCoreMainViewController::translationSetting);
  observe(settings::kMainSettingNotification, &HLCoreMainViewController::mainPage);
  observe(settings::kIPChangeNotification, &HLCoreMainViewController::IPChange);
  observe(settings::kMainHelpNotification, &HLCoreMainViewController::helpEnter);
  observe(speech::kWebSocketErrorNotification, &HLCoreMainViewController::webSocketError);
  // This notification's handler needs the notification itself, so it is registered without the
  // wrapper.
  center.addObserver(this, std::string(speech::kWebSocketErrorWithCodeNotification), nullptr,
                     [this](const ns::Notification& n) { webSocketErrorCode(n); });
  observe(settings::kChangeLanguageNotification, &HLCoreMainViewController::languageChange);
  observe(settings::kMouseSerialNumberChangeNotification, &HLCoreMainViewController::serialNumberChange);
}

// ---- Set-up -------------------------------------------------------------------------------------

void HLCoreMainViewController::initialize() {
  // The background picture, stretched on both axes.
  auto stored = ns::UserDefaults::standardUserDefaults().stringForKey(settings::kColorSettingBg);
  // The value names a resource: only the background images' own names are taken.
  const std::string background = backgroundImageName(stored ? stored->utf8() : std::string());
  bgImageView->setScaledContents(true);
  setBackground(background);

  // The tabs.
  setUpTab(appBtn, "ai_item_nor", "ai_item", "foundation_app_adapt_btnTitle");
  setUpTab(languageBtn, "language_item_nor", "language_item", "foundation_app_languageSetting_Title");
  setUpTab(actionBtn, "action_item_nor", "action_item", "foundation_app_actionSetting_Title");
  setUpTab(otherBtn, "other_item_nor", "other_item", "foundation_app_otherSetting_btnTitle");
  // Only the tab of the page shown is drawn selected.
  appBtn->setButtonState(HLMainCustomButton::normal);
  // The language tab starts selected to match the language page shown below; `changeLanguage`
  // calls `initialize` again, which resets these states.
  languageBtn->setButtonState(HLMainCustomButton::selectedState);

  // The background button.
  titleColorBtn->setHighlightImage(appkit::imageNamed("ai_color_sel"));
  // The selected image is the normal one, so only the highlight differs.
  titleColorBtn->setNormalImage(appkit::imageNamed("ai_color_nor"));
  titleColorBtn->setSelectedImage(appkit::imageNamed("ai_color_nor"));
  // The title buttons show only an image: their names are for the keyboard and assistive tools.
  titleColorBtn->setAccessibleName(text("foundation_app_title_backgroundString"));
  helpBtn->setAccessibleName(text("foundation_app_list_Title4"));
  titleLanguageBtn->setAccessibleName(text("foundation_app_title_interfaceLanguageString"));

  // The language page shows. The other pages are made when they are first shown or asked for:
  //    a page nobody opens costs neither its widgets nor its start-up work.
  showPage(Page::language);

  // The next press of a mouse key starts a session (unless one is held now).
  if (voiceController) voiceController->initialize();
}

void HLCoreMainViewController::setUpTab(HLMainCustomButton* tab, const char* normalImage, const char* selectedImage,
                                        const char* titleKey) {
  tab->setNormalColor(colorWithRGB(kTabColor));
  tab->setHoverColor(colorWithRGB(kTabColor));
  tab->setSelectedColor(colorWithRGB(kTabSelectedColor));
  tab->setNormalImage(appkit::imageNamed(normalImage));
  tab->setSelectedImage(appkit::imageNamed(selectedImage));
  tab->setTitle(text(titleKey));
}

void HLCoreMainViewController::setBackground(const std::string& imageName) {
  bgImageView->setPixmap(appkit::imageNamed(imageName));
}

// ---- Pages --------------------------------------------------------------------------------------

template <bool kSetTarget, class P>
P* HLCoreMainViewController::page(std::unique_ptr<P>& held, bool platformFrame) {
  // A page already made is returned as is; a new one is loaded first, and on a load error it is
  // logged and dropped, leaving `held` empty so the next call tries again.
  if (held) return held.get();
  auto made = std::make_unique<P>();
  try {
    made->view();
  } catch (const appkit::NibLoadError& error) {
    ns::systemLog(std::string("page not loaded: ") + error.what());
    return nullptr;
  }
  // Only pages that take the controller as target get it, chosen at compile time.
  if constexpr (kSetTarget) made->setTarget(this);
  // `held` is set before `addPage`, so the page is owned even while it is being placed.
  held = std::move(made);
  addPage(*held, platformFrame);
  return held.get();
}

// Only this page is placed by the platform frame.
HLAIAdaptView* HLCoreMainViewController::aiAdaptView() { return page<true>(aiAdaptView_, true); }
HLCoreHelpView* HLCoreMainViewController::mouseHelpView() { return page<false>(mouseHelpView_, false); }
XFCoreOtherSetting* HLCoreMainViewController::otherSettingView() {
  // Checked before `page()`, so the login-item hook is set once, on the call that makes the page,
  // and not if loading failed.
  const bool made = !otherSettingView_;
  XFCoreOtherSetting* p = page<true>(otherSettingView_, false);
  if (made && p) {
    p->setLoginItemEnabled = &XFCoreOtherSetting::registerLoginItem;
  }
  return p;
}
HLCoreActionSettingView* HLCoreMainViewController::coreActionSettingView() {
  return page<false>(coreActionSettingView_, false);
}
HLCoreLanguageSettingView* HLCoreMainViewController::coreLanguageSettingView() {
  return page<true>(coreLanguageSettingView_, false);
}

// Never makes a page: pages not yet made give nullptr, so layout and hiding leave them unmade.
appkit::ViewController* HLCoreMainViewController::madePage(Page which) const {
  switch (which) {
    case Page::app: return aiAdaptView_.get();
    case Page::help: return mouseHelpView_.get();
    case Page::other: return otherSettingView_.get();
    case Page::action: return coreActionSettingView_.get();
    case Page::language: return coreLanguageSettingView_.get();
  }
  return nullptr;
}

// Unlike `madePage`, this makes the page when needed; it gives nullptr only when the page could
// not be loaded.
QWidget* HLCoreMainViewController::pageView(Page which) {
  appkit::ViewController* p = nullptr;
  switch (which) {
    case Page::app: p = aiAdaptView(); break;
    case Page::help: p = mouseHelpView(); break;
    case Page::other: p = otherSettingView(); break;
    case Page::action: p = coreActionSettingView(); break;
    case Page::language: p = coreLanguageSettingView(); break;
  }
  return p ? p->view() : nullptr;
}

QRect HLCoreMainViewController::bgViewPlatformFrame() const {
  const QRect frame = BgView->geometry();
  const int superHeight = BgView->parentWidget() ? BgView->parentWidget()->height() : frame.height();
  // Flips BgView's top-left geometry into bottom-left coordinates within its parent: a parent 500
  // high and a frame at y 60, 400 high give y 500 − 60 − 400 = 40.
  return QRect(frame.x(), superHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

namespace {
// Where a page framed `platformFrame` (bottom-left coordinates) sits in a container `height` high.
QRect fromPlatformFrame(const QRect& platformFrame, int height) {
  // The inverse flip: in a container 400 high, a platform frame at y 10, 100 high sits at y 400 −
  // 10 − 100 = 290.
  return QRect(platformFrame.x(), height - platformFrame.y() - platformFrame.height(), platformFrame.width(),
               platformFrame.height());
}
}  // namespace

void HLCoreMainViewController::addPage(appkit::ViewController& page, bool platformFrame) {
  QWidget* v = page.view();
  v->setParent(BgView);  // the page area now owns the page's view
  // The adapted-applications page takes the page area's frame, the others its bounds.
  v->setGeometry(platformFrame ? fromPlatformFrame(bgViewPlatformFrame(), BgView->height()) : BgView->rect());
  // Stored on the view so `layoutPages` can place every page without knowing which one it is.
  v->setProperty("HLPagePlatformFrame", platformFrame);
  v->hide();  // shown when it is the chosen page
}

void HLCoreMainViewController::layoutPages() {
  // The pages keep their place as the page area changes size.
  for (Page page : kPages) {
    appkit::ViewController* p = madePage(page);
    if (!p) continue;
    QWidget* v = p->view();
    const bool platformFrame = v->property("HLPagePlatformFrame").toBool();
    v->setGeometry(platformFrame ? fromPlatformFrame(bgViewPlatformFrame(), BgView->height()) : BgView->rect());
  }
}

template <class P>
void HLCoreMainViewController::dropPage(std::unique_ptr<P>& held) {
  if (!held) return;
  // A page never loaded is not loaded now just to be dropped.
  if (held->isLoaded()) {
    try {
      QWidget* v = held->view();
      v->hide();
      // Taken out of BgView so destroying BgView does not delete the view a second time.
      v->setParent(nullptr);  // out of the page area: the page deletes it with itself
    } catch (const appkit::NibLoadError&) {
      // The view is gone already.
    }
  }
  // The next access makes the page again, with the current language's strings.
  held.reset();
}

// ---- Switching ----------------------------------------------------------------------------------

void HLCoreMainViewController::showPage(Page shown, HLMainCustomButton* tab) {
  // With a null tab (the help page), all four tabs become normal.
  for (HLMainCustomButton* t : {appBtn, languageBtn, actionBtn, otherBtn}) {
    t->setButtonState(t == tab ? HLMainCustomButton::selectedState : HLMainCustomButton::normal);
  }
  showPage(shown);
}

void HLCoreMainViewController::showPage(Page shown) {
  // Made pages other than the chosen one are hidden, then the chosen one is made if needed and
  // shown; if it cannot be made, no page is visible.
  for (Page p : kPages) {
    if (p == shown) continue;
    if (appkit::ViewController* made = madePage(p)) made->view()->setVisible(false);
  }
  if (QWidget* v = pageView(shown)) v->setVisible(true);
}

void HLCoreMainViewController::selectedAppBtn() { showPage(Page::app, appBtn); }

void HLCoreMainViewController::selectedLanguageBtn() {
  showPage(Page::language, languageBtn);
  // Reloaded after showing, so a page made just now is also reloaded.
  if (auto* p = coreLanguageSettingView()) p->reloadData();
}

void HLCoreMainViewController::selectedActionBtn() { showPage(Page::action, actionBtn); }

void HLCoreMainViewController::selectedOtherBtn() { showPage(Page::other, otherBtn); }

void HLCoreMainViewController::moduleClickWithType(long type) {
  // Unknown module types are ignored.
  switch (type) {
    case kAppModule: selectedAppBtn(); break;
    case kLanguageModule: selectedLanguageBtn(); break;
    case kActionModule: selectedActionBtn(); break;
    case kOtherModule: selectedOtherBtn(); break;
    default: break;
  }
}

void HLCoreMainViewController::titleSettingTypeWithType(long type) {
  if (type == kColorTitleSetting) {
    showPopView();
  } else if (type == kHelpTitleSetting) {
    // Help has no tab, so it is shown with a null tab, deselecting all four.
    ns::systemLog("帮助");
    showPage(Page::help, nullptr);
  }
}

void HLCoreMainViewController::colorBtnClick(QWidget*) { titleSettingTypeWithType(kColorTitleSetting); }

void HLCoreMainViewController::helpBtnClick(QWidget*) { titleSettingTypeWithType(kHelpTitleSetting); }

void HLCoreMainViewController::languageBtnClick(QWidget*) {
  auto controller = std::make_unique<HLLanguageSettingsViewController>();
  // Choosing a language rebuilds every page through `changeLanguage`.
  controller->setTitleLanguageSettingBlock([this](const std::string&) { changeLanguage(); });
  // Reading the controller's view loads it, so its size is known before presenting.
  const QRect rect = controller->view()->rect();
  presentViewController(std::move(controller), rect, titleLanguageBtn, appkit::RectEdge::maxY,
                        appkit::PopoverBehavior::transient);
}

void HLCoreMainViewController::showPopView() {
  auto controller = std::make_unique<HLTitleColorSettingViewController>();
  // The chosen image becomes the background now; `initialize` reads the stored name only at set-up
  // and after a language change.
  controller->setTitleColorSettingBlock([this](const std::string& imageName) { setBackground(imageName); });
  const QRect rect = controller->view()->rect();
  presentViewController(std::move(controller), rect, titleColorBtn, appkit::RectEdge::maxY,
                        appkit::PopoverBehavior::transient);
}

void HLCoreMainViewController::changeLanguage() {
  // All pages are dropped so each is rebuilt with new strings the next time it is shown or asked
  // for.
  dropPage(aiAdaptView_);
  dropPage(mouseHelpView_);
  dropPage(otherSettingView_);
  dropPage(coreActionSettingView_);
  dropPage(coreLanguageSettingView_);
  // The app tab is not reset here; `initialize` sets it to normal and selects the language tab.
  languageBtn->setButtonState(HLMainCustomButton::normal);
  actionBtn->setButtonState(HLMainCustomButton::normal);
  otherBtn->setButtonState(HLMainCustomButton::normal);
  initialize();
}

// ---- Notifications ------------------------------------------------------------------------------

void HLCoreMainViewController::bringWindowToFront() {
  // Also out of the minimized state.
  appkit::makeKeyAndOrderFront(view()->window());
}

void HLCoreMainViewController::translationSetting() {
  bringWindowToFront();
  selectedLanguageBtn();
}

// Ends on the language page: the app page is selected and then replaced by the language page.
void HLCoreMainViewController::mainPage() {
  selectedAppBtn();
  bringWindowToFront();
  selectedLanguageBtn();
}

// The handlers below reload their pages, making them first where they are not made yet.

void HLCoreMainViewController::IPChange() {
  // This makes the other-settings page if it does not exist yet, only to reload it.
  if (auto* p = otherSettingView()) p->reloadTableView();
}

void HLCoreMainViewController::helpEnter() {
  bringWindowToFront();
  titleSettingTypeWithType(kHelpTitleSetting);
}

void HLCoreMainViewController::languageChange() {
  // The outside callback runs before the pages reload.
  if (onLanguageChange) onLanguageChange();
  if (auto* p = coreLanguageSettingView()) p->reloadData();
  if (auto* p = coreActionSettingView()) p->reloadActionView();
}

ns::Ref<ns::URL> HLCoreMainViewController::urlFromBookmark(const ns::Data& bookmark) {
  return HLURLFromBookmark(bookmark);
}

void HLCoreMainViewController::serialNumberChange() {
  if (auto* p = otherSettingView()) p->reloadTableView();
}

// ---- Popovers -----------------------------------------------------------------------------------

void HLCoreMainViewController::presentViewController(std::unique_ptr<HLPopoverViewController> controller,
                                                     const QRect& rect, QWidget* ofView, appkit::RectEdge preferredEdge,
                                                     appkit::PopoverBehavior behavior) {
  if (!controller || !ofView) return;
  // The popover shown before closes; it and its controller go once the current event is over
  // (the request may come from inside that controller).
  if (popover_) popover_->close();
  // The old popover and controller move into shared pointers captured by an empty block on the
  // main queue; they are destroyed when that block runs, after the current event, even if the
  // request came from inside the old controller.
  std::shared_ptr<appkit::Popover> oldPopover(std::move(popover_));
  std::shared_ptr<HLPopoverViewController> oldController(std::move(presented_));
  if (oldPopover || oldController) dispatch::mainQueue().async([oldPopover, oldController] {});

  controller->setPresentingViewController(this);
  auto popover = std::make_unique<appkit::Popover>();
  popover->setBehavior(behavior);
  popover->setContentViewController(controller.get());
  // The part of the rectangle inside the view (the whole view when none of it is).
  QRect anchor = rect.intersected(ofView->rect());
  // A rectangle wholly outside the view anchors to the whole view.
  if (anchor.isEmpty()) anchor = ofView->rect();
  const QRect onScreen(ofView->mapToGlobal(anchor.topLeft()), anchor.size());
  // The popover opens inside the main window where it fits there, not hanging out of it.
  QWidget* window = view()->window();
  // The main window's screen rectangle is given as the area the popover should keep within.
  popover->showRelativeToRect(onScreen, screenEdge(preferredEdge),
                              QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
  presented_ = std::move(controller);
  popover_ = std::move(popover);
}

void HLCoreMainViewController::dismissViewController(HLPopoverViewController* controller) {
  // Only the controller shown now closes its popover; a request from any other controller is
  // ignored.
  if (controller && controller == presented_.get() && popover_) popover_->close();
}
