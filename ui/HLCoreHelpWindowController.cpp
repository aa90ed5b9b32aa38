/*
 * Builds the language-specific product page address from the configured site and shows it through
 * showWebPage, which the permission-help window also uses. showWebPage makes one web view per
 * window and reuses it. Without a page or a web view, it falls back to the labels and the browser.
 */
#include "HLCoreHelpWindowController.h"

#include <QEvent>

#include "HLChangeLanguage.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "appkit/event_hook.h"
#include "appkit/workspace.h"
#include "foundation/log.h"
#include "net/extra_authorities.hpp"

std::string productPageURL(const std::string& baseURL, const std::optional<std::string>& language) {
  if (baseURL.empty()) return {};
  // A language of nullopt compares unequal to both codes, so it gets the English page.
  if (language == "zh-Hans") return baseURL + "/product.html";
  if (language == "zh-HK") return baseURL + "/product_tw.html";
  return baseURL + "/product_eng.html";
}

void showWebPage(QWidget* container, QPointer<appkit::WebView>& webView, const std::string& url, const char* siteKey,
                 QLabel* titleTF, QLabel* unavailableTF, QLabel* pageTF) {
  // A view is made only when there is a page and none is held. The QPointer turns null if the view
  // is destroyed, so a later call makes a new one.
  if (!url.empty() && !webView) {
    webView = appkit::WebView::make(container);
    if (webView) {
      webView->setGeometry(container->rect());
      // The page stays over the whole of the widget it lies in (the hook goes with the page).
      QWidget* page = webView;
      // The hook watches the view's parent, container, for resizes. Returning false lets the event
      // go on to the parent as usual.
      new appkit::EventHook(
          page->parentWidget(),
          [page](QObject* watched, QEvent* event) {
            if (event->type() == QEvent::Resize && watched == page->parentWidget()) {
              page->setGeometry(page->parentWidget()->rect());
            }
            return false;
          },
          page);
      webView->setClearBackground();
      // Pages from servers of the user's own certificate authorities load as the service requests do.
      webView->setExtraAuthorities(&net::extraAuthorities);
    }
  }
  if (!url.empty() && webView) {
    webView->load(url);
    webView->raise();
    webView->show();
    // The page has a clear background: nothing may show through it.
    for (QLabel* label : {titleTF, unavailableTF, pageTF}) label->hide();
    return;
  }
  // Reached with no page or with no view. In both cases titleTF stays visible.
  pageTF->setTextFormat(Qt::PlainText);
  pageTF->setText(QString::fromStdString(url));
  unavailableTF->setTextFormat(Qt::PlainText);
  if (url.empty()) {
    std::string line = HLChangeLanguage::localizedString("web_page_no_site_String");
    // Only the first "%@" is replaced with siteKey; a line without one is shown unchanged.
    if (const auto at = line.find("%@"); at != std::string::npos) line.replace(at, 2, siteKey);
    unavailableTF->setText(QString::fromStdString(line));
    unavailableTF->show();
    return;
  }
  unavailableTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("web_page_unavailable_String")));
  unavailableTF->show();
  appkit::Workspace::shared().openURL(url);
}

HLCoreHelpWindowController::HLCoreHelpWindowController() : appkit::WindowController("HLCoreHelpWindowController") {
  outlet("titleTF", &titleTF);
  outlet("unavailableTF", &unavailableTF);
  outlet("pageTF", &pageTF);
}

std::string HLCoreHelpWindowController::pageURL() {
  return productPageURL(settings::baseAddress(settings::kWebSiteBaseURL), HLChangeLanguage::userLanguage());
}

void HLCoreHelpWindowController::windowDidLoad() {
  const std::string url = pageURL();
  ns::systemLog("-----" + url);
  titleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_Title4")));
  showWebPage(window(), webView, url, settings::kWebSiteBaseURL, titleTF, unavailableTF, pageTF);
}
