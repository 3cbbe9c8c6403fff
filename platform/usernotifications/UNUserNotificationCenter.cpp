/*
 * Turns the app's requests into records with absolute due times in the device's store, and turns
 * those records back into requests when the app asks. The work runs in blocks on one serial queue,
 * so an add is carried out before a removal or a query made after it. Each stored request also
 * leaves a timed block on that queue, which asks the store for whatever is due by then and logs
 * it.
 */
#include "platform/usernotifications/UNUserNotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "platform/os/Logger.h"
#include "simulator/device/Device.h"

namespace usernotifications {
namespace {

constexpr os::Logger notificationLog("notification");

dispatch::Clock::time_point now() { return dispatch::Clock::current()->now(); }

// The sound name the device keeps for a silent request; others keep the name the sound resolved to.
constexpr std::string_view silentSoundName = "none";

// A request as the device keeps it.
UNNotificationRequest keptRequest(const device::NotificationRecord& record, UNTimeIntervalNotificationTrigger trigger) {
  // Stays empty for the silent name, so a request stored without a sound reads back without one.
  std::optional<UNNotificationSound> sound;
  if (record.sound == "default")
    sound = UNNotificationSound::defaultSound();
  else if (record.sound != silentSoundName)
    sound = UNNotificationSound::soundNamed(record.sound);
  return {record.identifier, {record.title, record.body, std::move(sound)}, trigger};
}

}  // namespace

UNUserNotificationCenter::UNUserNotificationCenter()
    : queue_(dispatch::DispatchQueue::makeSerial("com.apple.usernotifications.center")) {}

UNUserNotificationCenter& UNUserNotificationCenter::current() {
  // Made on first use and never deleted, so the queued blocks that captured the center can still
  // use it however late they run.
  static auto* center = new UNUserNotificationCenter();
  return *center;
}

dispatch::Clock::time_point UNUserNotificationCenter::fireDate(dispatch::Clock::time_point from, double seconds) {
  using Duration = dispatch::Clock::duration;
  // Far intervals stop at the clock's last moment: a date past it would wrap into the past.
  const Duration room = dispatch::Clock::time_point::max() - from;
  // Converted as a double first, because casting a double too large for the integer tick count is
  // undefined. With nanosecond ticks, 1.5 seconds gives 1.5e9.
  const double ticks = std::chrono::duration<double, Duration::period>(std::chrono::duration<double>(seconds)).count();
  // Written as a negated "less than" so that NaN also ends at the last moment instead of reaching
  // the cast.
  if (!(ticks < static_cast<double>(room.count()))) return dispatch::Clock::time_point::max();
  return from + std::min(Duration(static_cast<Duration::rep>(ticks)), room);
}

void UNUserNotificationCenter::add(const UNNotificationRequest& request, Completion completion) {
  // Taken before queueing, so a busy queue does not push the due time back.
  const auto due = fireDate(now(), request.trigger.timeInterval());
  queue_->async([this, request, due, completion = std::move(completion)] {
    std::optional<foundation::Error> error;
    try {
      auto device = device::Device::current();
      // A denied request is neither stored nor given a timer; the completion gets the error.
      if (device->settings().notificationPermission() == device::NotificationPermission::deny) {
        error = foundation::Error{"UNErrorDomain", 1, "Notifications are not allowed for this application"};
      } else {
        const auto& content = request.content;
        device->notifications().schedule({request.identifier, content.title, content.body,
                                          content.sound ? content.sound->resolvedName() : std::string(silentSoundName),
                                          due, std::nullopt});
        // Set only once the store has taken the request. The block names no request and delivers
        // whatever is due when it runs, so removing or replacing a request needs no timer
        // cancelled.
        queue_->asyncAfter(due, [this] { deliverDue(); });
      }
    } catch (const std::exception& failure) {
      // Not stored (a full disk): the caller hears it as the phone's failure to schedule.
      error = foundation::Error{"UNErrorDomain", 2, failure.what()};
    }
    // Outside the try, so that an exception from the completion is not mistaken for a failure to
    // schedule.
    if (completion) completion(error);
  });
}

void UNUserNotificationCenter::removePendingNotificationRequests(std::vector<std::string> identifiers) {
  queue_->async([identifiers = std::move(identifiers)] {
    try {
      device::Device::current()->notifications().removePending(identifiers);
    } catch (const std::exception& failure) {
      // The caller passed no completion, so a failure can only be logged.
      notificationLog.warning(std::string("pending notifications were not removed: ") + failure.what());
    }
  });
}

UNTimeIntervalNotificationTrigger UNUserNotificationCenter::keptTrigger(
    std::optional<dispatch::Clock::time_point> dueDate, dispatch::Clock::time_point at) {
  // A due time 90 seconds after `at` gives 90; one already past gives a negative count, raised to
  // 0 below.
  const double secondsLeft = dueDate ? std::chrono::duration<double>(*dueDate - at).count() : 0;
  // Uses the private, unchecked constructor, since the public one refuses an interval of 0.
  return UNTimeIntervalNotificationTrigger(std::max(secondsLeft, 0.0), false, dueDate);
}

void UNUserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<UNNotificationRequest>)> completion) {
  queue_->async([completion = std::move(completion)] {
    // One reading serves both the query and the intervals, so the time left is measured from the
    // moment the store was asked about.
    const auto at = now();
    std::vector<UNNotificationRequest> requests;
    for (const auto& record : device::Device::current()->notifications().pending(at))
      requests.push_back(keptRequest(record, keptTrigger(record.fireDate, at)));
    completion(std::move(requests));
  });
}

void UNUserNotificationCenter::getDeliveredNotifications(std::function<void(std::vector<UNNotification>)> completion) {
  queue_->async([completion = std::move(completion)] {
    const auto at = now();
    std::vector<UNNotification> notifications;
    // A record without a delivery date is dated by its due time. The trigger gets no due date,
    // which makes its interval 0.
    for (const auto& record : device::Device::current()->notifications().delivered(at))
      notifications.push_back(
          {record.deliveredDate.value_or(record.fireDate), keptRequest(record, keptTrigger(std::nullopt, at))});
    completion(std::move(notifications));
  });
}

// Runs in the timed block that add leaves on the queue. Exceptions end here, as that block has no
// caller to hand them to.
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
