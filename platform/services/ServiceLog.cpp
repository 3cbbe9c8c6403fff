/*
 * Writes a warning and its newline in one fwrite call, then flushes standard error.
 */
#include "platform/services/ServiceLog.h"

#include <cstdio>
#include <string>

namespace services::detail {

void warn(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace services::detail
