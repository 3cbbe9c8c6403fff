// Defaults values as stored: any bytes either decode, or are refused with PropertyListError, in
// time bounded by their size. What decodes (as UTF-8 text) encodes again and reads back equal.
#include <cstddef>
#include <cstdint>
#include <string>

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
  // Text that is not UTF-8 is shown as damaged, and libplist's writer would change it; a
  // non-finite number (printed as null) is not equal to itself.
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::type_error&) {
    return 0;
  }
  if (text.find("null") != std::string::npos) return 0;
  if (foundation::decodePropertyList(foundation::encodePropertyList(value)) != value) __builtin_trap();
  return 0;
}
