#include "simulator/commands/AppControl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "simulator/control/ControlChannel.h"

namespace devicetool {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(1));
}

}  // namespace

std::string sendToApp(device::Device& device, const std::vector<std::string>& words,
                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (bool first = true;; first = false) {
    try {
      return device::ControlChannel::send(device.controlSocket(), words, first ? timeout : remaining(deadline));
    } catch (const device::NoAppRunning&) {
      const auto holder = device::DeviceLock::holder(device.directory());
      if (!holder) throw;
      if (Clock::now() >= deadline)
        throw device::DeviceError("the app on the device " + device.directory().string() +
                                  (*holder ? " (pid " + std::to_string(*holder) + ")" : std::string()) +
                                  " does not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

pid_t launchApp(device::Device& device, const std::vector<std::string>& arguments) {
  const auto executable = device.settings().appExecutable();
  if (!executable || !std::filesystem::exists(*executable))
    throw std::runtime_error("no app is running on the device " + device.directory().string() +
                             ", and none has run there to launch");
  const std::string directory = device.directory().string();
  const auto outPath = device.directory() / "app.out", errPath = device.directory() / "app.err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<const char*> argv = {executable->c_str(), "--device", directory.c_str()};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  // The app starts with the signals as a new process has them, whatever this one blocks or ignores
  // (the page server waits for SIGTERM, a follower ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int failed =
      posix_spawn(&child, executable->c_str(), &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + executable->string());
  return child;
}

}  // namespace devicetool
