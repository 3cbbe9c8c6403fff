/*
 * Keeps pending and delivered notifications in one table, where a NULL delivered_date marks a
 * pending row. No timer runs here: each public read first calls deliverDue(), which dates the due
 * rows, and then queries the table. Every change appends its event to the log inside the same
 * transaction, so the Database and the EventLog passed in must belong to the same device database
 * and outlive the store.
 */
#include "simulator/device/NotificationStore.h"

#include <nlohmann/json.hpp>

namespace device {

void NotificationStore::schedule(const NotificationRecord& record) {
  db_.transaction([&] {
    // Only a pending row is replaced; delivered ones with the same identifier stay as history.
    Statement(db_, "DELETE FROM notifications WHERE identifier = ? AND delivered_date IS NULL")
        .bind(1, record.identifier)
        .run();
    // Read before the INSERT, which would overwrite the count of changed rows.
    const bool replaced = db_.changes() > 0;
    Statement(db_, "INSERT INTO notifications(identifier, title, body, sound, fire_date) VALUES(?, ?, ?, ?, ?)")
        .bind(1, record.identifier)
        .bind(2, record.title)
        .bind(3, record.body)
        .bind(4, record.sound)
        .bind(5, toMillis(record.fireDate))
        .run();
    events_.append(replaced ? "notification.replaced" : "notification.scheduled",
                   {{"identifier", record.identifier},
                    {"title", record.title},
                    {"body", record.body},
                    {"sound", record.sound},
                    {"fireDate", eventTime(record.fireDate)}});
  });
}

void NotificationStore::removePending(const std::vector<std::string>& identifiers) {
  db_.transaction([&] {
    for (const auto& identifier : identifiers) {
      Statement(db_, "DELETE FROM notifications WHERE identifier = ? AND delivered_date IS NULL")
          .bind(1, identifier)
          .run();
      // An identifier with nothing pending leaves no event, and one listed twice leaves a single
      // event, as the second DELETE finds no row.
      if (db_.changes() > 0) events_.append("notification.removed", {{"identifier", identifier}});
    }
  });
}

std::vector<NotificationRecord> NotificationStore::deliverDue(TimePoint now) {
  // Most looks find nothing due: they read, and take no write lock (nor ring the device's bell).
  {
    Statement anyDue(db_, "SELECT 1 FROM notifications WHERE delivered_date IS NULL AND fire_date <= ? LIMIT 1");
    anyDue.bind(1, toMillis(now));
    if (!anyDue.step()) return {};
  }
  std::vector<NotificationRecord> due;
  db_.transaction([&] {
    // Asks again inside the transaction: another process may have delivered the same rows since
    // the first look, in which case nothing is found and no event is written twice.
    Statement query(db_,
                    "SELECT identifier, title, body, sound, fire_date FROM notifications "
                    "WHERE delivered_date IS NULL AND fire_date <= ? ORDER BY fire_date, seq");
    query.bind(1, toMillis(now));
    while (query.step()) {
      const auto fireDate = fromMillis(query.integer(4));
      // Delivery is dated at the due time, not at the look: a notification due at 1000 and first
      // noticed at 5000 is recorded as delivered at 1000.
      due.push_back({query.text(0), query.text(1), query.text(2), query.text(3), fireDate, fireDate});
      events_.append(
          "notification.delivered",
          {{"identifier", due.back().identifier}, {"title", due.back().title}, {"fireDate", eventTime(fireDate)}});
    }
    // Must come after the SELECT and use the same condition and `now`; run earlier, it would hide
    // the due rows from the query, and they would be neither returned nor logged.
    Statement(db_,
              "UPDATE notifications SET delivered_date = fire_date "
              "WHERE delivered_date IS NULL AND fire_date <= ?")
        .bind(1, toMillis(now))
        .run();
  });
  return due;
}

NotificationStore::Lists NotificationStore::query(bool pending, bool delivered) {
  auto lock = db_.lock();
  const char* which = pending && delivered ? ""
                      : pending            ? "WHERE delivered_date IS NULL "
                                           : "WHERE delivered_date IS NOT NULL ";
  // seq settles the order of notifications that share a fire date.
  Statement query(db_, std::string("SELECT identifier, title, body, sound, fire_date, delivered_date "
                                   "FROM notifications ") +
                           which + "ORDER BY fire_date, seq");
  Lists lists;
  while (query.step()) {
    NotificationRecord record{query.text(0), query.text(1), query.text(2), query.text(3), fromMillis(query.integer(4)),
                              std::nullopt};
    if (auto date = query.optionalInteger(5)) record.deliveredDate = fromMillis(*date);
    (record.deliveredDate ? lists.delivered : lists.pending).push_back(std::move(record));
  }
  return lists;
}

std::vector<NotificationRecord> NotificationStore::pending(TimePoint now) {
  // The returned list is not needed: the call is made for its effect, so that due rows have left
  // the pending ones before the query.
  deliverDue(now);
  return query(true, false).pending;
}

std::vector<NotificationRecord> NotificationStore::delivered(TimePoint now) {
  deliverDue(now);
  return query(false, true).delivered;
}

// One query fills both lists, so no notification shows up in both. Calling pending() and then
// delivered() could show one twice if it came due in between.
NotificationStore::Lists NotificationStore::lists(TimePoint now) {
  deliverDue(now);
  return query(true, true);
}

}  // namespace device
