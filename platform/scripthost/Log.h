#pragma once

#include <string_view>

namespace scripthost::detail {

// One line on standard error, written whole so lines from different threads do not interleave.
void logLine(std::string_view line);

}  // namespace scripthost::detail
