#pragma once
// How the device reaches a running app: a Unix socket in the device directory. The app serves
// it; the device's commands (`tap`, `open`, `clock advance`) send one line to it and read one line
// back. The commands a running app answers are listed in one table, AppRoutes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/device/Database.h"

namespace dispatch {
template <class Object>
class Thread;
}

namespace device {

// No app serves the device's control socket.
class NoAppRunning : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

// What one app grants the programs that reach it, so that none of them can hold the channel.
struct ControlLimits {
  std::chrono::milliseconds requestTime{5000};  // from connecting to a whole command line
  std::chrono::milliseconds replyTime{10000};   // for the command to reply, then "error: ..."
  std::size_t connections = 64;                 // open at once; see ControlChannel
  // After a failed accept (too many open files, ...) the channel waits, doubling up to the last.
  std::chrono::milliseconds firstRetry{50};
  std::chrono::milliseconds lastRetry{1000};
};

// A command line as the channel carries it, or why it is refused.
struct ControlRequest {
  std::vector<std::string> words;  // the command, then its arguments; none are empty
  std::string error;               // set when the line is refused
};

// A command the channel answers: its first word, and what computes the reply.
struct ControlRoute;

class ControlChannel {
 public:
  // Given the words after the command; returns the reply: "ok", or "error: <what>".
  using Handler = std::function<std::string(const std::vector<std::string>& arguments)>;
  // Sends the reply, once; any thread.
  using Reply = std::function<void(std::string reply)>;
  // For a command that waits for work elsewhere: replies through `reply` once that work is done.
  using AsyncHandler = std::function<void(const std::vector<std::string>& arguments, Reply reply)>;

  // The longest command line; a longer one is refused and its connection closed.
  static constexpr std::size_t maximumLine = 64 * 1024;
  // How long send() waits by default for the app's answer.
  static constexpr std::chrono::seconds defaultTimeout{15};

  // Serves the socket until destroyed, on a thread of its own. Only the holder of the device's
  // lock (DeviceLock) makes one: whatever lies at `socket` is replaced, and at the end the socket
  // is removed unless another has taken its place. Throws DeviceError when it cannot be made.
  //
  // A connection that has not sent its line within `requestTime` is closed; a command that has
  // not replied within `replyTime` is answered with an error. With `connections` open, a new one
  // takes the place of the oldest that has not sent its line, or is told the app is busy.
  //
  // `routes` are the commands it answers; any other is answered with an error.
  ControlChannel(std::filesystem::path socket, std::vector<ControlRoute> routes, ControlLimits limits = {});
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Sends one command line and returns the app's reply. Throws NoAppRunning when no app serves
  // the socket, DeviceError when the app breaks off or has not answered within `timeout`.
  static std::string send(const std::filesystem::path& socket, const std::vector<std::string>& words,
                          std::chrono::milliseconds timeout = defaultTimeout);

  // Computes the reply for a command line as the serving side does, and hands it to `reply`.
  static void answer(const std::vector<ControlRoute>& routes, const std::string& line, const Reply& reply);

  // The words of a command line (without its line break). Words are separated by spaces; within
  // a word "%20", "%0A" and "%25" stand for a space, a line break and "%". A line without words
  // is refused.
  static ControlRequest parseRequest(std::string_view line);
  // The line (without its line break) that carries `words`; empty words are left out.
  static std::string formatRequest(const std::vector<std::string>& words);

 private:
  class Server;  // the socket and its connections, owned by the channel's thread
  std::unique_ptr<dispatch::Thread<Server>> thread_;
};

struct ControlRoute {
  std::string command;
  // Runs on the channel's thread: it must reply at once, or hand the reply to work elsewhere.
  ControlChannel::AsyncHandler handler;
  // For a command that says how long it may wait: that time, read from its arguments, in place of
  // ControlLimits::replyTime (none: the limit holds). When it passes the reply is
  // "error: <late> within S s".
  std::function<std::optional<std::chrono::milliseconds>(const std::vector<std::string>& arguments)> replyTime;
  std::string late = "the app gave no answer";

  // A command whose reply is computed at once.
  static ControlRoute immediate(std::string command, ControlChannel::Handler handler);
};

}  // namespace device
