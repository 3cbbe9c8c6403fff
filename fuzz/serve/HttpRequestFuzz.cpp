// The page server's request path as a client's bytes meet it: read by the server's request reader
// in pieces of any size (the first byte of the input chooses them), each request answered by the
// page's routes against a folder that holds no device. Whatever comes, the reader keeps its bounds
// and every answer is a status the server sends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "simulator/serve/DeviceFeed.h"
#include "simulator/serve/HttpRequest.h"
#include "simulator/serve/PageRoutes.h"

using namespace devicetool;

namespace {

PageRoutes& routes() {
  static const auto hub = [] {
    auto made = std::make_shared<FeedHub>();
    made->publish("state", R"({"device":"none"})");
    return made;
  }();
  static PageRoutes routes({.directory = std::filesystem::temp_directory_path() / "liftwright-fuzz-no-device",
                            .port = 8431,
                            .hub = hub,
                            .reap = [](pid_t) { __builtin_trap(); }});
  return routes;
}

bool known(int status) {
  for (const int sent : {200, 202, 400, 403, 404, 409, 413, 415, 431, 500, 503, 504})
    if (status == sent) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const HttpLimits limits;
  HttpRequestReader reader(limits);
  for (std::size_t at = 0; at < input.size() && !reader.refusal(); at += piece) {
    reader.feed(input.substr(at, piece));
    while (auto& request = reader.request()) {
      if (request->body.size() > limits.body) __builtin_trap();
      const auto reply = routes().answer(*request);
      if (!known(reply.status) || !reply.body) __builtin_trap();
      reader.next();
    }
  }
  if (const auto& refusal = reader.refusal(); refusal && !known(refusal->status)) __builtin_trap();
  return 0;
}
