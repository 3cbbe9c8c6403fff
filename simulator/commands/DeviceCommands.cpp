#include "simulator/commands/DeviceCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "intents/LiveActivityActions.h"
#include "module/WidgetKinds.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/JSONReading.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/os/Logger.h"
#include "platform/os/NearestWord.h"
#include "simulator/commands/AppControl.h"
#include "simulator/commands/DeviceEvents.h"
#include "simulator/commands/DeviceStatus.h"
#include "simulator/control/ControlChannel.h"
#include "simulator/device/Device.h"
#include "simulator/device/DeviceRegistry.h"
#include "simulator/device/DeviceWatch.h"
#include "simulator/device/EventLog.h"

namespace devicetool {
namespace {

// "a, b, c": the valid values a refusal names.
std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (const auto word : words) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

using SteadyClock = std::chrono::steady_clock;
using Kind = Refusal::Kind;

constexpr os::Logger commandsLog("device");

std::chrono::milliseconds timeLeft(SteadyClock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()),
                  std::chrono::milliseconds(1));
}

// As a stream writes a double: 15, 0.5, 3.2e+08.
std::string secondsText(std::chrono::milliseconds duration) {
  std::ostringstream text;
  text << std::chrono::duration<double>(duration).count();
  return text.str();
}

// Seconds within [minimum, maximum] as milliseconds; NaN and infinities are refused too.
std::chrono::milliseconds checkedSeconds(double seconds, double minimum, double maximum, const char* what) {
  if (!(seconds >= minimum && seconds <= maximum)) {
    const auto bound = [](double value) {
      std::ostringstream text;
      text << value;
      return text.str();
    };
    throw Refusal(Kind::badInput, std::string(what) + " must be a number of seconds within " + bound(minimum) +
                                      " ... " + bound(maximum) + ", not " + bound(seconds));
  }
  return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

// A device that is there: one a command may read or change.
std::shared_ptr<device::Device> openDevice(const std::filesystem::path& directory) {
  try {
    return device::Device::open(directory);
  } catch (const std::exception& error) {
    throw Refusal(Kind::conflict, error.what());
  }
}

// What a command writes is dated on the device's clock, as the app dates what it writes.
class DeviceTime {
 public:
  explicit DeviceTime(device::Device& device)
      : override_(std::make_shared<dispatch::DeviceClock>(device.clockOffset())) {}

 private:
  dispatch::Clock::ThreadOverride override_;
};

// Takes the device for a command that must not run beside an app.
device::DeviceLock holdIdle(const std::filesystem::path& directory, const char* what) {
  try {
    return device::DeviceLock(directory);
  } catch (const device::DeviceInUse& error) {
    throw Refusal(Kind::conflict, std::string("cannot ") + what + " the device: " + error.what());
  }
}

// Removes everything in a device directory but the lock the caller holds.
void clearDirectory(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename() != "app.lock") std::filesystem::remove_all(entry.path());
}

// The id of the device database file, so a reader that follows it notices an erase in place.
ino_t stateInode(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A JSON payload's field, if it is of that type; stored text is read with care.
template <class T>
std::optional<T> payloadField(const device::Event& event, const char* key) {
  auto payload = foundation::readJSON(event.payload);
  if (!payload.is_object() || !payload.contains(key)) return std::nullopt;
  const auto& value = payload[key];
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
  } else {
    if (value.is_number_integer()) return value.get<T>();
  }
  return std::nullopt;
}

// "exited with status 1 (the script failed)", when an app.exited event says it did not end
// cleanly.
std::optional<std::string> uncleanExit(const device::Event& exited) {
  const auto status = payloadField<int>(exited, "status");
  if (!status || *status == 0) return std::nullopt;
  return "exited with status " + std::to_string(*status) + " (" +
         payloadField<std::string>(exited, "reason").value_or("no reason given") + ")";
}

// Why the app failed after the event `since`, if it did: a failure of its script, or an exit
// that was not clean.
std::optional<std::string> appFailureSince(device::Device& device, std::int64_t since) {
  auto& events = device.events();
  if (const auto failed = events.newest("script.failed", since)) {
    const auto kind = payloadField<std::string>(*failed, "kind");
    return "its script failed" + (kind ? " (" + *kind + ")" : std::string()) + ": " +
           payloadField<std::string>(*failed, "message").value_or("(no message)");
  }
  if (const auto exited = events.newest("app.exited", since))
    if (const auto exit = uncleanExit(*exited)) return "it " + *exit;
  return std::nullopt;
}

// The reply of the running app to a command, as its answer (the JSON after "ok", or an empty
// object) or a refusal. `settle` is how long the app may wait for what the command set off (none:
// it does not wait). An app that fails while it handles the command is a refusal that says why.
nlohmann::json askApp(device::Device& device, std::vector<std::string> words, std::chrono::milliseconds timeout,
                      bool settle) {
  const auto before = device.events().lastId();
  words.push_back(settle ? std::to_string(timeout.count()) : "0");
  std::string reply;
  std::optional<Refusal> refusal;
  std::exception_ptr noApp;
  const auto sent = SteadyClock::now();
  try {
    // A little longer than the app's own wait, so that its word on it comes first.
    reply = sendToApp(device, words, timeout + std::chrono::seconds(1));
  } catch (const device::NoAppRunning&) {
    noApp = std::current_exception();
  } catch (const device::DeviceError& error) {
    // Said with the caller's time-out, not the margin above it.
    refusal.emplace(Kind::timedOut, SteadyClock::now() - sent >= timeout
                                        ? "the app on the device " + device.directory().string() +
                                              " gave no answer within " + secondsText(timeout) + " s"
                                        : std::string(error.what()));
  }
  if (!noApp && !refusal && reply != "ok" && !reply.starts_with("ok "))
    refusal.emplace(Kind::conflict, reply.starts_with("error: ") ? reply.substr(7) : reply);
  if (auto failure = appFailureSince(device, before))
    throw Refusal(Kind::conflict, "the app failed while handling it: " + *failure);
  if (noApp) std::rethrow_exception(noApp);
  if (refusal) throw *refusal;
  if (reply == "ok") return nlohmann::json::object();
  auto answer = foundation::readJSON(reply.substr(3));
  return answer.is_object() ? answer : nlohmann::json::object();
}

std::vector<std::string> listenersOf(const nlohmann::json& answer) {
  std::vector<std::string> listeners;
  if (answer.contains("listeners") && answer["listeners"].is_array())
    for (const auto& listener : answer["listeners"])
      if (listener.is_string()) listeners.push_back(listener.get<std::string>());
  return listeners;
}

// Copies what has been added to `from` since the last call to `to`.
void relay(int from, std::ostream* to) {
  char buffer[16384];
  for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
    if (to) to->write(buffer, n).flush();
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits until `deadline` for a launched app to end, relaying its output as it comes.
OpenResult awaitLaunched(device::Device& device, pid_t child, SteadyClock::time_point deadline,
                         const OpenOptions& options) {
  FileDescriptor out{::open((device.directory() / "app.out").c_str(), O_RDONLY | O_CLOEXEC)};
  FileDescriptor err{::open((device.directory() / "app.err").c_str(), O_RDONLY | O_CLOEXEC)};
  // Wakes when the app ends (a pidfd), else at the next look.
  FileDescriptor exited{static_cast<int>(::syscall(SYS_pidfd_open, child, 0))};
  for (;;) {
    relay(out.fd, options.out);
    relay(err.fd, options.err);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      relay(out.fd, options.out);
      relay(err.fd, options.err);
      return {OpenResult::Outcome::exited, child, WIFEXITED(status) ? WEXITSTATUS(status) : 1};
    }
    if (SteadyClock::now() >= deadline) return {OpenResult::Outcome::running, child, 0};
    pollfd wake{exited.fd, POLLIN, 0};
    ::poll(&wake, exited.fd >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(timeLeft(deadline).count(), 100)));
  }
}

}  // namespace

int Refusal::httpStatus() const {
  switch (kind_) {
    case Kind::badInput: return 400;
    case Kind::conflict: return 409;
    case Kind::timedOut: return 504;
    case Kind::failed: break;
  }
  return 500;
}

std::string ClockReading::text() const {
  return device::eventTime(now) + "  (real time + " +
         nlohmann::json(std::chrono::duration<double>(offset).count()).dump() + " s)";
}

std::string Reaction::text() const {
  if (!settled) return "taken by the app (its reaction not waited for)";
  if (listeners.empty()) return "no listener heard it";
  std::string names;
  for (const auto& listener : listeners) names += (names.empty() ? "" : ", ") + listener;
  return "heard by " + names;
}

std::filesystem::path createDevice(const std::filesystem::path& where,
                                   const std::optional<std::filesystem::path>& from) {
  if (device::Device::recognise(where) == device::DeviceDirectory::device)
    throw Refusal(Kind::conflict, "there is a device at " + where.string() + " already");
  try {
    if (from) return device::Device::clone(*from, where);
    return device::Device(where).directory();
  } catch (const device::NotADevice& error) {
    throw Refusal(from ? Kind::conflict : Kind::failed, error.what());
  } catch (const device::DeviceError& error) {
    throw Refusal(error.damaged() ? Kind::conflict : Kind::failed, error.what());
  } catch (const std::exception& error) {
    throw Refusal(Kind::failed, error.what());
  }
}

void eraseDevice(const std::filesystem::path& directory) {
  std::shared_ptr<device::Device> device;
  try {
    device = device::Device::open(directory);
  } catch (const device::DeviceError& error) {
    if (!error.damaged()) throw Refusal(Kind::conflict, error.what());
  } catch (const std::exception& error) {
    throw Refusal(Kind::conflict, error.what());
  }
  auto lock = holdIdle(directory, "erase");
  try {
    if (device) return device->erase();
  } catch (const device::DeviceError& error) {
    if (!error.damaged()) throw Refusal(Kind::failed, error.what());
  }
  // A damaged state cannot be emptied in place: it goes, and a new one starts its log afresh.
  device.reset();
  clearDirectory(directory);
  device::Device(directory).events().record("device.erased", {});
}

void deleteDevice(const std::filesystem::path& directory) {
  // remove_all would take the link away and leave the device.
  if (std::filesystem::is_symlink(directory))
    throw Refusal(Kind::badInput, directory.string() +
                                      " is a symbolic link; delete the device it leads to by its own path (" +
                                      std::filesystem::weakly_canonical(directory).string() + ")");
  auto device = openDevice(directory);
  auto lock = holdIdle(directory, "delete");
  std::optional<std::string> id;
  try {
    id = device->identifier();
  } catch (const device::DeviceError&) {
    // A damaged device goes by its folder alone.
  }
  device.reset();
  const auto registered = device::DeviceRegistry::pathOf(directory);
  std::filesystem::remove_all(directory);
  device::unregisterDevice(registered, id);
}

const char* stateName(DeviceListing::State state) {
  switch (state) {
    case DeviceListing::State::present: return "present";
    case DeviceListing::State::moved: return "moved";
    case DeviceListing::State::copy: return "copy";
    case DeviceListing::State::replaced: return "replaced";
    case DeviceListing::State::unreadable: break;
  }
  return "unreadable";
}

std::vector<DeviceListing> listDevices() {
  using device::RegisteredDevice;
  std::unique_ptr<device::DeviceRegistry> registry;
  std::vector<RegisteredDevice> entries;
  try {
    if (const auto file = device::DeviceRegistry::defaultFile())
      registry = device::DeviceRegistry::openIfPresent(*file);
    if (registry) entries = registry->devices();
  } catch (const std::exception& error) {
    throw Refusal(Kind::failed, error.what());
  }
  std::map<std::filesystem::path, const RegisteredDevice*> byPath;
  std::map<std::string, const RegisteredDevice*> byId;
  std::set<std::filesystem::path> places;
  for (const auto& entry : entries) {
    byPath[entry.directory] = &entry;
    byId[entry.id] = &entry;
    places.insert(entry.directory);
  }
  // Hidden entries are no devices of the user's: a clone being built, say.
  const auto home = device::Device::defaultDirectory().parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator entry(home, error), end; !error && entry != end; entry.increment(error))
    if (!entry->path().filename().string().starts_with(".") &&
        device::Device::recognise(entry->path()) == device::DeviceDirectory::device)
      places.insert(device::DeviceRegistry::pathOf(entry->path()));

  struct Look {
    device::DeviceDirectory kind;
    std::string why;
    std::optional<std::string> id;
    std::string error;
  };
  std::map<std::filesystem::path, Look> looks;
  for (const auto& place : places) {
    Look look;
    look.kind = device::Device::recognise(place, &look.why);
    if (look.kind == device::DeviceDirectory::device) {
      try {
        look.id = device::Device::readIdentifier(place);
      } catch (const std::exception& failure) {
        look.error = failure.what();
      }
    }
    looks.emplace(place, std::move(look));
  }
  const auto holds = [&](const RegisteredDevice& entry) {
    const auto& look = looks.at(entry.directory);
    return look.kind == device::DeviceDirectory::device && (look.id == entry.id || !look.error.empty());
  };

  std::vector<DeviceListing> listings;
  std::vector<const RegisteredDevice*> gone;
  std::map<std::string, std::pair<const RegisteredDevice*, std::filesystem::path>> moved;
  for (const auto& place : places) {
    const auto& look = looks.at(place);
    const auto found = byPath.find(place);
    const RegisteredDevice* entry = found == byPath.end() ? nullptr : found->second;
    if (look.kind != device::DeviceDirectory::device) {
      // A folder that cannot be read may hold the device still.
      if (entry && !look.why.starts_with("cannot be read")) {
        gone.push_back(entry);
        continue;
      }
      if (!entry) continue;
    }
    DeviceListing listing{.device = place, .id = look.id};
    if (const auto holder = device::DeviceLock::holder(place)) {
      listing.running = true;
      if (*holder) listing.pid = *holder;
    }
    const auto describe = [&](const RegisteredDevice& registered) {
      listing.registered = true;
      listing.created = registered.created;
      listing.source = registered.source;
    };
    if (look.kind != device::DeviceDirectory::device || !look.error.empty()) {
      listing.state = DeviceListing::State::unreadable;
      listing.error = look.error.empty() ? place.string() + " " + look.why : look.error;
      if (entry) describe(*entry);
    } else if (entry) {
      describe(*entry);
      if (look.id != entry->id) {
        listing.state = DeviceListing::State::replaced;
        listing.registeredId = entry->id;
      }
    } else if (const auto other = look.id ? byId.find(*look.id) : byId.end(); other != byId.end()) {
      const auto* original = other->second;
      if (holds(*original) || moved.contains(original->id)) {
        listing.state = DeviceListing::State::copy;
        listing.registeredAt = moved.contains(original->id) ? moved.at(original->id).second : original->directory;
      } else {
        listing.state = DeviceListing::State::moved;
        listing.registeredAt = original->directory;
        describe(*original);
        moved.emplace(original->id, std::pair{original, place});
      }
    }
    listings.push_back(std::move(listing));
  }
  // The registry follows what was found: entries whose folder holds no device go, a moved device's
  // entry goes where it is now. A registry that cannot be written (a read-only disk) stays as it is.
  try {
    for (const auto* entry : gone)
      if (!moved.contains(entry->id)) registry->forget(*entry);
    for (const auto& [id, move] : moved) registry->move(*move.first, move.second);
  } catch (const std::exception& failure) {
    commandsLog.debug(std::string("the registry of devices keeps what it had: ") + failure.what());
  }
  return listings;
}

nlohmann::ordered_json readStatus(const std::filesystem::path& directory, bool all) {
  auto device = openDevice(directory);
  DeviceTime time(*device);
  return statusJSON(*device, dispatch::Clock::current()->now(), all);
}

std::string readStatusText(const std::filesystem::path& directory, bool all) {
  auto device = openDevice(directory);
  DeviceTime time(*device);
  return statusText(*device, dispatch::Clock::current()->now(), all);
}

void printEvents(const std::filesystem::path& directory, const EventsOptions& options, std::ostream& out) {
  if (options.since < 0) throw Refusal(Kind::badInput, "--since must be an event id, 0 or more");
  std::optional<device::DeviceWatch> watch;
  if (options.follow) watch.emplace(directory);
  auto device = openDevice(directory);
  auto inode = stateInode(device->stateFile());
  auto since = options.since;
  for (;;) {
    device->collectEvents();
    const auto store = device->stateFile().string();
    for (auto batch = device->events().after(since); !batch.empty(); batch = device->events().after(since)) {
      for (const auto& event : batch) {
        const auto item = eventJSON(event, store);
        out << (options.json ? item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : eventText(item))
            << '\n';
        since = event.id;
      }
      out.flush();
      if (!out) return;  // the reader has gone
    }
    if (!options.follow) return;
    std::vector<int> stops;
    if (options.stopFd >= 0) stops.push_back(options.stopFd);
    // Standard output is watched too: a pipe whose reader went away reports an error at once.
    if (watch->wait(std::chrono::milliseconds::max(), stops, {STDOUT_FILENO}) == device::DeviceWatch::Wake::other)
      return;
    if (const auto now = stateInode(directory / "device.sqlite"); now != inode) {
      // Erase keeps the state file, so a new one means the device was deleted (in part, while
      // this looked) or replaced; only a whole device is followed on.
      if (device::Device::recognise(directory) != device::DeviceDirectory::device)
        throw Refusal(Kind::conflict,
                      "the device at " + directory.string() + " is gone (deleted, or no longer a device)");
      device = openDevice(directory);
      inode = stateInode(device->stateFile());
    }
  }
}

namespace {

// The device at `directory`, and a watch of it made before it was first read, so that no change
// falls between. A device that an app is still making (its folder absent or empty, in a folder
// that is there) is waited for until `deadline`.
std::pair<std::shared_ptr<device::Device>, std::unique_ptr<device::DeviceWatch>> awaitDevice(
    const std::filesystem::path& directory, SteadyClock::time_point deadline, std::chrono::milliseconds timeout) {
  for (;;) {
    std::error_code error;
    const bool folder = std::filesystem::is_directory(directory, error);
    const auto parent = directory.parent_path().empty() ? std::filesystem::path(".") : directory.parent_path();
    if (!folder && !std::filesystem::is_directory(parent, error))
      throw Refusal(Kind::conflict, "there is no device at " + directory.string() + ", and no folder " +
                                        parent.string() + " for one to be made in");
    std::unique_ptr<device::DeviceWatch> watch;
    try {
      watch = std::make_unique<device::DeviceWatch>(folder ? directory : parent);
    } catch (const std::exception& failure) {
      throw Refusal(Kind::conflict, failure.what());
    }
    const auto found = device::Device::recognise(directory);
    if (found == device::DeviceDirectory::device) {
      if (folder) return {openDevice(directory), std::move(watch)};
    } else if (found == device::DeviceDirectory::other) {
      openDevice(directory);  // says why it is none
    }
    if (SteadyClock::now() >= deadline)
      throw Refusal(Kind::timedOut, "there is no device at " + directory.string() +
                                        ", and none was made there within " + secondsText(timeout) + " s");
    watch->wait(timeLeft(deadline));
  }
}

// Why the newest app that ran on the device failed, if it ended after the event `since` with a
// status that is not 0.
std::optional<std::string> newestAppFailedSince(device::EventLog& events, std::int64_t since) {
  const auto started = events.newest("app.started");
  const auto exited = events.newest("app.exited", started ? started->id : 0);
  if (!exited || exited->id <= since) return std::nullopt;
  const auto exit = uncleanExit(*exited);
  if (!exit) return std::nullopt;
  std::string why = "the app " + *exit;
  if (const auto failed = events.newest("script.failed", started ? started->id : 0))
    why += ": " + payloadField<std::string>(*failed, "message").value_or("(no message)");
  return why;
}

// The field at a dotted path ("contentState.currentReps") has this value: text as it is, anything
// else as compact JSON.
bool fieldMatches(const nlohmann::ordered_json& event, const std::string& path, const std::string& value) {
  const nlohmann::ordered_json* at = &event;
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('.', start), path.size());
    const auto key = path.substr(start, end - start);
    if (!at->is_object() || !at->contains(key)) return false;
    at = &(*at)[key];
    start = end + 1;
  }
  return at->is_string() ? at->get<std::string>() == value : at->dump() == value;
}

}  // namespace

void waitForApp(const std::filesystem::path& directory, double timeoutSeconds) {
  const auto timeout = checkedSeconds(timeoutSeconds, 0, bounds::maximumTimeout, "the time-out");
  const auto deadline = SteadyClock::now() + timeout;
  auto [device, watch] = awaitDevice(directory, deadline, timeout);
  const auto startedWaiting = device->events().lastId();
  for (;;) {
    auto& events = device->events();
    const auto holder = device::DeviceLock::holder(directory);
    if (const auto started = events.newest("app.started")) {
      const auto pid = payloadField<pid_t>(*started, "pid");
      // An app that has just taken the device may not have written its pid yet: the write wakes us.
      const bool running = holder && *holder != 0 && pid && *pid == *holder;
      const auto scriptStarted = events.newest("script.started", started->id);
      // A failure before the script started is a failed load; it counts while its app runs, or
      // when it came after the wait began.
      if (const auto failed = events.newest("script.failed", started->id);
          failed && !scriptStarted && (running || failed->id > startedWaiting))
        throw Refusal(Kind::conflict, "the app's script failed to load: " +
                                          payloadField<std::string>(*failed, "message").value_or("(no message)"));
      if (const auto failure = newestAppFailedSince(events, startedWaiting)) throw Refusal(Kind::conflict, *failure);
      // Started while this waited counts too, though the app has ended since (--until-idle).
      if (scriptStarted && (running || scriptStarted->id > startedWaiting)) return;
    }
    if (SteadyClock::now() >= deadline)
      throw Refusal(Kind::timedOut, "no app started its script on the device " + directory.string() + " within " +
                                        secondsText(timeout) + " s" +
                                        (holder ? " (an app is running, pid " + std::to_string(*holder) + ")"
                                                : std::string(" (no app is running)")));
    watch->wait(timeLeft(deadline));
    if (stateInode(device->stateFile()) != stateInode(directory / "device.sqlite")) device = openDevice(directory);
  }
}

nlohmann::ordered_json waitForEvent(const std::filesystem::path& directory, const EventWait& wait) {
  const auto timeout = checkedSeconds(wait.timeoutSeconds, 0, bounds::maximumTimeout, "the time-out");
  static const std::regex kindForm("[a-z][a-zA-Z]*(\\.[a-z][a-zA-Z]*)+");
  if (!std::regex_match(wait.kind, kindForm))
    throw Refusal(Kind::badInput, "not an event kind: '" + wait.kind + "' (e.g. activity.updated; see events)");
  std::vector<std::pair<std::string, std::string>> where;
  for (const auto& condition : wait.where) {
    const auto equals = condition.find('=');
    if (equals == std::string::npos || equals == 0)
      throw Refusal(Kind::badInput,
                    "--where takes KEY=VALUE (e.g. contentState.currentReps=11), not '" + condition + "'");
    where.emplace_back(condition.substr(0, equals), condition.substr(equals + 1));
  }
  if (wait.since && *wait.since < 0) throw Refusal(Kind::badInput, "--since must be an event id, 0 or more");
  const auto deadline = SteadyClock::now() + timeout;
  auto [device, watch] = awaitDevice(directory, deadline, timeout);
  const auto startedWaiting = device->events().lastId();
  // An app's failure counts from where the caller looks from.
  const auto window = wait.since.value_or(startedWaiting);
  auto since = window;
  for (;;) {
    device->collectEvents();
    const auto store = device->stateFile().string();
    for (auto batch = device->events().after(since); !batch.empty(); batch = device->events().after(since))
      for (const auto& event : batch) {
        since = event.id;
        if (event.kind != wait.kind) continue;
        auto item = eventJSON(event, store);
        if (std::all_of(where.begin(), where.end(),
                        [&](const auto& condition) { return fieldMatches(item, condition.first, condition.second); }))
          return item;
      }
    if (const auto failure = newestAppFailedSince(device->events(), window))
      throw Refusal(Kind::conflict, "no " + wait.kind + " event came before " + *failure);
    if (SteadyClock::now() >= deadline)
      throw Refusal(Kind::timedOut, "no " + wait.kind + " event" + (where.empty() ? "" : " that matches") +
                                        " on the device " + directory.string() + " within " + secondsText(timeout) +
                                        " s");
    watch->wait(timeLeft(deadline));
    if (stateInode(device->stateFile()) != stateInode(directory / "device.sqlite")) device = openDevice(directory);
  }
}

ClockReading readClock(const std::filesystem::path& directory) {
  auto device = openDevice(directory);
  const auto offset = device->clockOffset();
  return {std::chrono::system_clock::now() + offset, offset};
}

ClockReading advanceClock(const std::filesystem::path& directory, double seconds) {
  const auto by = checkedSeconds(seconds, bounds::minimumAdvance, bounds::maximumAdvance, "the advance");
  auto device = openDevice(directory);
  DeviceTime time(*device);
  std::chrono::milliseconds offset{};
  try {
    offset = device->advanceClock(by);
  } catch (const std::range_error& error) {
    throw Refusal(Kind::badInput, error.what());
  }
  // A running app moves its own clock: its timers fire there.
  if (device::DeviceLock::holder(directory)) {
    try {
      device::ControlChannel::send(device->controlSocket(), {"clock"});
    } catch (const device::DeviceError& error) {
      commandsLog.warning("the running app did not take the new time: " + std::string(error.what()));
    }
  }
  return {std::chrono::system_clock::now() + offset, offset};
}

void setLiveActivities(const std::filesystem::path& directory, bool enabled) {
  auto device = openDevice(directory);
  DeviceTime time(*device);
  device->settings().setLiveActivitiesEnabled(enabled);
}

void setNotifications(const std::filesystem::path& directory, bool allowed) {
  auto device = openDevice(directory);
  DeviceTime time(*device);
  device->settings().setNotificationPermission(allowed ? device::NotificationPermission::allow
                                                       : device::NotificationPermission::deny);
}

void setWidgets(const std::filesystem::path& directory, const std::vector<std::string>& kinds) {
  const std::vector<std::string_view> declared(liftwright::widgetKinds.begin(), liftwright::widgetKinds.end());
  for (const auto& kind : kinds) {
    if (kind.empty() || kind.size() > bounds::maximumWidgetKind || !foundation::isValidUTF8(kind))
      throw Refusal(Kind::badInput,
                    "not a widget kind: UTF-8 text of 1 to " + std::to_string(bounds::maximumWidgetKind) + " bytes");
    // A phone's home screen takes the widgets that the app's extension declares, and no other.
    if (std::find(declared.begin(), declared.end(), kind) == declared.end())
      throw Refusal(Kind::badInput, "not a widget kind of the app: '" + kind + "'" + os::didYouMean(kind, declared) +
                                        "; one of: " + joined(declared));
  }
  auto device = openDevice(directory);
  DeviceTime time(*device);
  device->widgets().setInstalled(kinds);
}

void setLocale(const std::filesystem::path& directory, const std::string& locale) {
  // ICU takes nearly any text; a locale identifier is letters, digits and a few marks.
  static const std::regex identifier(R"([A-Za-z0-9_@=;.-]{1,100})");
  if (!std::regex_match(locale, identifier) || !foundation::Locale::isValidIdentifier(locale))
    throw Refusal(Kind::badInput, "not a locale: '" + locale + "'");
  auto device = openDevice(directory);
  DeviceTime time(*device);
  device->settings().setLocaleIdentifier(locale);
}

void setTimeZone(const std::filesystem::path& directory, const std::string& zone) {
  if (!foundation::isValidUTF8(zone) || !foundation::TimeZone::isKnownIdentifier(zone))
    throw Refusal(Kind::badInput, "not a known time zone: '" + zone + "'");
  auto device = openDevice(directory);
  DeviceTime time(*device);
  device->settings().setTimeZoneIdentifier(zone);
}

Reaction tap(const std::filesystem::path& directory, const std::string& action, const TapOptions& options) {
  const auto timeout =
      checkedSeconds(options.timeoutSeconds, bounds::minimumAppTimeout, bounds::maximumTimeout, "the time-out");
  if (!liftwright::findAction(action)) {
    std::vector<std::string_view> names;
    for (const auto& row : liftwright::liveActivityActions) names.push_back(row.name);
    throw Refusal(Kind::badInput, "not a Live Activity action: '" + action + "'" + os::didYouMean(action, names) +
                                      "; one of: " + joined(names));
  }
  auto device = openDevice(directory);
  DeviceTime time(*device);
  auto left = timeout;
  if (options.launch && !device::DeviceLock::holder(directory)) {
    const auto deadline = SteadyClock::now() + timeout;
    launchInstalledApp(directory, {.wait = true, .timeoutSeconds = std::chrono::duration<double>(timeout).count()});
    left = timeLeft(deadline);
  }
  try {
    const auto answer = askApp(*device, {"tap", action}, left, options.settle);
    return {options.settle, listenersOf(answer)};
  } catch (const device::NoAppRunning& error) {
    throw Refusal(Kind::conflict, error.what());
  }
}

OpenResult openURL(const std::filesystem::path& directory, const std::string& url, const OpenOptions& options) {
  const auto timeout =
      checkedSeconds(options.timeoutSeconds, bounds::minimumAppTimeout, bounds::maximumTimeout, "the time-out");
  if (url.empty() || !foundation::isValidUTF8(url)) throw Refusal(Kind::badInput, "not a URL: '" + url + "'");
  const auto deadline = SteadyClock::now() + timeout;
  auto device = openDevice(directory);
  DeviceTime time(*device);
  try {
    const auto answer = askApp(*device, {"open", url}, timeout, options.settle);
    return {.reaction = {options.settle, listenersOf(answer)}};
  } catch (const device::NoAppRunning&) {
  }
  // As the phone launches an app for a link of its scheme.
  pid_t child = 0;
  try {
    child = launchApp(*device, {"--open-url", url, "--until-idle"});
  } catch (const std::runtime_error& error) {
    throw Refusal(Kind::conflict, error.what());
  }
  if (options.launched) {
    options.launched(child);
    return {OpenResult::Outcome::launched, child, 0};
  }
  return awaitLaunched(*device, child, deadline, options);
}

pid_t startApp(const std::filesystem::path& directory) {
  auto device = openDevice(directory);
  if (const auto holder = device::DeviceLock::holder(directory))
    throw Refusal(Kind::conflict,
                  "an app is running on the device" + (*holder ? " (pid " + std::to_string(*holder) + ")" : ""));
  // Watched from before the start, so that the app's taking of the device wakes the wait.
  device::DeviceWatch watch(directory);
  pid_t pid = 0;
  try {
    pid = launchApp(*device, {});
  } catch (const std::runtime_error& error) {
    throw Refusal(Kind::conflict, error.what());
  }
  // Returns once the app holds the device (or ended, or took too long): the next command finds it.
  const auto deadline = SteadyClock::now() + device::ControlChannel::defaultTimeout;
  for (;;) {
    const auto holder = device::DeviceLock::holder(directory);
    // An app that ends at once writes its reason to app.err: a wake.
    siginfo_t info{};
    const bool ended =
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    if ((holder && *holder == pid) || ended || SteadyClock::now() >= deadline) return pid;
    watch.wait(timeLeft(deadline));
  }
}

device::InstalledApp installApp(const std::filesystem::path& directory, const InstallRequest& request) {
  auto device = openDevice(directory);
  const auto absolute = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal();
  };
  const auto installed = device->settings().installedApp();
  device::InstalledApp app{request.app ? absolute(*request.app)
                           : installed ? installed->executable
                                       : absolute(request.fallback),
                           std::nullopt, request.flags};
  if (const auto why = refusalOfApp(app.executable))
    throw Refusal(Kind::badInput, "cannot install " + app.executable.string() + ": " + *why);
  if (request.bundle) {
    app.bundle = absolute(*request.bundle);
    if (const auto why = refusalOfBundle(*app.bundle))
      throw Refusal(Kind::badInput, "cannot install the script " + app.bundle->string() + ": " + *why);
  }
  if (const auto why = refusalOfFlags(app.flags)) throw Refusal(Kind::badInput, *why);
  DeviceTime time(*device);
  device->settings().setInstalledApp(app);
  return app;
}

pid_t launchInstalledApp(const std::filesystem::path& directory, const LaunchOptions& options) {
  const auto timeout = checkedSeconds(options.timeoutSeconds, 0, bounds::maximumTimeout, "the time-out");
  const auto deadline = SteadyClock::now() + timeout;
  const auto pid = startApp(directory);
  if (options.wait) waitForApp(directory, std::chrono::duration<double>(timeLeft(deadline)).count());
  return pid;
}

Termination terminateApp(const std::filesystem::path& directory, double timeoutSeconds) {
  const auto timeout = checkedSeconds(timeoutSeconds, 0, bounds::maximumTimeout, "the time-out");
  const auto deadline = SteadyClock::now() + timeout;
  auto device = openDevice(directory);
  const auto holder = device::DeviceLock::holder(directory);
  if (!holder || *holder <= 0) throw Refusal(Kind::conflict, "no app is running on the device " + directory.string());
  const pid_t pid = *holder;
  // Held before the signal, so that it names this process even once another has its number.
  FileDescriptor process{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (process.fd < 0 || ::syscall(SYS_pidfd_send_signal, process.fd, SIGTERM, nullptr, 0) != 0)
    throw Refusal(Kind::conflict, "cannot stop the app (pid " + std::to_string(pid) + "): " + std::strerror(errno));
  for (;;) {
    pollfd ended{process.fd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(timeLeft(deadline).count()));
    if (ready > 0) break;
    if (ready < 0 && errno == EINTR) continue;
    if (SteadyClock::now() >= deadline)
      throw Refusal(Kind::timedOut, "the app (pid " + std::to_string(pid) + ") has not ended within " +
                                        secondsText(timeout) + " s of its SIGTERM");
  }
  Termination result{pid, std::nullopt, "it left no word of its end"};
  if (const auto exited = device->events().newest("app.exited"); exited && payloadField<pid_t>(*exited, "pid") == pid) {
    result.status = payloadField<int>(*exited, "status");
    result.reason = payloadField<std::string>(*exited, "reason").value_or("");
  }
  return result;
}

pid_t stopApp(const std::filesystem::path& directory) {
  const auto holder = device::DeviceLock::holder(directory);
  if (!holder || *holder <= 0) throw Refusal(Kind::conflict, "no app is running on the device");
  if (::kill(*holder, SIGTERM) != 0)
    throw Refusal(Kind::conflict, std::string("cannot stop it: ") + std::strerror(errno));
  return *holder;
}

}  // namespace devicetool
