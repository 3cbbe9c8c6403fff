#pragma once
// `liftwright-device serve`: the device as a page in a browser. An HTTP server on the loopback
// interface only that serves one page (embedded in the tool), a stream of the device's state and
// events (Server-Sent Events, see DeviceFeed), the container's PNG files, and the page's actions.
//
// Only this server's own page may act: every request must name it in its Host header (against DNS
// rebinding), a request that carries an Origin must come from it, and actions are POST requests
// that must carry it (against other pages in the same browser).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace devicetool {

class DeviceFeed;
class FeedHub;

struct ServeOptions {
  std::filesystem::path directory;
  int port = 8431;  // 0: a free one
  // Streams open at once; one more is answered "busy" (503).
  std::size_t maximumStreams = 128;
  // How long a quiet stream waits before it sends a comment, which finds a client that went away.
  std::chrono::milliseconds keepAlive{15000};
};

class DeviceServer {
 public:
  static constexpr int defaultPort = 8431;
  static constexpr const char* host = "127.0.0.1";

  // Binds the port and starts watching the device. Throws std::runtime_error when the port cannot
  // be had (in use, not allowed) or the device cannot be watched.
  explicit DeviceServer(ServeOptions options);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  int port() const { return port_; }
  std::string url() const;
  // Serves until stop(); from one thread.
  void run();
  // Any thread: ends run() once every open request has ended (streams end at once).
  void stop();
  // Serves on a thread of its own until `stopFd` is readable (a signalfd), then stops.
  void serveUntil(int stopFd);

 private:
  void routes();
  std::string reply(const std::string& action, const std::string& text, int& status);

  ServeOptions options_;
  std::shared_ptr<FeedHub> hub_;
  std::unique_ptr<DeviceFeed> feed_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<std::size_t> streams_{0};
  // An app this server started that has not taken the device yet: actions wait for it.
  std::atomic<pid_t> starting_{0};
  int port_ = 0;
};

}  // namespace devicetool
