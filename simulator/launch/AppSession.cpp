#include "simulator/launch/AppSession.h"

#include <asio.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Thread.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/os/Logger.h"
#include "platform/scripthost/ScriptHost.h"
#include "simulator/control/AppRoutes.h"
#include "simulator/control/ControlChannel.h"
#include "simulator/device/Device.h"
#include "simulator/device/EventLog.h"
#include "simulator/launch/ExitStatus.h"

namespace simulator {
namespace {

constexpr os::Logger launchLog("uikit");

// The app makes the default device, or one in a new or empty folder whose parent exists: a
// mistyped --device never becomes a tree of folders. (What is in the folder DeviceLock checks.)
void checkPlaceOfDevice(const std::filesystem::path& directory) {
  if (directory == device::Device::defaultDirectory() ||
      device::Device::recognise(directory) != device::DeviceDirectory::absent)
    return;
  const auto parent = directory.parent_path();
  std::error_code error;
  if (parent.empty() || std::filesystem::is_directory(parent, error)) return;
  throw device::NotADevice("there is no device at " + directory.string() + ", and there is no folder " +
                           parent.string() + " to make it in (make it with: liftwright-device create " +
                           directory.string() + ")");
}

}  // namespace

// SIGINT and SIGTERM end the app cleanly. Asio turns them into a callback on a thread of its
// own, away from signal context. The same thread keeps the deadline of the app's stop.
class TerminationSignals {
 public:
  TerminationSignals(const dispatch::Mailbox& self, std::function<void(int)> onSignal)
      : signals_(self.context(), SIGINT, SIGTERM), deadline_(self.context()) {
    signals_.async_wait([onSignal = std::move(onSignal)](const asio::error_code& error, int number) {
      if (!error) onSignal(number);
    });
  }

  // Calls `expired` after `within`, unless the thread ends first.
  void armDeadline(std::chrono::milliseconds within, std::function<void()> expired) {
    deadline_.expires_after(within);
    deadline_.async_wait([expired = std::move(expired)](const asio::error_code& error) {
      if (!error) expired();
    });
  }

 private:
  asio::signal_set signals_;
  asio::steady_timer deadline_;
};

AppSession::AppSession(LaunchFlags flags) : flags_(std::move(flags)) {
  checkPlaceOfDevice(flags_.device);
  scripthost::ScriptHost::setTurnLimit(flags_.scriptTimeout);
  // One app per device, refused before it touches the device's state or its socket.
  lock_ = std::make_unique<device::DeviceLock>(flags_.device);
  auto device = std::make_shared<device::Device>(flags_.device);
  device::Device::setCurrent(device);
  device->useDeviceClock();
  // Recorded as the first write of the run: a device that cannot take it (a full disk, one that
  // cannot be written) cannot run the app, which would lose every change it makes.
  if (device::EventLog::recording()) device->events().record("app.started", {{"pid", ::getpid()}});
  // This app, with the script and the flags it runs with, is the device's app from now on: the
  // device launches it again (to open a URL, from the page, `launch`), never another.
  std::error_code unknown;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
  if (!unknown) device->settings().setInstalledApp({executable, flags_.bundle, flags_.installedFlags()});
  started_ = std::chrono::steady_clock::now();
}

AppSession::~AppSession() = default;

void AppSession::startServing(const std::function<void()>& wake) {
  signals_ = std::make_unique<dispatch::Thread<TerminationSignals>>("Signals", [this, wake](int) {
    signalled_.store(true);
    wake();
  });
  try {
    channel_ =
        std::make_unique<device::ControlChannel>(device::Device::current()->controlSocket(), device::appRoutes());
  } catch (const std::exception& error) {
    launchLog.warning(std::string(error.what()) + "; the device cannot reach this app");
  }
}

void AppSession::stopServing() { channel_.reset(); }

void AppSession::stopSignals() { signals_.reset(); }

void AppSession::boundTheStop(const std::string& programName) {
  if (!signals_) return;
  signals_->invoke(&TerminationSignals::armDeadline, std::chrono::milliseconds(stopGrace), [programName] {
    std::cerr << programName << ": the script did not stop within " << stopGrace.count()
              << " s of the end of the run (an endless chain of promise jobs never yields to the engine's "
                 "check); the process ends (exit status "
              << ExitStatus::appFailed << ")\n";
    try {
      device::recordEvent(
          "app.exited",
          {{"pid", ::getpid()}, {"status", ExitStatus::appFailed}, {"reason", "the script did not stop"}});
    } catch (const std::exception& error) {
      launchLog.error(std::string("the app's exit was not recorded: ") + error.what());
    }
    // The JS thread cannot be joined, so nothing that would wait for it may run: no exit handlers,
    // no destructors. The device's stores commit each change whole, so nothing is torn.
    std::_Exit(ExitStatus::appFailed);
  });
}

bool AppSession::runTimeIsUp() const {
  return flags_.runFor && std::chrono::steady_clock::now() - started_ >= *flags_.runFor;
}

bool AppSession::isOver() const {
  if (signalled_.load()) return true;
  if (runTimeIsUp()) return true;
  return flags_.untilIdle && dispatch::WorkTracker::pending() == 0;
}

int AppSession::finish(const std::string& name, const RunOutcome& outcome) {
  int status = ExitStatus::success;
  // Why the run ended, for the device's log: the first that holds.
  std::string reason = signalled_.load()  ? "stopped by a signal"
                       : runTimeIsUp()    ? "--run-for ended"
                       : flags_.untilIdle ? "idle"
                                          : "ended";
  if (!outcome.failed && !signalled_.load() && runTimeIsUp() && scripthost::ScriptHost::stopCutScriptShort()) {
    // A run that ends in the middle of a loop did not run cleanly.
    reason = "--run-for ended while the script was still running";
    std::cerr << name << ": " << reason;
    if (!flags_.keepGoing) {
      std::cerr << " (exit status " << ExitStatus::appFailed << "; --keep-going runs on)";
      status = ExitStatus::appFailed;
    }
    std::cerr << '\n';
  } else if (outcome.failed) {
    reason = "the script failed";
    if (!flags_.keepGoing) {
      std::cerr << name << ": the script failed (exit status " << ExitStatus::appFailed << "; --keep-going runs on)\n";
      status = ExitStatus::appFailed;
    }
  } else if (!signalled_.load() && outcome.launchScreenShown) {
    launchLog.error(
        "The script had not hidden the splash screen (NativeModules.SplashScreen.hide()) when the app "
        "ended");
    reason = "the splash screen was still shown";
    if (!flags_.keepGoing) status = ExitStatus::splashScreenShown;
  }
  device::recordEvent("app.exited", {{"pid", ::getpid()}, {"status", status}, {"reason", reason}});
  return status;
}

}  // namespace simulator
