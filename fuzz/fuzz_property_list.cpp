// Property-list reader (XML and binary, the format is detected): anything read must be refused
// with the corrupt-data error or come back as a property-list value that writes in both formats
// and reads back from its binary form. Text that is not UTF-8 may change on the first trip (the
// binary form stores UTF-16), so equality is required from the second trip on. Dates come back
// to the microsecond: the library hands over their fraction truncated to whole microseconds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/property_list.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Equal values, dates within the microsecond the library keeps.
bool same(const ns::Id& a, const ns::Id& b) {
  using namespace ns;
  if (auto da = cast<Date>(a)) {
    auto db = cast<Date>(b);
    return db && std::fabs(da->timeIntervalSince1970() - db->timeIntervalSince1970()) <= 2e-6;
  }
  if (auto aa = cast<Array>(a)) {
    auto ab = cast<Array>(b);
    if (!ab || aa->count() != ab->count()) return false;
    for (std::size_t i = 0; i < aa->count(); ++i)
      if (!same(aa->objectAtIndex(i), ab->objectAtIndex(i))) return false;
    return true;
  }
  if (auto xa = cast<Dictionary>(a)) {
    auto xb = cast<Dictionary>(b);
    if (!xb || xa->count() != xb->count()) return false;
    for (const auto& [key, value] : xa->entries())
      if (!same(value, xb->objectForKey(key))) return false;
    return true;
  }
  return isEqual(a, b);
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
  require(third && !error && same(again, third));
  return 0;
}
