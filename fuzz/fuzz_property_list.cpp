// Property-list reader (XML and binary, the format is detected): anything read must be refused
// with the corrupt-data error or come back as a property-list value that writes in both formats
// and reads back from its binary form. Text that is not UTF-8 may change on the first trip (the
// binary form stores UTF-16), so equality is required from the second trip on.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/property_list.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ns;
  auto input = Data::create(std::vector<std::uint8_t>(data, data + size));
  PropertyListFormat format = PropertyListFormat::xml;
  Ref<Error> error;
  Id value = PropertyListSerialization::propertyListWithData(*input, &format, &error);
  if (!value) {
    require(error && error->code() == kPropertyListReadCorruptError);
    return 0;
  }
  require(!error);
  require(PropertyListSerialization::isValidPropertyList(value));

  auto xml = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::xml, &error);
  require(xml && !error);
  auto binary = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::binary, &error);
  require(binary && !error);
  PropertyListFormat againFormat = PropertyListFormat::xml;
  Id again = PropertyListSerialization::propertyListWithData(*binary, &againFormat, &error);
  require(again && !error && againFormat == PropertyListFormat::binary);
  auto binaryAgain = PropertyListSerialization::dataWithPropertyList(again, PropertyListFormat::binary, &error);
  require(binaryAgain && !error);
  Id third = PropertyListSerialization::propertyListWithData(*binaryAgain, nullptr, &error);
  require(third && !error && isEqual(again, third));
  return 0;
}
