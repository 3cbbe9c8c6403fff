#include "simulator/commands/AppControl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

// The program the device says its app last ran from, if it may be started: the device's folder
// may come from someone else, who could name any program there. It must be an app as the build
// lays it out (a file named Liftwright beside the bundle's Info.json), belong to this user or to
// root, and be writable by nobody else.
std::filesystem::path checkedExecutable(device::Device& device) {
  const auto executable = device.settings().appExecutable();
  const auto refuse = [&](const std::string& why) -> std::filesystem::path {
    throw std::runtime_error("no app is running on the device " + device.directory().string() + ", and " + why);
  };
  if (!executable) return refuse("none has run there to launch");
  struct stat info {};
  if (::stat(executable->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return refuse("the app that last ran there (" + executable->string() + ") is gone");
  const auto name = executable->string();
  if (executable->filename() != "Liftwright" ||
      !std::filesystem::is_regular_file(executable->parent_path() / "Info.json"))
    return refuse("the program it names (" + name + ") is not a Liftwright app; run the app on it yourself");
  if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return refuse("the app it names (" + name +
                  ") belongs to another user or others may change it; run the app on it yourself");
  return *executable;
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
  const auto executable = checkedExecutable(device);
  const std::string directory = device.directory().string();
  const auto outPath = device.directory() / "app.out", errPath = device.directory() / "app.err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<const char*> argv = {executable.c_str(), "--device", directory.c_str()};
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
      posix_spawn(&child, executable.c_str(), &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + executable.string());
  return child;
}

}  // namespace devicetool
