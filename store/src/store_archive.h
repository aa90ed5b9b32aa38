// Keyed archives of the collection columns (arrays and dictionaries of property-list values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/object.h"

namespace tvk_archive {

// The archive of a value; nothing when it cannot be archived.
std::optional<std::vector<std::uint8_t>> archive(const ns::Id& root);
// The value of an archive, decoding only property-list value classes; nullptr when the bytes are
// not such an archive.
ns::Id unarchive(const std::uint8_t* bytes, std::size_t length);

}  // namespace tvk_archive
