#pragma once
// The app's notification center. Requests are kept by the system (the simulated device) with
// absolute due times, so they come due whether or not the app still runs; while it runs, a
// notification that comes due shows as a banner line on standard error.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/usernotifications/UNNotification.h"
#include "platform/usernotifications/UNNotificationRequest.h"

namespace usernotifications {

class UNUserNotificationCenter {
 public:
  using Completion = std::function<void(std::optional<foundation::Error>)>;

  static UNUserNotificationCenter& current();

  // Schedules the request, replacing a pending one with the same identifier. The trigger's
  // interval counts from this call. The completion runs later on a queue of the center's own,
  // with an error when the user has not allowed notifications or the device cannot keep it.
  void add(const UNNotificationRequest& request, Completion completion = {});
  void removePendingNotificationRequests(std::vector<std::string> identifiers);

  // Answer on the center's queue, in due-time order, with what the device keeps of each request:
  // the sound it resolved to (none when silent), and the trigger as its due time (see
  // UNTimeIntervalNotificationTrigger), never repeating.
  void getPendingNotificationRequests(std::function<void(std::vector<UNNotificationRequest>)> completion);
  void getDeliveredNotifications(std::function<void(std::vector<UNNotification>)> completion);

  // `seconds` after `from`, or the clock's last moment when that lies beyond it; never earlier.
  static dispatch::Clock::time_point fireDate(dispatch::Clock::time_point from, double seconds);

 private:
  UNUserNotificationCenter();
  void deliverDue();
  // A trigger as the device keeps it: its due time, none once delivered; read at `at`.
  static UNTimeIntervalNotificationTrigger keptTrigger(std::optional<dispatch::Clock::time_point> dueDate,
                                                       dispatch::Clock::time_point at);

  std::shared_ptr<dispatch::DispatchQueue> queue_;
};

}  // namespace usernotifications
