/*
 * Same flow as the help window, but with the permission-help site. pageURL appends a fixed page to
 * that site's base address, and showWebPage names kPermissionHelpBaseURL when that site is not
 * set.
 */
#include "HLCorePrivatilyWindowController.h"

#include "HLChangeLanguage.h"
#include "HLCoreHelpWindowController.h"
#include "SettingsKeys.h"
#include "SettingsValues.h"
#include "foundation/log.h"

HLCorePrivatilyWindowController::HLCorePrivatilyWindowController()
    : appkit::WindowController("HLCorePrivatilyWindowController") {
  outlet("titleTF", &titleTF);
  outlet("unavailableTF", &unavailableTF);
  outlet("pageTF", &pageTF);
}

std::string HLCorePrivatilyWindowController::pageURL() {
  const std::string base = settings::baseAddress(settings::kPermissionHelpBaseURL);
  // An empty base stays empty instead of becoming a bare path, which leads showWebPage to show the
  // no-site message.
  return base.empty() ? std::string() : base + "/mac_permission_addition.html";
}

void HLCorePrivatilyWindowController::windowDidLoad() {
  const std::string url = pageURL();
  ns::systemLog("privatily--" + url);
  titleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_permission_title")));
  showWebPage(window(), webView, url, settings::kPermissionHelpBaseURL, titleTF, unavailableTF, pageTF);
}
