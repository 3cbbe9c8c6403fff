#pragma once
// Reaching the app that runs on a device, for the device's commands: sending a command line, and
// launching the app that last ran there.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "simulator/device/Device.h"

namespace devicetool {

// Sends a command to the running app, waiting `timeout` at most, and returns its reply. An app
// that holds the device but has not opened its socket yet is starting: it is waited for. Throws
// device::NoAppRunning when no app holds the device, DeviceError at the time-out.
std::string sendToApp(device::Device& device, const std::vector<std::string>& words, std::chrono::milliseconds timeout);

// Starts the app that last ran on the device with `arguments` after `--device DIR`, in the
// background, with the signals as a new process has them, its output going to app.out and
// app.err in the device directory (made anew). Returns its pid; the caller reaps it. Throws
// std::runtime_error when there is none to start or it cannot start.
pid_t launchApp(device::Device& device, const std::vector<std::string>& arguments);

}  // namespace devicetool
