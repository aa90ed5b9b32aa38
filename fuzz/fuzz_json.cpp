// JSON reader and writer: anything read must be refused with a read error or written back, and
// what is written must read back to an equal value and the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/json.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ns;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (unsigned options : {0u, json::FragmentsAllowed | json::MutableContainers | json::MutableLeaves}) {
    Ref<Error> error;
    Id value = json::parse(text, options, &error);
    if (!value) {
      require(error && error->code() == json::kReadErrorCode);
      continue;
    }
    require(!error);
    auto written = json::write(value, json::FragmentsAllowed, &error);
    require(written.has_value());
    Id again = json::parse(*written, json::FragmentsAllowed, &error);
    require(again && isEqual(value, again));
    require(json::write(again, json::FragmentsAllowed) == written);
    auto pretty = json::write(value, json::FragmentsAllowed | json::PrettyPrinted | json::SortedKeys |
                                         json::WithoutEscapingSlashes);
    require(pretty.has_value());
    Id fromPretty = json::parse(*pretty, json::FragmentsAllowed);
    require(fromPretty && isEqual(value, fromPretty));
    if (!(options & json::FragmentsAllowed)) require(json::isValidJSONObject(value));
  }
  return 0;
}
