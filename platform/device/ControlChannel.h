#pragma once
// How the device reaches a running app: a Unix socket in the device directory. The app serves
// it; `liftwright-device tap` and `open` send one line to it and read one line back. Frameworks
// of the stand-in add the commands they answer (appintents: "tap", uikit: "open").

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/Database.h"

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

class ControlChannel {
 public:
  // Given the words after the command; returns the reply: "ok", or "error: <what>".
  using Handler = std::function<std::string(const std::vector<std::string>& arguments)>;
  // Sends the reply, once; any thread.
  using Reply = std::function<void(std::string reply)>;
  // For a command that waits for work elsewhere: replies through `reply` once that work is done.
  using AsyncHandler = std::function<void(const std::vector<std::string>& arguments, Reply reply)>;

  // Adds a command to every channel of this process. Any time, also before main. A Handler runs
  // on the channel's thread and must return quickly; one that waits is an AsyncHandler.
  static void route(const std::string& command, Handler handler);
  static void routeAsync(const std::string& command, AsyncHandler handler);

  // Serves the socket until destroyed, on a thread of its own. A socket left by an app that
  // died is replaced. Throws DeviceError when the socket cannot be made.
  explicit ControlChannel(std::filesystem::path socket);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Sends one command line and returns the app's reply. Throws NoAppRunning when no app serves
  // the socket, DeviceError when the app breaks off.
  static std::string send(const std::filesystem::path& socket, const std::vector<std::string>& words);

  // Computes the reply for a command line as the serving side does, and hands it to `reply`.
  static void answer(const std::string& line, Reply reply);

 private:
  class Server;  // the socket and its connections, owned by the channel's thread
  std::unique_ptr<dispatch::Thread<Server>> thread_;
};

}  // namespace device
