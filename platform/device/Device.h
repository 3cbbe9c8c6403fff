#pragma once
// The simulated phone: one directory that keeps what a phone keeps across app launches.
// This is the only place that knows where and how that state is stored.

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/device/ActivityStore.h"
#include "platform/device/Database.h"
#include "platform/device/DefaultsStore.h"
#include "platform/device/NotificationStore.h"
#include "platform/device/Settings.h"
#include "platform/device/WidgetStore.h"

namespace device {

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
