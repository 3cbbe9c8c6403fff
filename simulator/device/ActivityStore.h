#pragma once
// The Live Activities the device shows or has shown, with their encoded states.

#include <optional>
#include <string>
#include <vector>

#include "simulator/device/Database.h"
#include "simulator/device/EventLog.h"
#include "simulator/device/Records.h"

namespace device {

class ActivityStore {
 public:
  ActivityStore(Database& db, EventLog& events) : db_(db), events_(events) {}

  // Adds an active activity, unless the device already shows `maximum` active ones; false then.
  bool insert(const ActivityRecord& record, int maximum);
  // Every activity in request order; with a type, only the active ones of that type.
  std::vector<ActivityRecord> all() const;
  std::vector<ActivityRecord> active(const std::string& type) const;
  std::optional<ActivityRecord> find(const std::string& id) const;
  // Replaces the content of an active activity; false if it is not active.
  bool updateContent(const std::string& id, const std::string& contentState, std::optional<TimePoint> staleDate,
                     double relevanceScore, TimePoint at);
  // Ends an active activity, with an optional final content; false if it was not active.
  bool end(const std::string& id, const std::optional<std::string>& finalContent, TimePoint at,
           std::optional<TimePoint> dismissAt);

 private:
  Database& db_;
  EventLog& events_;
};

}  // namespace device
