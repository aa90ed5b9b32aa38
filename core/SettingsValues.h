// Settings whose values name resources: only the application's own names are taken, so a value in
// the settings file can never point elsewhere. And the rules of the deployment settings that the
// interface reads (SettingsKeys.h).
#pragma once

#include <span>
#include <string>

#include "foundation/setting_values.h"

// The background image a "ColorSettingBg" value names: "bgImage-<n>", else "bgImage-1".
std::string backgroundImageName(const std::string& stored);
// True for the five interface languages ("zh-Hans", "zh-HK", "en", "ja", "id-ID").
bool isInterfaceLanguage(const std::string& code);

namespace settings {

// The rules of the product-update and web-site addresses, the plain-http update switch and the
// applications folder (the application checks them all at start).
std::span<const ns::setting::Rule> rules();
// One of those settings as its rule takes it; empty when it is not set.
std::string text(const char* key);
bool flag(const char* key);
// A base address setting without the "/" it may end in; empty when it is not set.
std::string baseAddress(const char* key);
// The product-update request's address; empty when no endpoint is set.
std::string versionEndpoint();

}  // namespace settings
