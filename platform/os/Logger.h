#pragma once
// The one log of the process, on standard error (standard output belongs to the system's own
// lines). Each subsystem logs through its own Logger; which levels show is chosen per subsystem
// by LIFTWRIGHT_LOG, read once:
//
//   LIFTWRIGHT_LOG=debug                         everything
//   LIFTWRIGHT_LOG=imageloader=debug,ui=error    those two; the rest at the default (info)
//   LIFTWRIGHT_LOG=off                           nothing
//
// A line reads "[subsystem] message" and is written whole, so lines from different threads never
// interleave.

#include <string_view>

namespace os {

enum class LogLevel { debug, info, warning, error, off };

class Logger {
 public:
  constexpr explicit Logger(std::string_view subsystem) : subsystem_(subsystem) {}

  std::string_view subsystem() const { return subsystem_; }
  // Whether a message of that level would be written; lets callers skip building it.
  bool isEnabled(LogLevel level) const;

  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void warning(std::string_view message) const { log(LogLevel::warning, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void log(LogLevel level, std::string_view message) const;

  // Reads a filter as LIFTWRIGHT_LOG gives it, replacing the one in force; false (and nothing
  // changed) when it does not parse. For tests and the command line.
  static bool configure(std::string_view filter);

 private:
  std::string_view subsystem_;
};

}  // namespace os
