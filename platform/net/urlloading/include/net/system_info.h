// What the URL loading layer reports about the system: preferred languages from the locale
// environment, the operating system's version text, and the MIME type of a file name extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Preferred languages, most preferred first, as BCP 47 tags ("en-US", "zh-Hans", "de"), from
// LANGUAGE (a colon-separated list), else LC_ALL, LC_MESSAGES, LANG. "C" and "POSIX" give none.
std::vector<std::string> preferredLanguages();
// Converts one locale name ("pt_BR.UTF-8@euro", "zh_CN") to a language tag ("pt-BR", "zh-CN").
std::string languageTagFromLocaleName(std::string_view locale);

// The kernel's release text, e.g. "6.1.0-18-amd64".
std::string operatingSystemVersionString();

// The preferred MIME type of a file name extension (without the dot, any case), from
// /etc/mime.types (or the file named by NORVO_MIME_TYPES) and then a small built-in table;
// nullopt when neither knows it.
std::optional<std::string> preferredMIMETypeForExtension(std::string_view extension);

}  // namespace net
