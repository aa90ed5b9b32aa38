// What the files of the action page (HLCoreActionSettingView) share: its accent colour and the
// style helpers it draws with. The texts' helper L() is not here: the string tables' check pairs
// a key's beginning with the L("...") lookups of the same file, so each file that looks up texts
// defines its own.
#pragma once

#include <QColor>

#include "HLActionPageStyle.h"
#include "HLColor.h"

namespace action_setting {

namespace style = action_page_style;

inline QColor accentColor() { return colorWithRGB(0xFB9761); }

}  // namespace action_setting
