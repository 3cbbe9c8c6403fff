#pragma once

#include <string_view>

namespace services::detail {

// One warning line on standard error, written whole.
void warn(std::string_view line);

}  // namespace services::detail
