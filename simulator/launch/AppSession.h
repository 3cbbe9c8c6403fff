#pragma once
// What the simulator does around one run of an app: it takes the device for the app (one app per
// device), records the app's start and exit in the device's log, lets the device's commands reach
// the app (its control channel, see AppRoutes), ends the app on SIGINT and SIGTERM, and turns the
// way the run ended into the process's exit status.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "simulator/launch/LaunchFlags.h"

namespace device {
class ControlChannel;
class DeviceLock;
}  // namespace device

namespace dispatch {
template <class Object>
class Thread;
}

namespace simulator {

class TerminationSignals;

// How the run ended, as the app's driver saw it.
struct RunOutcome {
  bool failed = false;             // the app's code failed
  bool launchScreenShown = false;  // the splash screen still covered the app
};

class AppSession {
 public:
  // Takes the device at flags.device for this process, makes it the current device with its
  // clock, and records the app's start. Throws what the device throws (another app runs there,
  // not a directory, damaged, full): the app cannot run on it.
  explicit AppSession(LaunchFlags flags);
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // Serves the device's commands (an app that cannot serve them still runs) and listens for
  // SIGINT and SIGTERM, which call `wake` from another thread. Main thread.
  void startServing(const std::function<void()>& wake);
  // The device's commands no longer reach the app: before the app goes.
  void stopServing();
  // SIGINT and SIGTERM end the process again as they do by default.
  void stopSignals();
  // Once the run is over the app has stopGrace to stop (until stopSignals()); past it the process
  // ends at once with ExitStatus::appFailed and says so. The engine checks at intervals whether a
  // running script may go on, but a script in an endless chain of promise jobs never reaches that
  // check, and its thread cannot be joined. Main thread, after startServing().
  void boundTheStop(const std::string& programName);
  static constexpr std::chrono::seconds stopGrace{3};

  // Whether the run is over by the simulator's rules: a signal came, --run-for has passed, or
  // --until-idle and no work is pending. Any thread.
  bool isOver() const;
  // --run-for was given and has passed.
  bool runTimeIsUp() const;
  bool signalled() const { return signalled_.load(); }
  const LaunchFlags& flags() const { return flags_; }

  // The process's exit status for the run (says why on standard error when it is not 0), recorded
  // in the device's log as the app's exit.
  int finish(const std::string& programName, const RunOutcome& outcome);

 private:
  LaunchFlags flags_;
  std::unique_ptr<device::DeviceLock> lock_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<bool> signalled_{false};
  std::unique_ptr<dispatch::Thread<TerminationSignals>> signals_;
  std::unique_ptr<device::ControlChannel> channel_;
};

}  // namespace simulator
