#pragma once
// The device's settings, as the user (or a test) set them in the simulated phone's settings app.

#include <optional>
#include <string>

#include "platform/device/Database.h"

namespace device {

enum class NotificationPermission { allow, deny };

class Settings {
 public:
  explicit Settings(Database& db) : db_(db) {}

  bool liveActivitiesEnabled() const;
  void setLiveActivitiesEnabled(bool enabled);

  NotificationPermission notificationPermission() const;
  void setNotificationPermission(NotificationPermission permission);

  // How many Live Activities the device shows at once.
  int maximumActivities() const;
  void setMaximumActivities(int count);

  // A failure a test wants the platform to report. Names are per framework, e.g.
  // "activity.request"; the value is the error the platform reports, kept until cleared.
  std::optional<std::string> injectedFailure(const std::string& name) const;
  void setInjectedFailure(const std::string& name, std::optional<std::string> error);

  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, std::optional<std::string> value);

 private:
  Database& db_;
};

}  // namespace device
