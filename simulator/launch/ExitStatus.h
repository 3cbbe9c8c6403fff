#pragma once
// The exit statuses of an app run on the simulated device (plain ints: they are the process's).

namespace simulator::ExitStatus {
inline constexpr int success = 0;            // ran cleanly; ended by a signal; --keep-going
inline constexpr int appFailed = 1;          // its script did not load or threw uncaught; no such class
inline constexpr int usage = 2;              // a bad flag or value
inline constexpr int splashScreenShown = 3;  // the splash screen was still up at the end
inline constexpr int deviceUnusable = 4;     // not a directory, damaged, full, another app on it
}  // namespace simulator::ExitStatus
