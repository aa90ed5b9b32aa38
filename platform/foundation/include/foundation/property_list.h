// Property-list serialization (XML and binary) on libplist.
//
// Property-list values are strings, numbers (booleans stay booleans), data, dates, arrays and
// dictionaries with string keys. Anything else cannot be written.
#pragma once

#include <string>

#include "foundation/values.h"

namespace ns {

enum class PropertyListFormat { xml, binary };

// Error codes in kCocoaErrorDomain (values.h).
inline constexpr long long kPropertyListReadCorruptError = 3840;
inline constexpr long long kPropertyListWriteInvalidError = 3851;

class PropertyListSerialization {
 public:
  // True when `value` is a property-list value all the way down.
  static bool isValidPropertyList(const Id& value);

  // The encoded property list; nullptr with kPropertyListWriteInvalidError when `value` holds
  // something that is not a property-list value.
  static Ref<Data> dataWithPropertyList(const Id& value, PropertyListFormat format, Ref<Error>* error = nullptr);

  // Decodes XML or binary data (the format is detected). Containers come back immutable.
  // nullptr with kPropertyListReadCorruptError when the data is not a property list, nests more
  // than 512 containers deep or, in the binary form, refers to itself.
  static Id propertyListWithData(const Data& data, PropertyListFormat* format = nullptr, Ref<Error>* error = nullptr);

  // File forms. Reading a missing or corrupt file gives nullptr; so does anything but a regular
  // file (a device or FIFO, also behind a link, is neither read nor waited for) and a file over
  // 16 MiB. Writing is atomic (temporary file, then rename) with the given file mode.
  static Id propertyListWithContentsOfFile(const std::string& path, Ref<Error>* error = nullptr);
  static bool writePropertyListToFile(const Id& value, const std::string& path, PropertyListFormat format,
                                      unsigned mode = 0600, Ref<Error>* error = nullptr);
};

}  // namespace ns
