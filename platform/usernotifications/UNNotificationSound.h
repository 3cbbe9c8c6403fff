#pragma once

#include <optional>
#include <string>

namespace usernotifications {

// The sound a notification plays: the system default, or an audio file of the main bundle.
class UNNotificationSound {
 public:
  static UNNotificationSound defaultSound() { return UNNotificationSound(std::nullopt); }
  static UNNotificationSound soundNamed(std::string name) { return UNNotificationSound(std::move(name)); }

  const std::optional<std::string>& name() const { return name_; }

  // What the phone plays: the named file when the main bundle has it and it lasts at most
  // 30 seconds, else "default".
  std::string resolvedName() const;

  static constexpr double maximumSeconds = 30;

 private:
  explicit UNNotificationSound(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

}  // namespace usernotifications
