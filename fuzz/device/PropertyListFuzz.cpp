// Defaults values as stored: any bytes either decode, or are refused with PropertyListError, in
// time bounded by their size. What decodes encodes again, and that encoding reads back the same.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  foundation::Value value;
  try {
    value = foundation::decodePropertyList(foundation::Data(data, data + size));
  } catch (const foundation::PropertyListError&) {
    return 0;
  }
  // Printing recurses once per level: a value that decoded must be printable.
  (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto encoded = foundation::encodePropertyList(value);
  if (foundation::encodePropertyList(foundation::decodePropertyList(encoded)) != encoded) __builtin_trap();
  return 0;
}
