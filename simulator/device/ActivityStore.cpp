/*
 * Keeps activities as rows of the `activities` table and appends an event for each accepted change
 * and each refused request. A row starts as 'active' and can only move to 'ended'; the writes that
 * change a row match active ones alone, so an ended activity keeps its last content and times.
 * Each write and its event share one transaction, so an exception from either rolls the row back.
 * Reads turn rows into records through one shared column list.
 */
#include "simulator/device/ActivityStore.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"
namespace device {

namespace {

// readRecord reads these by position, id at 0 to dismissed_at at 10, so a change of order here
// must be matched there.
constexpr const char* columns =
    "id, type, attributes, content, stale_date, relevance, state, requested_at, updated_at, ended_at, "
    "dismissed_at";

// NULL has to stay apart from a time: read as a plain integer it would give 0, the epoch.
std::optional<TimePoint> optionalTime(const Statement& row, int column) {
  if (auto millis = row.optionalInteger(column)) return fromMillis(*millis);
  return std::nullopt;
}

// The encoded state as JSON when it is JSON (it always is, as the frameworks write it), else as text.
nlohmann::json stateOf(const std::string& encoded) {
  auto state = foundation::readJSON(encoded);
  return state.is_discarded() ? nlohmann::json(encoded) : state;
}

std::optional<std::int64_t> optionalMillis(std::optional<TimePoint> time) {
  if (time) return toMillis(*time);
  return std::nullopt;
}

ActivityRecord readRecord(const Statement& row) {
  ActivityRecord record;
  record.id = row.text(0);
  record.type = row.text(1);
  record.attributes = row.text(2);
  record.contentState = row.text(3);
  record.staleDate = optionalTime(row, 4);
  record.relevanceScore = row.real(5);
  // Any state other than 'active' reads as not active.
  record.active = row.text(6) == "active";
  record.requestedAt = fromMillis(row.integer(7));
  record.updatedAt = fromMillis(row.integer(8));
  record.endedAt = optionalTime(row, 9);
  record.dismissedAt = optionalTime(row, 10);
  return record;
}

}  // namespace

// Counting and inserting under one immediate transaction keeps another connection from taking the
// last place in between. The limit spans all types: with a maximum of 5, a count of 4 inserts the
// fifth and a count of 5 refuses. The row is stored as active whatever the record's `active`,
// `endedAt` and `dismissedAt` say.
bool ActivityStore::insert(const ActivityRecord& record, int maximum) {
  bool inserted = false;
  db_.transaction([&] {
    Statement count(db_, "SELECT count(*) FROM activities WHERE state = 'active'");
    count.step();
    if (count.integer(0) >= maximum) {
      events_.append("activity.refused",
                     {{"reason", "targetMaximumExceeded"}, {"contentState", stateOf(record.contentState)}});
      // Leaves only the body: the transaction still commits, and `inserted` stays false.
      return;
    }
    Statement(db_,
              "INSERT INTO activities(id, type, attributes, content, stale_date, relevance, state, "
              "requested_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, 'active', ?, ?)")
        .bind(1, record.id)
        .bind(2, record.type)
        .bind(3, record.attributes)
        .bind(4, record.contentState)
        .bind(5, optionalMillis(record.staleDate))
        .bind(6, record.relevanceScore)
        .bind(7, toMillis(record.requestedAt))
        .bind(8, toMillis(record.updatedAt))
        .run();
    events_.append("activity.requested", {{"activity", record.id}, {"contentState", stateOf(record.contentState)}});
    inserted = true;
  });
  return inserted;
}

std::vector<ActivityRecord> ActivityStore::all() const {
  // The mutex is recursive, so the statement below can take it again on this thread.
  auto lock = db_.lock();
  Statement query(db_, std::string("SELECT ") + columns + " FROM activities ORDER BY seq");
  std::vector<ActivityRecord> records;
  while (query.step()) records.push_back(readRecord(query));
  return records;
}

std::vector<ActivityRecord> ActivityStore::active(const std::string& type) const {
  auto lock = db_.lock();
  Statement query(
      db_, std::string("SELECT ") + columns + " FROM activities WHERE type = ? AND state = 'active' ORDER BY seq");
  query.bind(1, type);
  std::vector<ActivityRecord> records;
  while (query.step()) records.push_back(readRecord(query));
  return records;
}

// Finds ended activities too, unlike active().
std::optional<ActivityRecord> ActivityStore::find(const std::string& id) const {
  auto lock = db_.lock();
  Statement query(db_, std::string("SELECT ") + columns + " FROM activities WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) return std::nullopt;
  return readRecord(query);
}

// Stale date and relevance are replaced along with the content, so passing no stale date clears
// the stored one.
bool ActivityStore::updateContent(const std::string& id, const std::string& contentState,
                                  std::optional<TimePoint> staleDate, double relevanceScore, TimePoint at) {
  bool updated = false;
  db_.transaction([&] {
    Statement(db_,
              "UPDATE activities SET content = ?, stale_date = ?, relevance = ?, updated_at = ? "
              "WHERE id = ? AND state = 'active'")
        .bind(1, contentState)
        .bind(2, optionalMillis(staleDate))
        .bind(3, relevanceScore)
        .bind(4, toMillis(at))
        .bind(5, id)
        .run();
    // Read before the append, because changes() reports on the connection's latest write,
    // whichever that is.
    updated = db_.changes() > 0;
    if (updated) events_.append("activity.updated", {{"activity", id}, {"contentState", stateOf(contentState)}});
  });
  return updated;
}

// Without final content NULL is bound, and coalesce keeps the stored content. A second call
// matches no active row, so the first end's times stand. Ending frees a place in insert's count at
// once, even when `dismissAt` is later.
bool ActivityStore::end(const std::string& id, const std::optional<std::string>& finalContent, TimePoint at,
                        std::optional<TimePoint> dismissAt) {
  bool ended = false;
  db_.transaction([&] {
    Statement(db_,
              "UPDATE activities SET state = 'ended', content = coalesce(?, content), ended_at = ?, "
              "updated_at = ?, dismissed_at = ? WHERE id = ? AND state = 'active'")
        .bind(1, finalContent)
        .bind(2, toMillis(at))
        .bind(3, toMillis(at))
        .bind(4, optionalMillis(dismissAt))
        .bind(5, id)
        .run();
    ended = db_.changes() > 0;
    if (!ended) return;
    nlohmann::json payload{{"activity", id}};
    // The key is left out when the content did not change hands here, rather than repeating the
    // stored state.
    if (finalContent) payload["contentState"] = stateOf(*finalContent);
    events_.append("activity.ended", payload);
  });
  return ended;
}

}  // namespace device
