#pragma once
// Reaching the app that runs on a device, for the device's commands: sending a command line, and
// launching the app that last ran there.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "simulator/device/Device.h"

namespace devicetool {

// Sends a command to the running app, waiting `timeout` at most, and returns its reply. An app
// that holds the device but has not opened its socket yet is starting: it is waited for. Throws
// device::NoAppRunning when no app holds the device, DeviceError at the time-out.
std::string sendToApp(device::Device& device, const std::vector<std::string>& words, std::chrono::milliseconds timeout);

// Why the device would not launch the app, the script or the flags it is given, if it would not:
// a device's record may come from someone else. The app must be a Liftwright app (a file named
// Liftwright beside its bundle's Info.json) and the script a readable file, each of this user's
// or root's and writable by nobody else; the flags those the device passes on.
std::optional<std::string> refusalOfApp(const std::filesystem::path& executable);
std::optional<std::string> refusalOfBundle(const std::filesystem::path& bundle);
std::optional<std::string> refusalOfFlags(const std::vector<std::string>& flags);

// Starts the app installed on the device (with its script and flags) with `arguments` after them, in the
// background, with the signals as a new process has them, its output going to app.out and
// app.err in the device directory (made anew). Returns its pid; the caller reaps it. Throws
// std::runtime_error when there is none to start or it cannot start.
pid_t launchApp(device::Device& device, const std::vector<std::string>& arguments);

}  // namespace devicetool
