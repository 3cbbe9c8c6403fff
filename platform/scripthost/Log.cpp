/*
 * Writes a line and its newline to standard error in one fwrite call.
 */
#include "platform/scripthost/Log.h"

#include <cstdio>
#include <string>

namespace scripthost::detail {

void logLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace scripthost::detail
