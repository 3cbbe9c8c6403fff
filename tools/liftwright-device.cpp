// liftwright-device: the simulated phone's side. Inspects and drives the device that the app runs on.

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/device/ControlChannel.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UnicodeText.h"
#include "tools/DeviceStatus.h"
#include "tools/RenderCommand.h"

// Parses one subcommand, opens the device and carries the command out. Status, render and the set
// commands work on the device from this process, while tap and open pass words through sendToApp
// to the app process that holds the device. When nobody holds it, sendToApp lets NoAppRunning
// through, and open answers that by starting the app with launchApp. Failures travel as exceptions
// to main, which prints one line and exits with 1; render and launchApp supply their own exit
// codes.
extern char** environ;

namespace {

// The two words must match the IsMember list of the option in main, which rejects other values
// during parsing; the throw is reached only if the two places differ.
bool parseSwitch(const std::string& value, const char* on, const char* off) {
  if (value == on) return true;
  if (value == off) return false;
  throw CLI::ValidationError(std::string("expected ") + on + " or " + off + ", got '" + value + "'");
}

// The views draw with the app's colours, strings and fonts: those of the app that last ran on the
// device, else of the app built beside this tool.
std::filesystem::path appBundle(device::Device& device) {
  // The recorded path can outlive the app it names, so it counts only while the file exists. The
  // bundle is the executable's directory: /a/X.app/X gives /a/X.app.
  if (auto executable = device.settings().appExecutable(); executable && std::filesystem::exists(*executable))
    return executable->parent_path();
  std::error_code unknown;
  // Goes up two levels from the tool itself: /b/bin/tool gives /b/Liftwright.app. If the link
  // can't be read, the path is empty and the result is the relative Liftwright.app.
  return std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path().parent_path() / "Liftwright.app";
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  // Never less than 1 ms, even after the deadline, because a negative time would make poll wait
  // forever. The result therefore can't show that time is up; callers compare the clock with the
  // deadline themselves.
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(1));
}

// Sends a command to the running app, waiting `timeout` at most. An app that holds the
// device but has not opened its socket yet is starting: it is waited for.
std::string sendToApp(device::Device& device, const std::vector<std::string>& words,
                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (bool first = true;; first = false) {
    try {
      // The first try gets the whole timeout and later ones what is left: with 5 s allowed and 2 s
      // spent retrying, send gets 3 s. Exceptions other than NoAppRunning end the loop at once.
      return device::ControlChannel::send(device.controlSocket(), words, first ? timeout : remaining(deadline));
    } catch (const device::NoAppRunning&) {
      // There are two levels here: an empty holder means nobody holds the device, and a holder
      // with an empty value means it is held by a process whose pid isn't known. In the first case
      // NoAppRunning is rethrown, which open relies on to launch the app.
      const auto holder = device::DeviceLock::holder(device.directory());
      if (!holder) throw;
      // Throws a DeviceError instead of NoAppRunning, so that open reports the silent app and
      // doesn't start a second one on a device already held.
      if (Clock::now() >= deadline)
        throw device::DeviceError("the app on the device " + device.directory().string() +
                                  (*holder ? " (pid " + std::to_string(*holder) + ")" : std::string()) +
                                  " does not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Copies what has been added to `from` since the last call to `to`.
void relay(int from, int to) {
  // The place reached is kept in the file offset of `from`, and a regular file reads as 0 bytes at
  // its end, so this returns without waiting for more. The inner loop handles short writes: if 600
  // of 1000 bytes go out, the next write starts at 600.
  char buffer[16384];
  for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
    for (ssize_t written = 0, w; written < n; written += w)
      if ((w = ::write(to, buffer + written, static_cast<std::size_t>(n - written))) <= 0) return;
}

// Owns one descriptor, with a negative value meaning none. Don't copy it, as both copies would
// close the same number.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Starts the app that last ran on this device to open `url`, as the phone launches an app for a
// link of its scheme, and waits until `deadline` for it to end (it runs until idle). Its output goes
// to app.out and app.err in the device directory, and is shown here while the tool waits; an app
// still running then is left to run in the background.
int launchApp(device::Device& device, const std::string& url, Clock::time_point deadline) {
  // Returns the app's exit code, 1 if a signal ended it, or 0 if it is still running at the
  // deadline.
  const auto executable = device.settings().appExecutable();
  if (!executable || !std::filesystem::exists(*executable))
    throw std::runtime_error("no app is running on the device " + device.directory().string() +
                             ", and none has run there to launch");
  const std::string deviceDirectory = device.directory().string();
  const auto outPath = device.directory() / "app.out", errPath = device.directory() / "app.err";
  // Files, not pipes, let the app go on writing after this tool has exited. Close-on-exec keeps
  // these descriptors out of the app, which gets only the copies made by dup2 below.
  FileDescriptor out{::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  FileDescriptor err{::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0 || err.fd < 0) throw std::runtime_error("cannot write the app's output in " + deviceDirectory);
  // Opened separately so that reading has its own offset, starting at 0; a duplicate of the
  // writing descriptor would share the offset that the app moves.
  FileDescriptor outReader{::open(outPath.c_str(), O_RDONLY | O_CLOEXEC)};
  FileDescriptor errReader{::open(errPath.c_str(), O_RDONLY | O_CLOEXEC)};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd, STDERR_FILENO);
  // These pointers borrow from executable, deviceDirectory and url, which must stay unchanged
  // until posix_spawn returns. The null pointer ends the list.
  std::vector<const char*> arguments = {
      executable->c_str(), "--device", deviceDirectory.c_str(), "--open-url", url.c_str(), "--until-idle", nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number, so any nonzero value is a failure; the actions are
  // destroyed before that is checked, to free them on both paths.
  const int failed =
      posix_spawn(&child, executable->c_str(), &actions, nullptr, const_cast<char* const*>(arguments.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + executable->string());

  // Wakes when the app ends (a pidfd), else at the next look.
  FileDescriptor exited{static_cast<int>(::syscall(SYS_pidfd_open, child, 0))};
  for (;;) {
    relay(outReader.fd, STDOUT_FILENO);
    relay(errReader.fd, STDERR_FILENO);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      // The app may have written between the relay above and its exit, so the files are read once
      // more, or its last lines would not be shown.
      relay(outReader.fd, STDOUT_FILENO);
      relay(errReader.fd, STDERR_FILENO);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (Clock::now() >= deadline) break;
    // Output added to a regular file doesn't wake the poll, so the wait is capped at 100 ms to
    // keep it flowing. With 40 ms left it waits 40.
    pollfd wake{exited.fd, POLLIN, 0};
    ::poll(&wake, exited.fd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(remaining(deadline).count(), 100)));
  }
  std::cerr << "liftwright-device: the app has not finished; it keeps running in the background (pid " << child
            << "), its output goes to " << outPath.string() << " and " << errPath.string() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Inspect and drive the simulated Liftwright device"};
  app.require_subcommand(1);
  std::string directory = device::Device::defaultDirectory().string();
  app.add_option("--device", directory, "The device directory")->capture_default_str();

  auto* status = app.add_subcommand("status", "Show the device's Live Activities, notifications and settings");
  bool json = false;
  status->add_flag("--json", json, "Print one JSON object");

  auto* set = app.add_subcommand("set", "Change a device setting");
  set->require_subcommand(1);
  std::string liveActivities, notifications;
  set->add_subcommand("live-activities", "Allow Live Activities or not")
      ->add_option("value", liveActivities, "on|off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  set->add_subcommand("notifications", "Allow notifications or not")
      ->add_option("value", notifications, "allow|deny")
      ->required()
      ->check(CLI::IsMember({"allow", "deny"}));

  // Not required: without kinds the list stays empty, and setInstalled receives that empty list.
  std::vector<std::string> widgets;
  auto* setWidgets = set->add_subcommand("widgets", "The widget kinds on the home screen; none when empty");
  setWidgets->add_option("kinds", widgets, "Workout, Nutrition, TodaysWorkoutWidget, ...");
  std::string locale, timeZone;
  set->add_subcommand("locale", "The device's locale, e.g. en_US, th_TH, ar_SA")
      ->add_option("locale", locale)
      ->required();
  set->add_subcommand("time-zone", "The device's time zone, e.g. Europe/Berlin")
      ->add_option("zone", timeZone)
      ->required();

  auto* tap = app.add_subcommand("tap", "Use a control of the Live Activity: runs its intent in the running app");
  std::string action;
  tap->add_option("action", action, "increaseReps, decreaseReps, increaseWeight, decreaseWeight, logSet, loadHistory")
      ->required();
  // Shared by tap and open, of which one run parses only one.
  double timeout = std::chrono::duration<double>(device::ControlChannel::defaultTimeout).count();
  tap->add_option("--timeout", timeout, "Seconds to wait for the app's answer")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));

  auto* open = app.add_subcommand("open",
                                  "Open a URL the app declares: hands it to the running app, or launches the "
                                  "app with it (waiting until it is idle or the time-out)");
  std::string url;
  open->add_option("url", url, "e.g. trainova://action/openWithLiveActivity")->required();
  open->add_option("--timeout", timeout,
                   "Seconds to wait for the app's answer, or for a launched app to be idle (it then keeps running)")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));

  auto* render = app.add_subcommand("render", "Draw the running Live Activity: lock screen and Dynamic Island");
  std::string renderOut, renderFormat = "png";
  double renderScale = 3;
  render->add_option("--out", renderOut, "Directory for the files (default: the current one; JSON is printed)");
  render->add_option("--format", renderFormat, "png, svg or json")->check(CLI::IsMember({"png", "svg", "json"}));
  render->add_option("--scale", renderScale, "Pixels per point")->capture_default_str();

  // Returns from main on a parsing error or a help request, before the device is opened.
  CLI11_PARSE(app, argc, argv);

  try {
    auto opened = std::make_shared<device::Device>(directory);
    device::Device::setCurrent(opened);
    auto& device = *opened;
    const auto now = dispatch::Clock::current()->now();
    // The option's lower bound of 0.001 s rounds to 1 ms, so the limit is never zero.
    const auto timeLimit = std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    if (status->parsed()) {
      if (json)
        std::cout << devicetool::statusJSON(device, now).dump(2) << '\n';
      else
        std::cout << devicetool::statusText(device, now);
    } else if (tap->parsed()) {
      const auto reply = sendToApp(device, {"tap", action}, timeLimit);
      // Any reply but "ok" is a failure. The seven characters of "error: " are dropped because the
      // handler below adds its own prefix.
      if (reply != "ok") throw std::runtime_error(reply.starts_with("error: ") ? reply.substr(7) : reply);
    } else if (render->parsed()) {
      // Must come before render, since the views take their colours, strings and fonts from the
      // main bundle.
      foundation::Bundle::setMainBundlePath(appBundle(device));
      devicetool::RenderOptions options;
      if (!renderOut.empty()) options.outDir = renderOut;
      options.format = renderFormat == "svg"    ? devicetool::RenderFormat::svg
                       : renderFormat == "json" ? devicetool::RenderFormat::json
                                                : devicetool::RenderFormat::png;
      options.scale = renderScale;
      return devicetool::render(device, options, std::cout, std::cerr);
    } else if (open->parsed()) {
      try {
        const auto reply = sendToApp(device, {"open", url}, timeLimit);
        if (reply != "ok") throw std::runtime_error(reply.starts_with("error: ") ? reply.substr(7) : reply);
      } catch (const device::NoAppRunning&) {
        // The limit starts afresh here, so time spent in sendToApp isn't taken from the launched
        // app. An error reply is a different exception and doesn't lead to a launch.
        return launchApp(device, url, Clock::now() + timeLimit);
      }
    } else if (setWidgets->parsed()) {
      // Every kind is checked before the list is stored, so one bad name leaves the installed
      // widgets as they were.
      for (const auto& kind : widgets)
        if (!foundation::isValidUTF8(kind)) throw std::runtime_error("a widget kind must be valid UTF-8");
      device.widgets().setInstalled(widgets);
    } else if (set->got_subcommand("locale")) {
      if (!foundation::Locale::isValidIdentifier(locale)) throw std::runtime_error("not a locale: '" + locale + "'");
      device.settings().setLocaleIdentifier(locale);
    } else if (set->got_subcommand("time-zone")) {
      if (!foundation::TimeZone::isKnownIdentifier(timeZone))
        throw std::runtime_error("not a known time zone: '" + timeZone + "'");
      device.settings().setTimeZoneIdentifier(timeZone);
    } else if (set->got_subcommand("live-activities")) {
      device.settings().setLiveActivitiesEnabled(parseSwitch(liveActivities, "on", "off"));
    } else if (set->got_subcommand("notifications")) {
      device.settings().setNotificationPermission(parseSwitch(notifications, "allow", "deny")
                                                      ? device::NotificationPermission::allow
                                                      : device::NotificationPermission::deny);
    }
  } catch (const std::exception& error) {
    std::cerr << "liftwright-device: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
