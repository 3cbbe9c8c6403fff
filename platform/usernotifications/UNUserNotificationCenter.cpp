#include "platform/usernotifications/UNUserNotificationCenter.h"

#include <algorithm>
#include <chrono>

#include "simulator/device/Device.h"
#include "platform/os/Logger.h"

namespace usernotifications {
namespace {

constexpr os::Logger notificationLog("notification");

dispatch::Clock::time_point now() { return dispatch::Clock::current()->now(); }

}  // namespace

UNUserNotificationCenter::UNUserNotificationCenter()
    : queue_(dispatch::DispatchQueue::makeSerial("com.apple.usernotifications.center")) {}

UNUserNotificationCenter& UNUserNotificationCenter::current() {
  static auto* center = new UNUserNotificationCenter();
  return *center;
}

dispatch::Clock::time_point UNUserNotificationCenter::fireDate(dispatch::Clock::time_point from, double seconds) {
  using Duration = dispatch::Clock::duration;
  // Far intervals stop at the clock's last moment: a date past it would wrap into the past.
  const Duration room = dispatch::Clock::time_point::max() - from;
  const double ticks = std::chrono::duration<double, Duration::period>(std::chrono::duration<double>(seconds)).count();
  if (!(ticks < static_cast<double>(room.count()))) return dispatch::Clock::time_point::max();
  return from + std::min(Duration(static_cast<Duration::rep>(ticks)), room);
}

void UNUserNotificationCenter::add(const UNNotificationRequest& request, Completion completion) {
  const auto due = fireDate(now(), request.trigger.timeInterval());
  queue_->async([this, request, due, completion = std::move(completion)] {
    std::optional<foundation::Error> error;
    try {
      auto device = device::Device::current();
      if (device->settings().notificationPermission() == device::NotificationPermission::deny) {
        error = foundation::Error{"UNErrorDomain", 1, "Notifications are not allowed for this application"};
      } else {
        const auto& content = request.content;
        device->notifications().schedule({request.identifier, content.title, content.body,
                                          content.sound ? content.sound->resolvedName() : std::string("none"), due,
                                          std::nullopt});
        queue_->asyncAfter(due, [this] { deliverDue(); });
      }
    } catch (const std::exception& failure) {
      // Not stored (a full disk): the caller hears it as the phone's failure to schedule.
      error = foundation::Error{"UNErrorDomain", 2, failure.what()};
    }
    if (completion) completion(error);
  });
}

void UNUserNotificationCenter::removePendingNotificationRequests(std::vector<std::string> identifiers) {
  queue_->async([identifiers = std::move(identifiers)] {
    try {
      device::Device::current()->notifications().removePending(identifiers);
    } catch (const std::exception& failure) {
      notificationLog.warning(std::string("pending notifications were not removed: ") + failure.what());
    }
  });
}

void UNUserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<device::NotificationRecord>)> completion) {
  queue_->async(
      [completion = std::move(completion)] { completion(device::Device::current()->notifications().pending(now())); });
}

void UNUserNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<device::NotificationRecord>)> completion) {
  queue_->async([completion = std::move(completion)] {
    completion(device::Device::current()->notifications().delivered(now()));
  });
}

void UNUserNotificationCenter::deliverDue() {
  try {
    for (const auto& shown : device::Device::current()->notifications().deliverDue(now()))
      notificationLog.info(shown.title + ": " + shown.body + " (sound: " + shown.sound + ")");
  } catch (const std::exception& failure) {
    // Still pending in the store: delivered by the next reader that can write.
    notificationLog.warning(std::string("due notifications were not delivered: ") + failure.what());
  }
}

}  // namespace usernotifications
