/*
 * Reaches the app of a simulated device, either by sending words to the one running there or by
 * starting the installed one as a child process. The refusal functions return a reason not to go
 * on, or nothing when their checks pass, and launchApp turns a reason into an exception before it
 * spawns anything. Sending tries again while some process holds the device without answering,
 * which gives an app that is still starting time to listen.
 */
#include "simulator/commands/AppControl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "platform/os/Duration.h"
#include "simulator/control/ControlChannel.h"

namespace devicetool {
namespace {

using Clock = std::chrono::steady_clock;

// Never below 1 ms, so a deadline that has passed does not turn into a zero or negative timeout.
// With 0.4 ms left, the cast gives 0 and the result is 1.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(1));
}

// A file the device would run, or have the app run: the device's folder may come from someone
// else, who could name any file there. It must belong to this user or to root and be writable by
// nobody else.
std::optional<std::string> refusalOfOwner(const struct stat& info) {
  // Mode 0755 passes; 0775 is refused for its group write bit even when this user owns the file.
  if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "it belongs to another user or others may change it";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusalOfApp(const std::filesystem::path& executable) {
  struct stat info {};
  // stat follows symbolic links, so type, owner and mode are those of the target, while the name
  // and the Info.json beside it are judged by the path as given.
  if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "there is no such file";
  // An app as the build lays it out: a file named Liftwright beside the bundle's Info.json.
  if (executable.filename() != "Liftwright" ||
      !std::filesystem::is_regular_file(executable.parent_path() / "Info.json"))
    return "it is not a Liftwright app (a file named Liftwright beside its bundle's Info.json)";
  if (::access(executable.c_str(), X_OK) != 0) return "it may not be run";
  return refusalOfOwner(info);
}

std::optional<std::string> refusalOfBundle(const std::filesystem::path& bundle) {
  struct stat info {};
  if (::stat(bundle.c_str(), &info) != 0) return "there is no such file";
  if (!S_ISREG(info.st_mode)) return "it is not a file";
  // The bundle is passed to the app as an argument and not executed itself, so it needs read
  // permission only.
  if (::access(bundle.c_str(), R_OK) != 0) return "it may not be read";
  return refusalOfOwner(info);
}

std::optional<std::string> refusalOfFlags(const std::vector<std::string>& flags) {
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] == "--keep-going") continue;
    // The duration must be the next element and is skipped with its flag, or the loop would judge
    // it as a flag too. A --script-timeout that comes last or has an unreadable duration falls
    // through and is refused by name.
    if (flags[i] == "--script-timeout" && i + 1 < flags.size() && os::parseDuration(flags[i + 1])) {
      ++i;
      continue;
    }
    return "'" + flags[i] + "' is not a flag the device passes on (--script-timeout DURATION, --keep-going)";
  }
  return std::nullopt;
}

std::string sendToApp(device::Device& device, const std::vector<std::string>& words,
                      std::chrono::milliseconds timeout) {
  // Fixed once, so that the tries share one budget: of 2000 ms, a retry after 500 ms gets at most
  // 1500.
  const auto deadline = Clock::now() + timeout;
  for (bool first = true;; first = false) {
    try {
      return device::ControlChannel::send(device.controlSocket(), words, first ? timeout : remaining(deadline));
    } catch (const device::NoAppRunning&) {
      // Tells an absent app from a silent one. Without a holder, waiting is pointless and the
      // exception goes on to the caller; a holder with pid 0 still counts, but the message leaves
      // the number out.
      const auto holder = device::DeviceLock::holder(device.directory());
      if (!holder) throw;
      // Checked after a failed try, so one try is made however short the timeout.
      if (Clock::now() >= deadline)
        throw device::DeviceError("the app on the device " + device.directory().string() +
                                  (*holder ? " (pid " + std::to_string(*holder) + ")" : std::string()) +
                                  " does not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Returns the child's pid once the spawn succeeds, without waiting for the app to answer or to
// end.
pid_t launchApp(device::Device& device, const std::vector<std::string>& arguments) {
  const auto app = device.settings().installedApp();
  // Throws on each call, so the lines after the first check can rely on app holding a value.
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("no app is running on the device " + device.directory().string() + ", and " + why);
  };
  if (!app) refuse("none has run there to launch (run the app on it, or liftwright-device install)");
  if (const auto why = refusalOfApp(app->executable))
    refuse("the app installed there (" + app->executable.string() + ") cannot be launched: " + *why);
  if (app->bundle)
    if (const auto why = refusalOfBundle(*app->bundle))
      refuse("the script installed there (" + app->bundle->string() + ") cannot be run: " + *why);
  if (const auto why = refusalOfFlags(app->flags)) refuse("the app installed there cannot be launched: " + *why);
  const auto& executable = app->executable;
  const std::string directory = device.directory().string();
  const auto outPath = device.directory() / "app.out", errPath = device.directory() / "app.err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Both files are emptied at each launch, so earlier output is lost.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Holds bare pointers: the strings behind them, directory and bundle included, must stay alive
  // and unchanged until posix_spawn returns.
  std::vector<const char*> argv = {executable.c_str(), "--device", directory.c_str()};
  const std::string bundle = app->bundle ? app->bundle->string() : std::string();
  if (app->bundle) argv.insert(argv.end(), {"--bundle", bundle.c_str()});
  for (const auto& flag : app->flags) argv.push_back(flag.c_str());
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  // posix_spawn takes no count and finds the end of the list by this null.
  argv.push_back(nullptr);
  // The app starts with the signals as a new process has them, whatever this one blocks or ignores
  // (the page server waits for SIGTERM, a follower ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  // A spawned process inherits blocked and ignored signals, so the mask is emptied and the listed
  // signals are put back to their defaults.
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the defaults set above would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  // The result is an error number, 0 on success. The child gets this process's environment.
  const int failed =
      posix_spawn(&child, executable.c_str(), &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
  // Released before the result is checked, so that a failed start frees them too.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + executable.string());
  return child;
}

}  // namespace devicetool
