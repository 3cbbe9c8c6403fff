#pragma once
// The simulated phone: one directory that keeps what a phone keeps across app launches.
// This is the only place that knows where and how that state is stored.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/device/ActivityStore.h"
#include "platform/device/Database.h"
#include "platform/device/DefaultsStore.h"
#include "platform/device/NotificationStore.h"
#include "platform/device/Settings.h"
#include "platform/device/WidgetStore.h"

namespace device {

// Another process holds the device (see DeviceLock).
class DeviceInUse : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

// The hold of the app that runs on a device, for as long as it runs: one app per device. It is a
// lock on the file "app.lock" in the device directory, which the kernel releases when the process
// ends however it ends, so an app that was killed never blocks the next. The file names the
// holder's process id.
class DeviceLock {
 public:
  // Takes the device in `directory` (making the directory when there is none). Throws DeviceInUse
  // when another holds it, DeviceError when the lock file cannot be made.
  explicit DeviceLock(const std::filesystem::path& directory);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // The process that holds the device in `directory`: none, or its id (0 when it cannot be read).
  // Takes nothing, so it never stands in the way of an app that starts.
  static std::optional<pid_t> holder(const std::filesystem::path& directory);

 private:
  int fd_ = -1;
};

class Device {
 public:
  // Opens the device in `directory`, making a new, empty one if there is none.
  explicit Device(std::filesystem::path directory);

  // $XDG_STATE_HOME/liftwright/device, else ~/.local/state/liftwright/device.
  static std::filesystem::path defaultDirectory();

  // The device this process runs on. Throws DeviceError when none has been set.
  static std::shared_ptr<Device> current();
  static void setCurrent(std::shared_ptr<Device> device);

  const std::filesystem::path& directory() const { return directory_; }
  // The file that keeps the activities, notifications, widgets and settings: messages about them
  // name it.
  const std::filesystem::path& stateFile() const { return database_.file(); }
  std::filesystem::path appGroupContainer(std::string_view identifier) const;
  // The defaults suite of that name, kept in the app group container of the same name. Throws
  // DeviceError when its file cannot be opened.
  std::shared_ptr<DefaultsStore> defaultsSuite(std::string_view name) const;
  std::filesystem::path cachesDirectory() const;
  // Where a running app listens for the device (see ControlChannel).
  std::filesystem::path controlSocket() const { return directory_ / "control.sock"; }

  Settings& settings() { return settings_; }
  ActivityStore& activities() { return activities_; }
  NotificationStore& notifications() { return notifications_; }
  WidgetStore& widgets() { return widgets_; }

 private:
  std::filesystem::path directory_;
  Database database_;
  Settings settings_;
  ActivityStore activities_;
  NotificationStore notifications_;
  WidgetStore widgets_;
};

}  // namespace device
