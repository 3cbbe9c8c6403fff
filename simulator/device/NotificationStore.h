#pragma once
// Local notifications the device holds: pending ones with their absolute due times, and the ones
// it has delivered. Delivery happens whenever the state is read past a due time, so a notification
// comes due also while no app is running.

#include <optional>
#include <string>
#include <vector>

#include "simulator/device/Database.h"
#include "simulator/device/EventLog.h"
#include "simulator/device/Records.h"

namespace device {

class NotificationStore {
 public:
  NotificationStore(Database& db, EventLog& events) : db_(db), events_(events) {}

  // Adds a pending notification, replacing a pending one with the same identifier.
  void schedule(const NotificationRecord& record);
  void removePending(const std::vector<std::string>& identifiers);
  // Delivers every pending notification due at `now` (dated at its fire date) and returns them.
  std::vector<NotificationRecord> deliverDue(TimePoint now);
  // Both lists as of `now`: anything due is delivered first. In fire-date order.
  std::vector<NotificationRecord> pending(TimePoint now);
  std::vector<NotificationRecord> delivered(TimePoint now);
  struct Lists {
    std::vector<NotificationRecord> pending;
    std::vector<NotificationRecord> delivered;
  };
  // Both at once, with one delivery and one read.
  Lists lists(TimePoint now);

 private:
  Lists query(bool pending, bool delivered);
  Database& db_;
  EventLog& events_;
};

}  // namespace device
