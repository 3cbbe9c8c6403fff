/*
 * Writes events as rows with growing ids, and reads them back by id, so a reader can go on from
 * the last id it saw. Events come in by two paths: stores and hooks write them directly, stamped
 * with the dispatch clock, while collect() copies batches that a defaults suite has queued with
 * their own times. Both paths trim the oldest rows in the same transaction that adds new ones.
 */
#include "simulator/device/EventLog.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/os/Logger.h"
#include "simulator/device/DefaultsStore.h"
#include "simulator/device/Device.h"

namespace device {
namespace {

constexpr os::Logger eventLog("device");

std::atomic<bool> recordingOn{true};

std::string text(const nlohmann::json& payload) {
  // Text from the app may hold any bytes: an ill-formed sequence is kept as U+FFFD.
  return payload.is_null() ? std::string("{}") : payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Event readEvent(const Statement& row) { return {row.integer(0), row.integer(1), row.text(2), row.text(3)}; }

}  // namespace

void EventLog::setRecording(bool on) { recordingOn.store(on); }
bool EventLog::recording() { return recordingOn.load(); }

// Opens no transaction itself: the caller's must be open, so that the change and its event are
// stored together.
void EventLog::append(std::string_view kind, const nlohmann::json& payload) {
  if (!recording()) return;
  Statement(*db_, "INSERT INTO events(time, kind, payload) VALUES(?, ?, ?)")
      .bind(1, toMillis(dispatch::Clock::current()->now()))
      .bind(2, kind)
      .bind(3, text(payload))
      .run();
  // Must directly follow the INSERT, whose row id it reads. With a limit of 10000 and a new id of
  // 10005, ids up to 5 go and 6 to 10005 stay.
  Statement(*db_, "DELETE FROM events WHERE id <= last_insert_rowid() - ?").bind(1, limit_).run();
}

void EventLog::record(std::string_view kind, const nlohmann::json& payload, std::optional<std::int64_t> id) {
  if (!recording()) return;
  db_->transaction([&] {
    if (!id) return append(kind, payload);
    Statement(*db_, "INSERT INTO events(id, time, kind, payload) VALUES(?, ?, ?, ?)")
        .bind(1, *id)
        .bind(2, toMillis(dispatch::Clock::current()->now()))
        .bind(3, kind)
        .bind(4, text(payload))
        .run();
  });
}

// Works in batches of 256 until the suite has none left, so a long queue does not become one long
// transaction.
void EventLog::collect(DefaultsStore& suite, std::string_view origin) {
  for (;;) {
    const auto changes = suite.pendingChanges(256);
    if (changes.empty()) return;
    // The origin and its number make a second copy of a change (another process, a retry after
    // a crash) a no-op; the suite forgets a change only once the log holds it.
    db_->transaction([&] {
      for (const auto& change : changes) {
        Statement(*db_, "INSERT OR IGNORE INTO events(time, kind, payload, origin, origin_seq) VALUES(?, ?, ?, ?, ?)")
            .bind(1, change.time)
            .bind(2, change.kind)
            .bind(3, change.payload)
            .bind(4, origin)
            .bind(5, change.seq)
            .run();
      }
      // Uses max(id), not last_insert_rowid(): when every insert was ignored as a duplicate, the
      // latter would still name some earlier insert.
      Statement(*db_, "DELETE FROM events WHERE id <= (SELECT max(id) FROM events) - ?").bind(1, limit_).run();
    });
    // Runs after the transaction has ended. It must take the batch out of the suite, or the loop
    // would fetch the same changes again.
    suite.dropChanges(changes.back().seq);
  }
}

std::vector<Event> EventLog::after(std::int64_t since, std::size_t count) const {
  auto lock = db_->lock();
  // `since` itself is excluded, so passing the last id received neither repeats nor skips an
  // event.
  Statement query(*db_, "SELECT id, time, kind, payload FROM events WHERE id > ? ORDER BY id LIMIT ?");
  query.bind(1, since).bind(2, static_cast<std::int64_t>(count));
  std::vector<Event> events;
  while (query.step()) events.push_back(readEvent(query));
  return events;
}

std::int64_t EventLog::lastId() const {
  auto lock = db_->lock();
  // max() over an empty table is NULL, which coalesce turns into 0, and after(0) then starts at
  // the first positive id.
  Statement query(*db_, "SELECT coalesce(max(id), 0) FROM events");
  query.step();
  return query.integer(0);
}

std::optional<Event> EventLog::newest(std::string_view kind, std::int64_t since) const {
  auto lock = db_->lock();
  Statement query(*db_,
                  "SELECT id, time, kind, payload FROM events WHERE kind = ? AND id > ? ORDER BY id DESC LIMIT 1");
  query.bind(1, kind).bind(2, since);
  if (!query.step()) return std::nullopt;
  return readEvent(query);
}

std::string eventTime(TimePoint time) {
  const auto millis = toMillis(time);
  auto seconds = static_cast<std::time_t>(millis / 1000);
  auto rest = millis % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // corrected to -1 s and 999 ms, which prints as 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[40];
  const auto n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(rest));
  return std::string(buffer, n) + tail;
}

void recordEvent(std::string_view kind, const nlohmann::json& payload) {
  // Checked before Device::current(), so with recording off a hook does not even look for the
  // device.
  if (!EventLog::recording()) return;
  std::shared_ptr<Device> device;
  try {
    device = Device::current();
  } catch (const DeviceError&) {
    return;  // no device: a test of a framework alone
  }
  try {
    device->events().record(kind, payload);
  } catch (const std::exception& error) {
    eventLog.warning("the event " + std::string(kind) + " was not recorded: " + error.what());
  }
}

}  // namespace device
