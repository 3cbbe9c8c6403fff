// The local notification that tells the user the rest time is over.

#include <cmath>
#include <iostream>

#include "module/WorkoutWidgetModule.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace liftwright {
namespace {

// Schedules and cancels a single local notification. Both methods use this one identifier, so a
// new request replaces the pending one instead of adding a second, and cancelling needs no stored
// handle.
constexpr const char* restNotificationIdentifier = "com.trainova.ai.workout";
constexpr const char* bellSound = "A_boxing_bell_ding_f.aiff";

}  // namespace

void WorkoutWidgetModule::scheduleLocalNotification(const Text& title, const Text& body, double interval) {
  // The finite test is needed because NaN would pass the comparison. A rejected interval leaves an
  // earlier pending notification in place.
  if (!std::isfinite(interval) || interval <= 1) return;

  usernotifications::UNMutableNotificationContent content;
  content.title = title.value_or(std::string());
  content.body = body.value_or(std::string());
  content.sound = usernotifications::UNNotificationSound::soundNamed(bellSound);

  // The false makes the trigger fire once instead of repeating.
  usernotifications::UNTimeIntervalNotificationTrigger trigger(interval, false);
  usernotifications::UNNotificationRequest request{restNotificationIdentifier, std::move(content), trigger};

  // A failure is only printed; the caller gets no result.
  usernotifications::UNUserNotificationCenter::current().add(request, [](std::optional<foundation::Error> error) {
    if (error) std::cout << "Add notification error : " << error->localizedDescription << std::endl;
  });
}

// Removes a request that has not fired yet; a notification already delivered stays.
void WorkoutWidgetModule::cancelLocalNotification() {
  usernotifications::UNUserNotificationCenter::current().removePendingNotificationRequests(
      {restNotificationIdentifier});
}

}  // namespace liftwright
