/*
 * Draws in this very process: prepare has nothing to replace, render translates the request into
 * the command's own options, and serve runs the page server until its stop descriptor ends it.
 */
#include "simulator/tool/DrawingCommands.h"

#include <signal.h>

#include <filesystem>
#include <iostream>

#include "simulator/commands/RenderCommand.h"
#include "simulator/serve/DeviceServer.h"

namespace devicetool::drawing {

void prepare(char**) {}

int render(const std::string& device, const RenderRequest& request) {
  RenderOptions options;
  if (!request.outDir.empty()) options.outDir = request.outDir;
  options.format = request.format == "svg"    ? RenderFormat::svg
                   : request.format == "json" ? RenderFormat::json
                                              : RenderFormat::png;
  options.scale = request.scale;
  options.at = request.at;
  return devicetool::render(std::filesystem::path(device), options, std::cout, std::cerr);
}

int serve(const std::string& device, int port, int stopFd) {
  useAppBundleOf(device);
  ::signal(SIGPIPE, SIG_IGN);
  DeviceServer server({.directory = device, .port = port});
  // endl flushes, so a program reading the address through a pipe has it before serveUntil blocks.
  std::cout << server.url() << std::endl;
  server.serveUntil(stopFd);
  return 0;
}

}  // namespace devicetool::drawing
