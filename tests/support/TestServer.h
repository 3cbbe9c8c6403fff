#pragma once
// An HTTP server on 127.0.0.1 for the loader to download from. Register routes with get() before
// start(). Handlers that must hang (time-outs) wait at a gate the test opens; the destructor
// opens it too, so nothing is left blocked.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace imageloader::testing {

class TestServer {
 public:
  TestServer() {
    // One request per connection: stopping then never waits out a keep-alive.
    server_.set_keep_alive_max_count(1);
  }

  ~TestServer() {
    openGate();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Counts each request before the handler answers it.
  void get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern,
                [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                  {
                    std::lock_guard lock(mutex_);
                    ++hits_[request.path];
                  }
                  handler(request, response);
                });
  }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the server runs; wait for it so the destructor cannot hang.
    while (!server_.is_running()) std::this_thread::yield();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Requests answered so far for `path`.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

  void waitAtGate() {
    std::unique_lock lock(mutex_);
    gateChanged_.wait(lock, [this] { return gateOpen_; });
  }

  void openGate() {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    gateChanged_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = false;
  std::map<std::string, int> hits_;
};

}  // namespace imageloader::testing
