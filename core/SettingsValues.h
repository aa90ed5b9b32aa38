// Settings whose values name resources: only the application's own names are taken, so a value in
// the settings file can never point elsewhere.
#pragma once

#include <string>

// The background image a "ColorSettingBg" value names: "bgImage-<n>", else "bgImage-1".
std::string backgroundImageName(const std::string& stored);
// True for the five interface languages ("zh-Hans", "zh-HK", "en", "ja", "id-ID").
bool isInterfaceLanguage(const std::string& code);
