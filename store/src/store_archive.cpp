/*
 * Converts a value to keyed-archive bytes and back. archive returns the archiver's bytes, or
 * nothing when it produces no data; unarchive copies the caller's bytes into a data object and
 * decodes them against a fixed list of six allowed classes.
 */
#include "store_archive.h"

#include "foundation/archiver.h"
#include "foundation/values.h"

namespace tvk_archive {

std::optional<std::vector<std::uint8_t>> archive(const ns::Id& root) {
  auto data = ns::archivedDataWithRootObject(root);
  if (!data) return std::nullopt;
  return data->bytes();
}

ns::Id unarchive(const std::uint8_t* bytes, std::size_t length) {
  // Only property-list values come out of a stored archive.
  static const std::vector<const ns::Class*> allowed = {&ns::String::classObject(), &ns::Number::classObject(),
                                                        &ns::Data::classObject(),   &ns::Date::classObject(),
                                                        &ns::Array::classObject(),  &ns::Dictionary::classObject()};
  // The range is read from `bytes` for `length` bytes, so the pointer must cover that many.
  ns::Data data(std::vector<std::uint8_t>(bytes, bytes + length));
  return ns::unarchivedObjectOfClasses(allowed, data);
}

}  // namespace tvk_archive
