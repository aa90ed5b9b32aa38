// Texts of the HTTP client are looked up in the application's string table "Veltnet" with the
// English text as key; a text the table lacks is used unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace netclient {

inline constexpr const char* kVTStringTable = "Veltnet";

// (table, key) -> translated text, or nullopt when the table has no entry for the key.
using VTStringLookup = std::function<std::optional<std::string>(std::string_view table, std::string_view key)>;

// Installs the lookup (the application's bundle string tables); nullptr removes it.
void VTSetStringLookup(VTStringLookup lookup);

// The text for `key` from the "Veltnet" table, else `key` itself.
std::string VTLocalizedString(std::string_view key);

}  // namespace netclient
