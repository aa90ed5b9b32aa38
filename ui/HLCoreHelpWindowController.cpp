#include "HLCoreHelpWindowController.h"

#include "HLChangeLanguage.h"
#include "SettingsKeys.h"
#include "appkit/workspace.h"
#include "foundation/log.h"
#include "foundation/user_defaults.h"

std::string productPageURL(const std::string& baseURL, const std::optional<std::string>& language) {
  if (baseURL.empty()) return {};
  if (language == "zh-Hans") return baseURL + "/product.html";
  if (language == "zh-HK") return baseURL + "/product_tw.html";
  return baseURL + "/product_eng.html";
}

std::string webSiteBaseURL(const char* key) {
  auto base = ns::UserDefaults::standardUserDefaults().stringForKey(key);
  if (!base) return {};
  std::string url = base->utf8();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

HLCoreHelpWindowController::HLCoreHelpWindowController() : appkit::WindowController("HLCoreHelpWindowController") {
  outlet("titleTF", &titleTF);
  outlet("pageTF", &pageTF);
}

std::string HLCoreHelpWindowController::pageURL() {
  return productPageURL(webSiteBaseURL(settings::kWebSiteBaseURL), HLChangeLanguage::userLanguage());
}

void HLCoreHelpWindowController::windowDidLoad() {
  const std::string url = pageURL();
  ns::systemLog("-----" + url);
  titleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_Title4")));
  pageTF->setTextFormat(Qt::PlainText);
  pageTF->setText(QString::fromStdString(url));
  if (!url.empty()) appkit::Workspace::shared().openURL(url);
}
