// liftwright-device: the simulated phone's side. Inspects and drives the device that the app runs on.
//
// Built twice (see simulator/tool/CMakeLists.txt): with LIFTWRIGHT_DEVICE_DRAWS the program does every command;
// without, it leaves out the drawing and the page server and runs the drawing build beside it, in its
// own place, for `render` and `serve`.

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "simulator/control/ControlChannel.h"
#include "simulator/device/Device.h"
#include "simulator/device/DeviceWatch.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UnicodeText.h"
#include "simulator/commands/AppControl.h"
#include "simulator/commands/DeviceEvents.h"
#include "simulator/commands/DeviceStatus.h"
#include "simulator/serve/DeviceServer.h"
#if LIFTWRIGHT_DEVICE_DRAWS
#include "simulator/commands/RenderCommand.h"
#endif

extern char** environ;

namespace {

bool parseSwitch(const std::string& value, const char* on, const char* off) {
  if (value == on) return true;
  if (value == off) return false;
  throw CLI::ValidationError(std::string("expected ") + on + " or " + off + ", got '" + value + "'");
}

#if LIFTWRIGHT_DEVICE_DRAWS
// The views draw with the app's colours, strings and fonts: those of the app that last ran on the
// device, else of the app built beside this tool.
std::filesystem::path appBundle(device::Device& device) {
  if (auto executable = device.settings().appExecutable(); executable && std::filesystem::exists(*executable))
    return executable->parent_path();
  std::error_code unknown;
  return std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path().parent_path() / "Liftwright.app";
}
#else
// Runs the drawing build beside this tool in this process's place, with the same arguments, so
// that its output, exit status and pid are the command's own.
[[noreturn]] void runDrawingBuild(char** argv) {
  std::error_code unknown;
  const auto drawing =
      std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path() / LIFTWRIGHT_DEVICE_DRAW_TOOL;
  ::execv(drawing.c_str(), argv);
  std::cerr << "liftwright-device: cannot run " << drawing.string()
            << ", which draws for render and serve: " << std::strerror(errno) << '\n';
  std::exit(1);
}
#endif

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(1));
}

// Copies what has been added to `from` since the last call to `to`.
void relay(int from, int to) {
  char buffer[16384];
  for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
    for (ssize_t written = 0, w; written < n; written += w)
      if ((w = ::write(to, buffer + written, static_cast<std::size_t>(n - written))) <= 0) return;
}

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
  const auto executable = device.settings().appExecutable();
  if (!executable || !std::filesystem::exists(*executable))
    throw std::runtime_error("no app is running on the device " + device.directory().string() +
                             ", and none has run there to launch");
  const std::string deviceDirectory = device.directory().string();
  const auto outPath = device.directory() / "app.out", errPath = device.directory() / "app.err";
  FileDescriptor out{::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  FileDescriptor err{::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0 || err.fd < 0) throw std::runtime_error("cannot write the app's output in " + deviceDirectory);
  FileDescriptor outReader{::open(outPath.c_str(), O_RDONLY | O_CLOEXEC)};
  FileDescriptor errReader{::open(errPath.c_str(), O_RDONLY | O_CLOEXEC)};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd, STDERR_FILENO);
  std::vector<const char*> arguments = {
      executable->c_str(), "--device", deviceDirectory.c_str(), "--open-url", url.c_str(), "--until-idle", nullptr};
  pid_t child = 0;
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
      relay(outReader.fd, STDOUT_FILENO);
      relay(errReader.fd, STDERR_FILENO);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (Clock::now() >= deadline) break;
    pollfd wake{exited.fd, POLLIN, 0};
    ::poll(&wake, exited.fd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(remaining(deadline).count(), 100)));
  }
  std::cerr << "liftwright-device: the app has not finished; it keeps running in the background (pid " << child
            << "), its output goes to " << outPath.string() << " and " << errPath.string() << '\n';
  return 0;
}

// Exit statuses: 0 done, 1 the command failed (it says why), 2 the command line is wrong.
constexpr int usageStatus = 2;

std::chrono::milliseconds millisFrom(double seconds) {
  return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

// The id of the device database file, so a reader that follows it notices an erase in place.
ino_t stateInode(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Removes everything in a device directory but the lock the caller holds.
void clearDirectory(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename() != "app.lock") std::filesystem::remove_all(entry.path());
}

// Takes the device for a command that must not run beside an app.
device::DeviceLock holdIdle(const std::filesystem::path& directory, const char* what) {
  try {
    return device::DeviceLock(directory);
  } catch (const device::DeviceInUse& error) {
    throw std::runtime_error(std::string("cannot ") + what + " the device: " + error.what());
  }
}

// A JSON payload's field, if it is of that type; stored text is read with care.
template <class T>
std::optional<T> payloadField(const device::Event& event, const char* key) {
  auto payload = nlohmann::json::parse(event.payload, nullptr, false);
  if (!payload.is_object() || !payload.contains(key)) return std::nullopt;
  const auto& value = payload[key];
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
  } else {
    if (value.is_number_integer()) return value.get<T>();
  }
  return std::nullopt;
}

// Waits until an app runs on the device and its script has started (0), or its load failed (1,
// with the message), or the time-out (1). Woken by the device's changes, never by a poll.
int waitForApp(const std::filesystem::path& directory, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  device::DeviceWatch watch(directory);  // before the first look, so no change falls between
  auto device = device::Device::open(directory);
  const auto startedWaiting = device->events().lastId();
  for (;;) {
    auto& events = device->events();
    const auto holder = device::DeviceLock::holder(directory);
    if (const auto started = events.newest("app.started")) {
      const auto pid = payloadField<pid_t>(*started, "pid");
      // An app that has just taken the device may not have written its pid yet: the write wakes us.
      const bool running = holder && *holder != 0 && pid && *pid == *holder;
      // A failure counts while its app runs, or when it came after the wait began.
      if (const auto failed = events.newest("script.failed", started->id);
          failed && (running || failed->id > startedWaiting)) {
        std::cerr << "liftwright-device: the app's script failed to load: "
                  << payloadField<std::string>(*failed, "message").value_or("(no message)") << '\n';
        return 1;
      }
      if (running && events.newest("script.started", started->id)) return 0;
    }
    if (Clock::now() >= deadline) {
      std::cerr << "liftwright-device: no app started its script on the device " << directory.string() << " within "
                << std::chrono::duration<double>(timeout).count() << " s"
                << (holder ? " (an app is running, pid " + std::to_string(*holder) + ")"
                           : std::string(" (no app is running)"))
                << '\n';
      return 1;
    }
    watch.wait(remaining(deadline));
    if (stateInode(device->stateFile()) != stateInode(directory / "device.sqlite"))
      device = device::Device::open(directory);
  }
}

// Prints the events after `since`, then, when following, each new one as it lands until SIGINT,
// SIGTERM or a reader that goes away.
int printEvents(const std::filesystem::path& directory, bool json, bool follow, std::int64_t since) {
  std::optional<device::DeviceWatch> watch;
  int signals = -1;
  if (follow) {
    watch.emplace(directory);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  }
  // A reader that closed its end: writes fail with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto device = device::Device::open(directory);
  auto inode = stateInode(device->stateFile());
  for (;;) {
    device->collectEvents();
    const auto store = device->stateFile().string();
    for (auto batch = device->events().after(since); !batch.empty(); batch = device->events().after(since)) {
      for (const auto& event : batch) {
        const auto item = devicetool::eventJSON(event, store);
        std::cout << (json ? item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                           : devicetool::eventText(item))
                  << '\n';
        since = event.id;
      }
      std::cout.flush();
      if (!std::cout) return 0;  // the reader has gone
    }
    if (!follow) return 0;
    // Standard output is watched too: a pipe whose reader went away reports an error at once.
    if (watch->wait(std::chrono::milliseconds::max(), {signals}, {STDOUT_FILENO}) == device::DeviceWatch::Wake::other)
      return 0;
    if (const auto now = stateInode(directory / "device.sqlite"); now != inode) {
      device = device::Device::open(directory);  // erased in place: its ids go on from the old ones
      inode = stateInode(device->stateFile());
    }
  }
}

std::string describeClock(device::Device& device) {
  const auto offset = device.clockOffset();
  return device::eventTime(std::chrono::system_clock::now() + offset) + "  (real time + " +
         nlohmann::json(std::chrono::duration<double>(offset).count()).dump() + " s)";
}

#if LIFTWRIGHT_DEVICE_DRAWS
// Serves the device's page until SIGINT or SIGTERM; prints its address first.
int serve(const std::filesystem::path& directory, int port) {
  // A device that is there but damaged is served: the page shows what is wrong.
  if (device::Device::recognise(directory) == device::DeviceDirectory::absent)
    throw std::runtime_error("there is no device at " + directory.string());
  try {
    foundation::Bundle::setMainBundlePath(appBundle(*device::Device::open(directory)));
  } catch (const device::DeviceError&) {
    std::error_code unknown;
    foundation::Bundle::setMainBundlePath(
        std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path().parent_path() / "Liftwright.app");
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Before any thread starts, so that every thread leaves them to sigwait below.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  devicetool::DeviceServer server({.directory = directory, .port = port});
  std::cout << server.url() << std::endl;
  std::thread serving([&] { server.run(); });
  int signal = 0;
  ::sigwait(&set, &signal);
  server.stop();
  serving.join();
  return 0;
}
#endif

// The command the user meant: the first word that is not an option or its value.
std::optional<std::string> commandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--device") {
      ++i;
      continue;
    }
    if (arg.starts_with("-")) continue;
    return std::string(arg);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Inspect and drive the simulated Liftwright device"};
  app.require_subcommand(1);
  // Options of the tool are taken after the command as well: `status --device X`.
  app.fallthrough();
  std::string directory = device::Device::defaultDirectory().string();
  app.add_option("--device", directory, "The device directory")->capture_default_str();

  auto* create = app.add_subcommand("create", "Make a new device (in DIR, else --device or the default)");
  std::string createDirectory;
  create->add_option("dir", createDirectory, "Where: a new or empty directory");
  auto* erase = app.add_subcommand("erase", "Make the device as new (refused while an app runs on it)");
  auto* list = app.add_subcommand("list", "The devices in the default state directory, and whether an app runs");
  bool listJSON = false;
  list->add_flag("--json", listJSON, "Print a JSON array");
  auto* remove = app.add_subcommand("delete", "Delete the device (refused while an app runs on it)");

  auto* status = app.add_subcommand("status", "Show the device's Live Activities, notifications and settings");
  bool json = false, all = false;
  status->add_flag("--json", json, "Print one JSON object");
  status->add_flag("--all", all, "Show ended Live Activities too");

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

  auto* wait = app.add_subcommand("wait", "Wait until an app runs on the device and its script has started");
  wait->add_option("--timeout", timeout, "Seconds to wait at most")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 86400.0));

  auto* events = app.add_subcommand("events", "Every change of the device, oldest first");
  bool eventsJSON = false, follow = false;
  std::int64_t since = 0;
  events->add_flag("--json", eventsJSON, "One JSON object a line");
  events->add_flag("--follow", follow, "Go on printing new events as they come, until interrupted");
  events->add_option("--since", since, "Only the events after this id")->check(CLI::NonNegativeNumber);

  auto* clock = app.add_subcommand("clock", "Show the device's time; `clock advance SECONDS` moves it forward");
  double advanceBy = 0;
  auto* advance = clock->add_subcommand("advance", "Move the device's time forward: what comes due, happens");
  advance->add_option("seconds", advanceBy, "Seconds")->required()->check(CLI::Range(0.001, 3.2e8));

  auto* serveCommand = app.add_subcommand(
      "serve", "Show the device live in a browser: a page on 127.0.0.1 that also drives it (until interrupted)");
  int servePort = devicetool::DeviceServer::defaultPort;
  serveCommand->add_option("--port", servePort, "The port; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));

  auto known = [&](const std::string& word) {
    for (const auto* command : app.get_subcommands({}))
      if (command->get_name() == word) return true;
    return false;
  };
  if (auto word = commandWord(argc, argv); word && !known(*word)) {
    std::cerr
        << "liftwright-device: unknown command '" << *word
        << "' (commands: create, erase, list, delete, status, set, tap, open, render, wait, events, clock, serve; "
           "see --help)\n";
    return usageStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "liftwright-device: " << error.what() << " (see --help)\n";
    return usageStatus;
  }

  try {
    const auto timeLimit = millisFrom(timeout);
    if (create->parsed()) {
      const std::filesystem::path where = createDirectory.empty() ? directory : createDirectory;
      if (device::Device::recognise(where) == device::DeviceDirectory::device)
        throw std::runtime_error("there is a device at " + where.string() + " already");
      device::Device made(where);
      std::cout << made.directory().string() << '\n';
      return 0;
    }
    if (list->parsed()) {
      const auto home = device::Device::defaultDirectory().parent_path();
      std::set<std::filesystem::path> found;
      std::error_code error;
      for (std::filesystem::directory_iterator entry(home, error), end; !error && entry != end; entry.increment(error))
        if (device::Device::recognise(entry->path()) == device::DeviceDirectory::device) found.insert(entry->path());
      nlohmann::ordered_json rows = nlohmann::ordered_json::array();
      for (const auto& path : found) {
        nlohmann::ordered_json row{{"device", path.string()}, {"running", false}};
        if (const auto holder = device::DeviceLock::holder(path)) {
          row["running"] = true;
          if (*holder) row["pid"] = *holder;
        }
        if (listJSON)
          rows.push_back(std::move(row));
        else
          std::cout << path.string() << "  "
                    << (row["running"].get<bool>()
                            ? "app running" + (row.contains("pid") ? " (pid " + row["pid"].dump() + ")" : std::string())
                            : std::string("no app running"))
                    << '\n';
      }
      if (listJSON) std::cout << rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      return 0;
    }
    if (wait->parsed()) return waitForApp(directory, timeLimit);
    if (events->parsed()) return printEvents(directory, eventsJSON, follow, since);
#if LIFTWRIGHT_DEVICE_DRAWS
    if (serveCommand->parsed()) return serve(directory, servePort);
#else
    if (serveCommand->parsed() || render->parsed()) runDrawingBuild(argv);
#endif

    auto opened = device::Device::open(directory);
    device::Device::setCurrent(opened);
    opened->useDeviceClock();
    auto& device = *opened;
    const auto now = dispatch::Clock::current()->now();
    if (erase->parsed() || remove->parsed()) {
      auto lock = holdIdle(directory, erase->parsed() ? "erase" : "delete");
      const auto lastEvent = device.events().lastId();
      device::Device::setCurrent(nullptr);
      opened.reset();
      if (remove->parsed()) {
        std::filesystem::remove_all(directory);
        return 0;
      }
      clearDirectory(directory);
      // The log goes on counting, so a follower knows what it has seen.
      device::Device(directory).events().record("device.erased", {}, lastEvent + 1);
      return 0;
    }
    if (status->parsed()) {
      if (json)
        std::cout << devicetool::statusJSON(device, now, all).dump(2) << '\n';
      else
        std::cout << devicetool::statusText(device, now, all);
    } else if (clock->parsed()) {
      if (advance->parsed()) device.advanceClock(millisFrom(advanceBy));
      std::cout << describeClock(device) << '\n';
    } else if (tap->parsed()) {
      const auto reply = devicetool::sendToApp(device, {"tap", action}, timeLimit);
      if (reply != "ok") throw std::runtime_error(reply.starts_with("error: ") ? reply.substr(7) : reply);
#if LIFTWRIGHT_DEVICE_DRAWS
    } else if (render->parsed()) {
      foundation::Bundle::setMainBundlePath(appBundle(device));
      devicetool::RenderOptions options;
      if (!renderOut.empty()) options.outDir = renderOut;
      options.format = renderFormat == "svg"    ? devicetool::RenderFormat::svg
                       : renderFormat == "json" ? devicetool::RenderFormat::json
                                                : devicetool::RenderFormat::png;
      options.scale = renderScale;
      return devicetool::render(device, options, std::cout, std::cerr);
#endif
    } else if (open->parsed()) {
      try {
        const auto reply = devicetool::sendToApp(device, {"open", url}, timeLimit);
        if (reply != "ok") throw std::runtime_error(reply.starts_with("error: ") ? reply.substr(7) : reply);
      } catch (const device::NoAppRunning&) {
        return launchApp(device, url, Clock::now() + timeLimit);
      }
    } else if (setWidgets->parsed()) {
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
