/*
 * Fills the about window on load with three things: the version from the main bundle's
 * short-version key, the background image chosen in user defaults, and the localized title.
 */
#include "HLCoreAboutWindowController.h"

#include "SettingsValues.h"

#include "HLChangeLanguage.h"
#include "SettingsKeys.h"
#include "appkit/workspace.h"
#include "foundation/bundle.h"
#include "foundation/user_defaults.h"

HLCoreAboutWindowController::HLCoreAboutWindowController() : appkit::WindowController("HLCoreAboutWindowController") {
  outlet("bgImageView", &bgImageView);
  outlet("versionLabelTF", &versionLabelTF);
  outlet("aboutTitleTF", &aboutTitleTF);
}

std::string HLCoreAboutWindowController::backgroundImageName() {
  auto chosen = ns::UserDefaults::standardUserDefaults().stringForKey(settings::kColorSettingBg);
  // With no stored choice, an empty name is passed, which leaves the default to the global
  // backgroundImageName.
  return ::backgroundImageName(chosen ? chosen->utf8() : std::string());
}

void HLCoreAboutWindowController::windowDidLoad() {
  std::string version;
  if (auto v =
          ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"))) {
    // When the key is missing or is not a string, the label reads just "Version ".
    version = v->utf8();
  }
  versionLabelTF->setTextFormat(Qt::PlainText);
  versionLabelTF->setText(QString::fromStdString("Version " + version));

  bgImageView->setScaledContents(true);
  bgImageView->setPixmap(appkit::imageNamed(backgroundImageName()));

  aboutTitleTF->setTextFormat(Qt::PlainText);
  aboutTitleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_TitleString")));
}
