#pragma once
// The device's commands: each is one function here that takes typed input, checks it, acts, and
// returns a typed result or throws a Refusal. The command line (simulator/tool), the page server
// (simulator/serve) and the test client reach the device only through these, so they check the
// same inputs with the same words.
//
// Every function takes the device directory first. Writes are dated on the device's clock.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "simulator/control/ControlChannel.h"
#include "simulator/device/Settings.h"

namespace devicetool {

// Why a command did not do what it was asked. The kind decides the command line's exit status
// and the page's HTTP status.
class Refusal : public std::runtime_error {
 public:
  enum class Kind {
    badInput,  // a wrong value: exit status 2, HTTP 400
    conflict,  // not now or not here: no device, no app, an app running, the app said no; 1, 409
    timedOut,  // the app gave no answer in time: 1, 504
    failed,    // the device could not do it: 1, 500
  };
  Refusal(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }
  int exitStatus() const { return kind_ == Kind::badInput ? 2 : 1; }
  int httpStatus() const;

 private:
  Kind kind_;
};

// The bounds of the commands' inputs, for every front-end.
namespace bounds {
inline constexpr double minimumAdvance = 0.001;  // seconds of `clock advance`
inline constexpr double maximumAdvance = 3.2e8;
inline constexpr double minimumAppTimeout = 0.001;  // seconds that `tap` and `open` wait
inline constexpr double maximumTimeout = 86400;     // seconds any command waits
// As long as the control channel waits for the app by default.
inline constexpr double defaultTimeout = std::chrono::duration<double>(device::ControlChannel::defaultTimeout).count();
inline constexpr std::size_t maximumWidgetKind = 200;  // bytes
}  // namespace bounds

// ---- Devices

// Makes a new device at `where`; returns its path. Refused where a device is already. With `from`,
// the new device is a clone of the device there (see device::Device::clone): refused when `from`
// holds no device or a damaged one, or `where` is neither new nor an empty folder.
std::filesystem::path createDevice(const std::filesystem::path& where,
                                   const std::optional<std::filesystem::path>& from = std::nullopt);
// Back to a new device; its event log goes on counting (event device.erased). A device whose
// state is damaged is erased too, its log starting afresh. Refused while an app runs there.
void eraseDevice(const std::filesystem::path& directory);
// Refused while an app runs there, and for a symbolic link (badInput), which would go alone. The
// device leaves the registry of devices.
void deleteDevice(const std::filesystem::path& directory);

struct DeviceListing {
  // What the folder holds, beside what the registry of devices says of it.
  enum class State {
    present,     // the device that was made there, or one the registry does not know
    moved,       // a device the registry had elsewhere (`registeredAt`), where it is no more
    copy,        // a device that is still where the registry has it (`registeredAt`): a copy of it
    replaced,    // another device than the one made there (`registeredId`)
    unreadable,  // a device whose identifier cannot be read, or a folder that cannot be (`error`)
  };
  std::filesystem::path device;
  bool running = false;
  std::optional<pid_t> pid;  // when an app runs and its pid can be read
  State state = State::present;
  std::optional<std::string> id;  // the device's identifier, when it has one that can be read
  bool registered = false;
  std::optional<std::int64_t> created;          // when it was registered (milliseconds since the epoch)
  std::optional<std::filesystem::path> source;  // the device it was cloned from
  std::optional<std::filesystem::path> registeredAt;
  std::optional<std::string> registeredId;
  std::string error;
};
// The devices in the registry of devices and those beside the default one, by path. A registered
// device whose folder no longer holds a device leaves the registry (and the list); a moved one's
// entry follows it.
std::vector<DeviceListing> listDevices();
// "present", "moved", ...
const char* stateName(DeviceListing::State state);

// ---- Reading

// The device's state as one JSON object, or as text for people (see DeviceStatus.h); reading it
// delivers what has come due. Active Live Activities only, unless `all`.
nlohmann::ordered_json readStatus(const std::filesystem::path& directory, bool all);
std::string readStatusText(const std::filesystem::path& directory, bool all);

struct EventsOptions {
  std::int64_t since = 0;  // only the events after this id
  bool json = false;       // one JSON object a line, else a line for people
  bool follow = false;     // then each new one as it lands, until `stopFd` is readable or `out` fails
  int stopFd = -1;
};
// Prints the events to `out`. Follows the device across an erase.
void printEvents(const std::filesystem::path& directory, const EventsOptions& options, std::ostream& out);

// Until an app runs on the device and its script has started (or started while this waited and
// has ended since). Waits for a device that an app is still making. Refused (conflict) when its
// script failed to load or the newest app exited with a failure while this waited, (timedOut)
// when `timeoutSeconds` (0 ... maximumTimeout) pass first.
void waitForApp(const std::filesystem::path& directory, double timeoutSeconds);

struct EventWait {
  std::string kind;  // e.g. activity.updated
  // KEY=VALUE each: the event's field (a.b for a field within one) has that value, text as it is,
  // anything else as compact JSON (11, true, null).
  std::vector<std::string> where;
  // Only events after this id; none: those that come after the wait begins.
  std::optional<std::int64_t> since;
  double timeoutSeconds = bounds::defaultTimeout;  // 0 ... maximumTimeout
};
// The first event that matches, as `events --json` shows it. Waits for a device that an app is
// still making. Refused (conflict) when the newest app exits with a failure first (after `since`,
// when given), (timedOut) when none comes in time.
nlohmann::ordered_json waitForEvent(const std::filesystem::path& directory, const EventWait& wait);

struct ClockReading {
  std::chrono::system_clock::time_point now;  // the device's time
  std::chrono::milliseconds offset;           // ahead of real time
  // "2026-06-01T09:01:30.000Z  (real time + 90.0 s)"
  std::string text() const;
};
ClockReading readClock(const std::filesystem::path& directory);
// Moves the device's clock forward (event clock.advanced), delivers what has come due, and tells
// a running app, whose timers whose time has come fire. `seconds`: minimumAdvance ...
// maximumAdvance.
ClockReading advanceClock(const std::filesystem::path& directory, double seconds);

// ---- Settings

void setLiveActivities(const std::filesystem::path& directory, bool enabled);
void setNotifications(const std::filesystem::path& directory, bool allowed);
// The widget kinds on the home screen; none when empty. Each is UTF-8 text of 1 ...
// maximumWidgetKind bytes.
void setWidgets(const std::filesystem::path& directory, const std::vector<std::string>& kinds);
// A locale identifier (letters, digits and _@=;.- that ICU accepts), e.g. th_TH.
void setLocale(const std::filesystem::path& directory, const std::string& locale);
// A time zone ICU knows, e.g. Europe/Berlin.
void setTimeZone(const std::filesystem::path& directory, const std::string& zone);

// ---- The running app

// What the script made of a command's event.
struct Reaction {
  // The command waited until the app had settled: the event had reached the script's listeners,
  // and the JS thread, the modules' queues and the writes they set off were idle (timers that
  // are merely armed do not count). Else it returned once the app had taken the event.
  bool settled = false;
  // The script's listeners that heard it, in the order they ran; "(anonymous)" for a function
  // without a name. Known when settled.
  std::vector<std::string> listeners;
  // "heard by countRep, (anonymous)", "no listener heard it", or "taken by the app (its reaction
  // not waited for)".
  std::string text() const;
};

struct TapOptions {
  double timeoutSeconds = bounds::defaultTimeout;  // minimumAppTimeout ... maximumTimeout
  bool settle = true;   // wait for the script's reaction to settle (else until the intent has run)
  bool launch = false;  // with no app running, launch the installed one and wait for its script first
};
// Runs a Live Activity action (its name, "increaseReps", or its intent's, "IncreaseRepsIntent")
// in the running app. Refused (conflict) when the app fails while handling it, saying why.
Reaction tap(const std::filesystem::path& directory, const std::string& action, const TapOptions& options = {});

struct OpenOptions {
  double timeoutSeconds = bounds::defaultTimeout;
  bool settle = true;  // as TapOptions::settle, when the running app opens it
  // With no app running, the app that last ran is launched to open the URL (until idle). Then
  // `launched` (when set) is told of it at once instead of waiting; else this waits for the app
  // to end, relaying its output to `out` and `err`, until the time-out.
  std::function<void(pid_t)> launched;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};
struct OpenResult {
  enum class Outcome {
    opened,    // the running app opened it
    launched,  // an app was launched for it and handed to `launched`
    exited,    // the launched app ended: `status` is its exit status
    running,   // the launched app still ran at the time-out: it runs on in the background
  };
  Outcome outcome = Outcome::opened;
  pid_t pid = 0;
  int status = 0;
  Reaction reaction;  // when opened
};
// Opens a URL of the app's scheme in the running app, or launches the app that last ran on the
// device to open it.
OpenResult openURL(const std::filesystem::path& directory, const std::string& url, const OpenOptions& options = {});

// ---- The installed app

struct InstallRequest {
  // The app's executable (made absolute); none: the one installed on the device, else `fallback`.
  std::optional<std::filesystem::path> app;
  std::filesystem::path fallback;
  std::optional<std::filesystem::path> bundle;  // the script it runs (made absolute); none: its own
  std::vector<std::string> flags;               // --script-timeout DURATION, --keep-going
};
// Makes it the device's app, which `open`, `launch` and the page launch from now on (event
// app.installed when it changes). Refused (badInput) for an app, script or flag the device would
// not launch (see refusalOfApp in AppControl.h).
device::InstalledApp installApp(const std::filesystem::path& directory, const InstallRequest& request);

// Starts the installed app in the background and returns once it holds the device (or has
// ended, or the default time-out passed). Refused while an app runs there. The caller reaps the
// returned pid.
pid_t startApp(const std::filesystem::path& directory);

struct LaunchOptions {
  bool wait = false;  // then also until its script has started (see waitForApp)
  double timeoutSeconds = bounds::defaultTimeout;
};
// startApp, for a caller that leaves the app running after it ends.
pid_t launchInstalledApp(const std::filesystem::path& directory, const LaunchOptions& options);

// Sends SIGTERM to the running app; returns its pid. Refused when none runs.
pid_t stopApp(const std::filesystem::path& directory);

struct Termination {
  pid_t pid = 0;
  std::optional<int> status;  // its exit status and why, from its app.exited event
  std::string reason;
};
// Stops the running app and returns once it has ended. Refused (conflict) when none runs,
// (timedOut) when it has not ended within `timeoutSeconds`.
Termination terminateApp(const std::filesystem::path& directory, double timeoutSeconds);

}  // namespace devicetool
