// Every settings key of the application, in one place, with the texts that go with them.
#pragma once

namespace settings {

// ---- User settings (the persistent domain) ------------------------------------------------------
inline constexpr const char* kFirstUse = "k_firstUse";
inline constexpr const char* kLocalLanguage = "LocalLanguageKey";
inline constexpr const char* kStatusItemSwitchOn = "loSwitchOn";
inline constexpr const char* kLaunchAtLoginSwitchOn = "k_appListSwitchOn";
inline constexpr const char* kUpdateSwitchOn = "updateSwitchOn";
inline constexpr const char* kTransformWordSwitchOn = "transformWordSwitchOn";
inline constexpr const char* kSymbolSwitchOn = "k_symbolSwitchOn";
inline constexpr const char* kDictationString = "dictationString";
inline constexpr const char* kDictationValue = "dictationValue";
inline constexpr const char* kTranslationTargetString = "translationTargetString";
inline constexpr const char* kTranslationTargetValue = "translationTargetValue";
inline constexpr const char* kWordOriginalTranslationString = "wordOriginalTranslationString";
inline constexpr const char* kWordOriginalTranslationValue = "k_wordOriginalTranslationValue";
inline constexpr const char* kWordTargetTranslationString = "wordTargetTranslationString";
inline constexpr const char* kWordTargetTranslationValue = "k_wordTargetTranslationValue";
inline constexpr const char* kIpLocation = "K_IpLocation";
inline constexpr const char* kCountriesCode = "CountriesCode";
inline constexpr const char* kSearchEngineString = "K_searchEngineString";
inline constexpr const char* kLanguageEngineString = "K_languageEngineString";
inline constexpr const char* kMouseSerialNumber = "MouseSerialNumber";
inline constexpr const char* kColorSettingBg = "ColorSettingBg";
inline constexpr const char* kLanguageType = "languagetype";
inline constexpr const char* kCheckFirstVersionTime = "hl_checkFirstVersionTime";

// The user settings above, every one: the keys a first start clears, and the names "-Name value"
// takes besides the deployment settings.
inline constexpr const char* kUserSettingKeys[] = {
    kFirstUse,
    kLocalLanguage,
    kStatusItemSwitchOn,
    kLaunchAtLoginSwitchOn,
    kUpdateSwitchOn,
    kTransformWordSwitchOn,
    kSymbolSwitchOn,
    kDictationString,
    kDictationValue,
    kTranslationTargetString,
    kTranslationTargetValue,
    kWordOriginalTranslationString,
    kWordOriginalTranslationValue,
    kWordTargetTranslationString,
    kWordTargetTranslationValue,
    kIpLocation,
    kCountriesCode,
    kSearchEngineString,
    kLanguageEngineString,
    kMouseSerialNumber,
    kColorSettingBg,
    kLanguageType,
    kCheckFirstVersionTime,
};

// The first-use marker's value.
inline constexpr const char* kFirstUseDone = "第一次已经初始化";

// ---- Deployment settings (registration domain, resources/Defaults.plist) -----------------------
inline constexpr const char* kProductUpdateBaseURL = "NorvoProductUpdateBaseURL";
inline constexpr const char* kInputBackend = "NorvoInputBackend";
// The Qt platform chosen for this application ("wayland", "xcb"); empty: XWayland in a Wayland
// session with XWayland, whatever the session asks of Qt applications in general.
inline constexpr const char* kQtPlatform = "NorvoQtPlatform";
inline constexpr const char* kInputDirectory = "NorvoInputDirectory";
inline constexpr const char* kUinputPath = "NorvoUinputPath";
inline constexpr const char* kSysfsRoot = "NorvoSysfsRoot";
inline constexpr const char* kMouseUSBIds = "NorvoMouseUSBIds";
// The folder whose desktop entries are offered as applications on the action page and matched by
// the assistant.
inline constexpr const char* kApplicationsFolder = "NorvoApplicationsFolder";
// Whether the update window may open a plain-http download page (off: https only).
inline constexpr const char* kAllowHttpUpdateURL = "NorvoAllowHttpUpdateURL";
// Base URLs of the maker's web pages: the product site (help page), the web site (help window)
// and the permission-help site.
inline constexpr const char* kProductSiteBaseURL = "NorvoProductSiteBaseURL";
inline constexpr const char* kWebSiteBaseURL = "NorvoWebSiteBaseURL";
inline constexpr const char* kPermissionHelpBaseURL = "NorvoPermissionHelpBaseURL";

// ---- Notifications ------------------------------------------------------------------------------
inline constexpr const char* kKeyNotification = "KeyNSNotificationCenter";
inline constexpr const char* kMouseSerialNumberChangeNotification = "MouseSerialNumberChangeNSNotificationCenter";
inline constexpr const char* kMainSettingNotification = "HLMainSettingNSNotification";
inline constexpr const char* kMainHelpNotification = "HLMainHelpNSNotification";
inline constexpr const char* kChangeLanguageNotification = "HLChangeLanguageChange";
// Posted by the language buttons of the translation windows: the main window shows its language page.
inline constexpr const char* kTranslationSettingNotification = "translationSettingNSNotification";
inline constexpr const char* kIPChangeNotification = "IPChangeNSNotificationCenter";

// ---- Identifiers --------------------------------------------------------------------------------
inline constexpr const char* kLoginItemIdentifier = "com.pellor.Norvohelper";
// The launch-at-login entry as the desktop lists it.
inline constexpr const char* kLoginItemName = "Norvo";
inline constexpr const char* kLoginItemComment =
    "Dictation, voice translation and a voice assistant on the voice mouse's keys";
// The string table every visible text is looked up in.
inline constexpr const char* kStringTable = "InfoPlist";

}  // namespace settings
