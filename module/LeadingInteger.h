#pragma once

#include <cstdint>
#include <string_view>

namespace liftwright {

// The text's leading whole number, as a meal's nutrient text is read: blanks skipped, an optional
// sign, digits up to the first other character; 0 without digits; clamped to 32 bits.
std::int32_t leadingInteger(std::string_view text);

}  // namespace liftwright
