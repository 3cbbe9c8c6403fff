#pragma once

// The commands that draw (render, serve) need cairo, pango and the page server, whose libraries
// would cost every start of the tool ~15 ms to map and link. So the tool is one program linked
// twice: liftwright-device-draw with DrawsHere.cpp, which does them, and liftwright-device with
// DrawsElsewhere.cpp, which runs liftwright-device-draw in its own place for them.

#include <string>

namespace devicetool::drawing {

// Called once a drawing command's words are parsed, before it runs. The lean build does not
// return: it replaces this process with the drawing build, given the same arguments, so that the
// output, exit status and pid are the command's own.
void prepare(char** argv);

struct RenderRequest {
  std::string outDir;  // empty: defaultRenderDirectory() (JSON is printed)
  std::string format;  // png, svg or json
  double scale = 3;
  std::string at;  // --at: empty, "+30s" or an ISO 8601 time
};
// `render`: its exit status.
int render(const std::string& device, const RenderRequest& request);

// `serve`: the page until `stopFd` becomes readable (SIGINT or SIGTERM, blocked by the caller).
int serve(const std::string& device, int port, int stopFd);

}  // namespace devicetool::drawing
