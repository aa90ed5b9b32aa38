#include "HLCoreAboutWindowController.h"

#include <regex>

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
  // The name becomes a resource path: only the background images' own names are taken.
  static const std::regex backgroundName("bgImage-[1-9][0-9]{0,2}");
  if (chosen && std::regex_match(chosen->utf8(), backgroundName)) return chosen->utf8();
  return "bgImage-1";
}

void HLCoreAboutWindowController::windowDidLoad() {
  std::string version;
  if (auto v = ns::cast<ns::String>(ns::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString"))) {
    version = v->utf8();
  }
  versionLabelTF->setTextFormat(Qt::PlainText);
  versionLabelTF->setText(QString::fromStdString("Version " + version));

  bgImageView->setScaledContents(true);
  bgImageView->setPixmap(appkit::imageNamed(backgroundImageName()));

  aboutTitleTF->setTextFormat(Qt::PlainText);
  aboutTitleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_TitleString")));
}
