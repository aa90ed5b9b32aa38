#include "SettingsValues.h"

#include <algorithm>
#include <iterator>
#include <regex>

#include "HLChangeLanguage.h"

std::string backgroundImageName(const std::string& stored) {
  static const std::regex name("bgImage-[1-9][0-9]{0,2}");
  return std::regex_match(stored, name) ? stored : std::string("bgImage-1");
}

bool isInterfaceLanguage(const std::string& code) {
  return std::find(std::begin(HLChangeLanguage::kLanguageCodes), std::end(HLChangeLanguage::kLanguageCodes), code) !=
         std::end(HLChangeLanguage::kLanguageCodes);
}
