#pragma once
// The Live Activities the device shows or has shown, with their encoded states.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/Database.h"

namespace device {

using TimePoint = std::chrono::system_clock::time_point;

struct ActivityRecord {
  std::string id;
  std::string type;  // the attributes type
  std::string attributes;    // encoded attributes
  std::string contentState;  // encoded content state
  std::optional<TimePoint> staleDate;
  double relevanceScore = 0;
  bool active = true;
  TimePoint requestedAt;
  TimePoint updatedAt;
  std::optional<TimePoint> endedAt;
  std::optional<TimePoint> dismissedAt;  // taken off the lock screen
};

class ActivityStore {
 public:
  explicit ActivityStore(Database& db) : db_(db) {}

  // Adds an active activity, unless the device already shows `maximum` active ones; false then.
  bool insert(const ActivityRecord& record, int maximum);
  // Every activity in request order; with a type, only the active ones of that type.
  std::vector<ActivityRecord> all() const;
  std::vector<ActivityRecord> active(const std::string& type) const;
  std::optional<ActivityRecord> find(const std::string& id) const;
  // Replaces the content of an active activity; false if it is not active.
  bool updateContent(const std::string& id, const std::string& contentState,
                     std::optional<TimePoint> staleDate, double relevanceScore, TimePoint at);
  // Ends an active activity, with an optional final content; false if it was not active.
  bool end(const std::string& id, const std::optional<std::string>& finalContent, TimePoint at,
           std::optional<TimePoint> dismissAt);

 private:
  Database& db_;
};

std::int64_t toMillis(TimePoint time);
TimePoint fromMillis(std::int64_t millis);

}  // namespace device
