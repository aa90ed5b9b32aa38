/*
 * Runs the help page. The constructor binds the three labels. viewDidLoad sets the title, hides
 * the unavailable note and hooks a page load onto every showing of the view. loadPage passes the
 * current product-page address, the web view slot and the labels to showWebPage.
 */
#include "HLCoreHelpView.h"

#include <QEvent>
#include <functional>

#include "HLChangeLanguage.h"
#include "HLCoreHelpWindowController.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "appkit/event_hook.h"

HLCoreHelpView::HLCoreHelpView()
    : appkit::ViewController("HLCoreHelpView"), alive_(std::make_shared<HLCoreHelpView*>(this)) {
  outlet("viewTitleTF", &viewTitleTF);
  outlet("unavailableTF", &unavailableTF);
  outlet("pageTF", &pageTF);
}

HLCoreHelpView::~HLCoreHelpView() = default;

std::string HLCoreHelpView::pageURL() {
  return productPageURL(settings::baseAddress(settings::kProductSiteBaseURL), HLChangeLanguage::userLanguage());
}

void HLCoreHelpView::viewDidLoad() {
  viewTitleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_Title4")));
  unavailableTF->hide();
  // The watcher lives with the view, which whoever placed it may keep beyond this controller.
  QWidget* page = view();
  // The hook captures only this weak copy, so a show that arrives after the controller is
  // destroyed finds it expired and loads nothing.
  std::weak_ptr<HLCoreHelpView*> weak = alive_;
  auto loadIfAlive = [weak] {
    if (auto self = weak.lock()) (*self)->loadPage();
  };
  new appkit::EventHook(page, appkit::whenShown(loadIfAlive), page);
}

void HLCoreHelpView::loadPage() {
  const std::string url = pageURL();
  showWebPage(view(), webView, url, settings::kProductSiteBaseURL, viewTitleTF, unavailableTF, pageTF);
}
