#pragma once
// The simulated phone: one directory that keeps what a phone keeps across app launches.
// This is the only place that knows where and how that state is stored.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "simulator/device/ActivityStore.h"
#include "simulator/device/Database.h"
#include "simulator/device/DefaultsStore.h"
#include "simulator/device/EventLog.h"
#include "simulator/device/NotificationStore.h"
#include "simulator/device/Settings.h"
#include "simulator/device/WidgetStore.h"

namespace dispatch {
class DeviceClock;
}

namespace device {

// Another process holds the device (see DeviceLock).
class DeviceInUse : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

// A directory that is no device and cannot become one: a file, or a folder of other content.
class NotADevice : public DeviceError {
 public:
  using DeviceError::DeviceError;
};

// What lies at a device path.
enum class DeviceDirectory {
  absent,  // nothing: a device can be made there
  empty,   // an empty folder (or one holding only what a running app leaves): likewise
  device,  // a device
  other,   // something else: never used as a device
};

// The hold of the app that runs on a device, for as long as it runs: one app per device. It is a
// lock on the file "app.lock" in the device directory, which the kernel releases when the process
// ends however it ends, so an app that was killed never blocks the next. The file names the
// holder's process id.
class DeviceLock {
 public:
  // Takes the device in `directory` (making the directory when there is none). Throws DeviceInUse
  // when another holds it, NotADevice for a directory that can be no device, DeviceError when the
  // lock file cannot be made.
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
  // Opens the device in `directory`, making a new, empty one where there is none (nothing, or an
  // empty folder), which goes into the registry of devices (see DeviceRegistry). Throws NotADevice
  // for a file or a folder of other content.
  explicit Device(std::filesystem::path directory);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens a device that exists; throws NotADevice, saying why, for anything else.
  static std::shared_ptr<Device> open(const std::filesystem::path& directory);

  // What lies at `directory`. A device is a folder with the device's database, whose header
  // carries the device's mark (or none yet, as earlier builds and a database just made have it).
  // `why` gets the reason for `other`.
  static DeviceDirectory recognise(const std::filesystem::path& directory, std::string* why = nullptr);
  // Throws NotADevice unless a device is or can be made at `directory`.
  static void checkUsable(const std::filesystem::path& directory);

  // $XDG_STATE_HOME/liftwright/device, else ~/.local/state/liftwright/device.
  static std::filesystem::path defaultDirectory();

  // Makes a new device in `destination` (nothing, or an empty folder) as a copy of the device in
  // `source`: its state as one snapshot, taken while apps may write to it, and every file of the
  // device but what a running app leaves (lock, socket, output). The copy keeps the event log and
  // adds device.cloned, with the source; it gets an identifier of its own and goes into the registry
  // of devices with its source. Built in a hidden folder beside `destination` and moved into place
  // whole, so a crash leaves no half device there. Throws NotADevice when `source` holds no device
  // or `destination` is taken, DeviceError (damaged) when the source's state is damaged.
  static std::filesystem::path clone(const std::filesystem::path& source, const std::filesystem::path& destination);

  // The device's own identifier (a UUID made with it): it stays through erase and follows a device
  // that is moved, so a folder that now holds another device tells so.
  std::string identifier() const;
  // The identifier of the device in `directory`, read without writing: none for a device of an
  // earlier build not opened since. Throws DeviceError when its state cannot be read.
  static std::optional<std::string> readIdentifier(const std::filesystem::path& directory);

  // The device this process runs on. Throws DeviceError when none has been set.
  static std::shared_ptr<Device> current();
  static void setCurrent(std::shared_ptr<Device> device);

  const std::filesystem::path& directory() const { return directory_; }
  // The file that keeps the activities, notifications, widgets and settings: messages about them
  // name it.
  const std::filesystem::path& stateFile() const { return database_->file(); }
  std::filesystem::path appGroupContainer(std::string_view identifier) const;
  // The defaults suite of that name, kept in the app group container of the same name. Throws
  // DeviceError when its file cannot be opened.
  std::shared_ptr<DefaultsStore> defaultsSuite(std::string_view name) const;
  std::filesystem::path cachesDirectory() const;
  // Where a running app listens for the device (see ControlChannel).
  std::filesystem::path controlSocket() const { return directory_ / "control.sock"; }
  // Written after each change of the device's state (see DeviceWatch).
  std::filesystem::path bellFile() const { return directory_ / "device.bell"; }

  EventLog& events() { return *events_; }
  // Brings the changes of the defaults suites into the event log (see EventLog::collect); a
  // process that died between a suite's write and its hand-over leaves them there until this.
  void collectEvents();
  // The clock of this device: real time plus the offset the device keeps. Installing it makes it
  // the process's clock; takeClockOffset() brings it to an advance made by another process.
  std::shared_ptr<dispatch::DeviceClock> useDeviceClock() const;
  // Sets the installed device clock (if this process has one) to the offset the device keeps now.
  // False when the process keeps no device clock.
  bool takeClockOffset() const;
  // How far the device's clock may run ahead of real time: a century, well inside the range of
  // the system clock (nanoseconds, to the year 2262).
  static constexpr std::chrono::milliseconds maximumClockOffset{std::chrono::hours(24) * 36525};
  std::chrono::milliseconds clockOffset() const;
  // Moves the device's clock forward (an event) and delivers what has come due. Returns the new
  // offset. A running app hears of it through its control channel (the `clock` route). Throws
  // std::range_error, changing nothing, when the offset would pass maximumClockOffset.
  std::chrono::milliseconds advanceClock(std::chrono::milliseconds by);

  // Back to a new device, in place: everything in the folder but the state, its bell and the
  // app's lock goes; then, in one transaction, every table is emptied and the log records
  // device.erased after its last id. Readers and followers keep their connection and see the old
  // device, then the new one, never none. The caller holds the device (no app runs).
  void erase();

  Settings& settings() { return settings_; }
  ActivityStore& activities() { return activities_; }
  NotificationStore& notifications() { return notifications_; }
  WidgetStore& widgets() { return widgets_; }

 private:
  // A file written after each committed change, so that a watcher wakes once the change can be
  // read (a write to the log itself comes before its commit shows).
  struct Bell {
    int fd = -1;
    ~Bell();
    void ring() const;
  };

  // Whether this opening made the device.
  bool made_ = false;
  std::filesystem::path directory_;
  Bell bell_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<EventLog> events_;
  Settings settings_;
  ActivityStore activities_;
  NotificationStore notifications_;
  WidgetStore widgets_;
};

}  // namespace device
