#pragma once
// `liftwright-device serve`: the device as a page in a browser. An HTTP/1.1 server on the loopback
// interface only that serves one page (embedded in the tool), a stream of the device's state and
// events (Server-Sent Events, see DeviceFeed), the container's PNG files, and the page's actions
// (PageRoutes says what each request gets and who may ask).
//
// One thread ("Serve") runs every connection on its loop, so an idle or slow client holds no
// thread; the answers that wait on the device or the app run on the global queue. What a client
// can make the server hold is bounded: the bytes of one request (HttpRequestReader's limits), the
// time it may take to send it, to read an answer, or to stay idle, and the number of connections
// and of streams.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace dispatch {
template <class Object>
class Thread;
}

namespace devicetool {

class DeviceFeed;
class FeedHub;

struct ServeOptions {
  std::filesystem::path directory;
  int port = 8431;  // 0: a free one
  // Streams open at once; one more is answered "busy" (503).
  std::size_t maximumStreams = 128;
  // Connections open at once; more are closed as they come.
  std::size_t maximumConnections = 512;
  // From a request's first byte to its last.
  std::chrono::milliseconds requestDeadline{10000};
  // A connection with no request under way is closed after this.
  std::chrono::milliseconds idleTimeout{5000};
  // An answer, or a stream's message, that the client does not take within this ends the connection.
  std::chrono::milliseconds writeDeadline{10000};
};

class DeviceServer {
 public:
  static constexpr int defaultPort = 8431;
  static constexpr const char* host = "127.0.0.1";

  // Binds the port, starts watching the device, and serves on a thread of its own. Throws
  // std::runtime_error when the port cannot be had (in use, not allowed) or the device cannot be
  // watched.
  explicit DeviceServer(ServeOptions options);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  int port() const { return port_; }
  std::string url() const;
  // Any thread: stops listening, ends every connection (streams at once), and returns once the
  // answers under way have ended. Later calls do nothing.
  void stop();
  // Serves until `stopFd` is readable (a signalfd), then stops.
  void serveUntil(int stopFd);

  class Service;

 private:
  ServeOptions options_;
  std::shared_ptr<FeedHub> hub_;
  std::unique_ptr<DeviceFeed> feed_;
  std::unique_ptr<dispatch::Thread<Service>> service_;
  int port_ = 0;
};

}  // namespace devicetool
