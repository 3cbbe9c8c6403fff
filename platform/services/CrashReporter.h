#pragma once
// The crash reporter: when the app dies on a fatal signal it leaves a small report in the
// device's CrashReports directory, then dies as it would have.

#include <filesystem>
#include <optional>

namespace services {

class CrashReporter {
 public:
  // Installs the handlers for SIGSEGV, SIGBUS, SIGABRT, SIGFPE and SIGILL, writing into the
  // current device. Handlers found in place are called after the report is written, so start it
  // before the script engine installs its own: those then come first and pass on the signals
  // they do not handle. False, with a warning, when there is no device to write to. Once per
  // process; later calls change nothing. Main thread.
  static bool start();

  static bool isStarted();
  // Where reports are written: <device>/CrashReports, once started.
  static std::optional<std::filesystem::path> reportsDirectory();
};

}  // namespace services
