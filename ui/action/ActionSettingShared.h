// What the files of the action page (HLCoreActionSettingView) share: its texts, its accent colour
// and the style helpers it draws with.
#pragma once

#include <QColor>
#include <QString>
#include <string>

#include "HLActionPageStyle.h"
#include "HLChangeLanguage.h"
#include "HLColor.h"

namespace action_setting {

namespace style = action_page_style;

// The page's text of `key`.
inline std::string L(const std::string& key) {
  return HLChangeLanguage::localizedString("foundation_app_actionSetting_" + key);
}
inline QString QL(const std::string& key) { return QString::fromStdString(L(key)); }

inline QColor accentColor() { return colorWithRGB(0xFB9761); }

}  // namespace action_setting
