// What people type on the device's command lines: lengths of time ("1m30s") and ISO 8601 moments.
// A length taken is finite and not negative; a moment taken is written back as a time of the same
// millisecond and taken again the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/ISO8601DateFormatter.h"
#include "platform/os/Duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto seconds = os::parseDuration(text); seconds && (!std::isfinite(*seconds) || *seconds < 0))
    __builtin_trap();
  const foundation::ISO8601DateFormatter formatter{.withFractionalSeconds = true};
  if (const auto moment = formatter.date(text)) {
    const auto again = formatter.date(formatter.string(*moment));
    if (!again || *again != std::chrono::floor<std::chrono::milliseconds>(*moment)) __builtin_trap();
  }
  return 0;
}
