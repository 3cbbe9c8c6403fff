#pragma once
// The device's settings, as the user (or a test) set them in the simulated phone's settings app.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "simulator/device/Database.h"
#include "simulator/device/EventLog.h"

namespace device {

enum class NotificationPermission { allow, deny };

// A failure a test wants a framework to report instead of doing its work.
enum class InjectedFailure {
  activityRequest,                 // ActivityKit refuses a new Live Activity
  widgetConfigurations,            // WidgetKit cannot list the installed widgets
  appGroupContainer,               // the app has no app group container
  remoteNotificationRegistration,  // the app cannot register for remote notifications
};

struct InstalledApp {
  std::filesystem::path executable;
  // The script it runs in place of its bundle's own main.jsbundle; none: its own.
  std::optional<std::filesystem::path> bundle;
  // What else it is launched with, as words of its command line ("--script-timeout", "5s").
  std::vector<std::string> flags;

  bool operator==(const InstalledApp&) const = default;
};

class Settings {
 public:
  Settings(Database& db, EventLog& events) : db_(db), events_(events) {}

  bool liveActivitiesEnabled() const;
  void setLiveActivitiesEnabled(bool enabled);

  NotificationPermission notificationPermission() const;
  void setNotificationPermission(NotificationPermission permission);

  // How many Live Activities the device shows at once.
  int maximumActivities() const;
  void setMaximumActivities(int count);

  // The language and region, and the time zone, the user chose; none: the process's own.
  std::optional<std::string> localeIdentifier() const;
  void setLocaleIdentifier(const std::string& identifier);
  std::optional<std::string> timeZoneIdentifier() const;
  void setTimeZoneIdentifier(const std::string& identifier);

  // The app's remote-notification token as hex text, kept once made; none before that.
  std::optional<std::string> deviceToken() const;
  void setDeviceToken(const std::string& hex);

  // The app installed on the device, as the device launches it (`open`, `launch`, the page): the
  // app that last ran there, or one `install` named. None on a new device. A change is an event
  // (app.installed).
  std::optional<InstalledApp> installedApp() const;
  void setInstalledApp(const InstalledApp& app);

  // The error the framework reports for an injected failure, kept until cleared (none).
  std::optional<std::string> injectedFailure(InjectedFailure failure) const;
  void setInjectedFailure(InjectedFailure failure, std::optional<std::string> error);

 private:
  std::optional<std::string> get(const std::string& key) const;
  // Within a transaction; true when the stored value changed.
  bool write(const std::string& key, const std::optional<std::string>& value);
  void set(const std::string& key, std::optional<std::string> value);

  Database& db_;
  EventLog& events_;
};

}  // namespace device
