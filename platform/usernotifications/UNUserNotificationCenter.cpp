#include "platform/usernotifications/UNUserNotificationCenter.h"

#include <chrono>

#include "platform/device/Device.h"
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

void UNUserNotificationCenter::add(const UNNotificationRequest& request, Completion completion) {
  const auto fireDate = now() + std::chrono::duration_cast<dispatch::Clock::duration>(
                                    std::chrono::duration<double>(request.trigger.timeInterval()));
  queue_->async([this, request, fireDate, completion = std::move(completion)] {
    auto device = device::Device::current();
    if (device->settings().notificationPermission() == device::NotificationPermission::deny) {
      if (completion)
        completion(foundation::Error{"UNErrorDomain", 1, "Notifications are not allowed for this application"});
      return;
    }
    const auto& content = request.content;
    device->notifications().schedule({request.identifier, content.title, content.body,
                                      content.sound ? content.sound->resolvedName() : std::string("none"), fireDate,
                                      std::nullopt});
    queue_->asyncAfter(fireDate, [this] { deliverDue(); });
    if (completion) completion(std::nullopt);
  });
}

void UNUserNotificationCenter::removePendingNotificationRequests(std::vector<std::string> identifiers) {
  queue_->async([identifiers = std::move(identifiers)] {
    device::Device::current()->notifications().removePending(identifiers);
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
  for (const auto& shown : device::Device::current()->notifications().deliverDue(now()))
    notificationLog.info(shown.title + ": " + shown.body + " (sound: " + shown.sound + ")");
}

}  // namespace usernotifications
