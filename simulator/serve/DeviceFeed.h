#pragma once
// What the device's page is told, as Server-Sent Events: the device's state with the Live
// Activity drawn by the renderer, and its events. One thread watches the device (woken by its
// changes, as `events --follow` is), draws again while a countdown runs, and publishes; any number
// of streams read what it published.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dispatch {
template <class Object>
class Thread;
}

namespace devicetool {

// What the feed published last, for the streams; any thread. It keeps one state (the newest: each
// is whole) and the newest events, so that its memory does not grow with the messages sent.
class FeedHub {
 public:
  using Frame = std::shared_ptr<const std::string>;

  // Kinds of message, as the stream names them: "state" (the whole state, with the drawings),
  // "events" (an array of new events).
  void publish(const std::string& kind, const std::string& data);

  // What one stream has had.
  struct Cursor {
    bool started = false;
    std::uint64_t state = 0;  // the state's version
    std::uint64_t event = 0;  // the last event's number
  };
  // The messages a stream at `cursor` has not had, moving it on: for a new stream, or one that
  // fell behind the events kept, the state and the events kept; else the new events, then the
  // state if it changed. Empty when it has everything.
  std::vector<Frame> since(Cursor& cursor) const;
  // The latest state's data.
  Frame state() const;
  // Called after each publication and at close(), on the thread that made them.
  void onChange(std::function<void()> changed);
  // No more publications; onChange's function is let go after its last call.
  void close();
  bool closed() const;

  static constexpr std::size_t keptEvents = 200;

 private:
  static std::string frame(const std::string& kind, const std::string& data);
  Frame eventsFrame(std::uint64_t after) const;
  void changed();

  mutable std::mutex mutex_;
  std::uint64_t stateVersion_ = 0;
  Frame state_ = std::make_shared<const std::string>("{}");
  Frame stateFrame_ = std::make_shared<const std::string>(frame("state", "{}"));
  std::uint64_t eventNumber_ = 0;
  std::deque<std::pair<std::uint64_t, std::string>> events_;  // each one event's JSON
  std::function<void()> changed_;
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
