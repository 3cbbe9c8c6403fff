#pragma once
// Every change of the device as one event, kept in the device's database beside the state it
// describes. A store appends its event inside the transaction of its change, so an event is there
// exactly when its change is, a crash included. The log keeps the newest `limit` events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "simulator/device/Database.h"
#include "simulator/device/Records.h"

namespace device {

class DefaultsStore;

// One event as stored. `payload` is JSON text as written, to be read with care: the file may have
// been damaged since.
struct Event {
  std::int64_t id = 0;
  std::int64_t time = 0;  // milliseconds since the epoch, on the device's clock
  std::string kind;
  std::string payload;
};

class EventLog {
 public:
  static constexpr std::int64_t defaultLimit = 10000;

  explicit EventLog(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // Within a transaction of the device's database: adds the event and drops the oldest past the
  // limit (by id, so a write never scans the log).
  void append(std::string_view kind, const nlohmann::json& payload);
  // An event that is a change by itself, in a transaction of its own. `id` continues a log
  // from elsewhere (a device erased in place keeps counting).
  void record(std::string_view kind, const nlohmann::json& payload, std::optional<std::int64_t> id = std::nullopt);
  // Moves the changes a defaults suite keeps for the device into the log, exactly once also when
  // two processes do it at once or one dies midway.
  void collect(DefaultsStore& suite, std::string_view origin);

  // Up to `count` events after `since`, oldest first.
  std::vector<Event> after(std::int64_t since, std::size_t count = 1000) const;
  // The newest event's id; 0 when there is none.
  std::int64_t lastId() const;
  // The newest event of a kind after `since`, if any.
  std::optional<Event> newest(std::string_view kind, std::int64_t since = 0) const;

  void setLimit(std::int64_t limit) { limit_ = limit; }

  // For the benchmark that weighs the log: off, no event is written anywhere in the process.
  static void setRecording(bool on);
  static bool recording();

 private:
  std::shared_ptr<Database> db_;
  std::int64_t limit_ = defaultLimit;
};

// Moments in events and their payloads: ISO 8601 in UTC, to the millisecond.
std::string eventTime(TimePoint time);

// Records an event on the device this process runs on, if there is one; a failure to store it is
// logged, never thrown: the hooks of the frameworks call this on their way.
void recordEvent(std::string_view kind, const nlohmann::json& payload);

}  // namespace device
