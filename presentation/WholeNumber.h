#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace liftwright {

// The value of set texts such as totalSets: an optional single "+" or "-", then one or more
// ASCII digits, nothing else, within a signed 64-bit integer. Nothing for any other text.
std::optional<std::int64_t> wholeNumber(std::string_view text);

}  // namespace liftwright
