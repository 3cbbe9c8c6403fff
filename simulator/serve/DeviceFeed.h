#pragma once
// What the device's page is told, as Server-Sent Events: the device's state with the Live
// Activity drawn by the renderer, and its events. One thread watches the device (woken by its
// changes, as `events --follow` is), draws again while a countdown runs, and publishes; any number
// of streams read what it published.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dispatch {
template <class Object>
class Thread;
}

namespace devicetool {

// The messages published so far, for the streams; any thread.
class FeedHub {
 public:
  // Kinds of message, as the stream names them: "state" (the whole state, with the drawings),
  // "views" (new drawings of the same state), "events" (an array of new events).
  void publish(const std::string& kind, const std::string& data);

  // The messages a new stream starts with (the latest state, the newest events) and the cursor
  // to read on from.
  std::string welcome(std::uint64_t& cursor) const;
  // The messages after `cursor`, waiting up to `timeout` for one; moves the cursor. A stream that
  // fell behind what is kept starts over with welcome(). Empty at the time-out or once closed.
  std::string next(std::uint64_t& cursor, std::chrono::milliseconds timeout) const;
  // The latest state's data.
  std::string state() const;
  // Ends every wait; later waits return at once.
  void close();
  bool closed() const;

  static constexpr std::size_t keptMessages = 256;
  static constexpr std::size_t keptEvents = 200;

 private:
  static std::string frame(const std::string& kind, const std::string& data);
  std::string welcomeLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t sequence_ = 0;
  std::deque<std::pair<std::uint64_t, std::string>> messages_;
  std::string state_ = "{}";
  std::deque<std::string> events_;  // each one event's JSON
  bool closed_ = false;
};

class DeviceFeed {
 public:
  // Starts watching the device in `directory`. Throws DeviceError when it cannot be watched.
  DeviceFeed(std::filesystem::path directory, std::shared_ptr<FeedHub> hub);
  ~DeviceFeed();
  DeviceFeed(const DeviceFeed&) = delete;
  DeviceFeed& operator=(const DeviceFeed&) = delete;

  // Reaps a child the server started once it ends.
  void reap(pid_t child);

  class Watcher;

 private:
  std::shared_ptr<FeedHub> hub_;
  std::unique_ptr<dispatch::Thread<Watcher>> thread_;
};

}  // namespace devicetool
