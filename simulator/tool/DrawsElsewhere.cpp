/*
 * Hands the whole process over to the drawing program next to this one, found through the running
 * executable's own link, so neither PATH nor argv[0] matters.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "simulator/tool/DrawingCommands.h"

namespace devicetool::drawing {

void prepare(char** argv) {
  std::error_code unknown;
  const auto drawing =
      std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path() / LIFTWRIGHT_DEVICE_DRAW_TOOL;
  ::execv(drawing.c_str(), argv);
  // execv comes back only on failure, so reaching this line means no replacement took place.
  std::cerr << "liftwright-device: cannot run " << drawing.string()
            << ", which draws for render and serve: " << std::strerror(errno) << '\n';
  std::exit(1);
}

// prepare() never returns here, so these are not reached.
int render(const std::string&, const RenderRequest&) { throw std::logic_error("this build does not draw"); }
int serve(const std::string&, int, int) { throw std::logic_error("this build does not draw"); }

}  // namespace devicetool::drawing
