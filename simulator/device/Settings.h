#pragma once
// The device's settings, as the user (or a test) set them in the simulated phone's settings app.

#include <filesystem>
#include <optional>
#include <string>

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

  // The executable of the app that last ran on the device, so the device can launch it again.
  std::optional<std::filesystem::path> appExecutable() const;
  void setAppExecutable(const std::filesystem::path& executable);

  // The error the framework reports for an injected failure, kept until cleared (none).
  std::optional<std::string> injectedFailure(InjectedFailure failure) const;
  void setInjectedFailure(InjectedFailure failure, std::optional<std::string> error);

 private:
  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, std::optional<std::string> value);

  Database& db_;
  EventLog& events_;
};

}  // namespace device
