/*
 * Keeps the placed widget kinds as one JSON array in the settings table, and the reloads as one
 * counting row per kind. Each change and its event share a transaction, and reads take the
 * database lock for the whole query.
 */
#include "simulator/device/WidgetStore.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"
namespace device {

std::vector<std::string> WidgetStore::installed() const {
  auto lock = db_.lock();
  Statement query(db_, "SELECT value FROM settings WHERE key = 'widgets'");
  if (!query.step()) return {};
  auto kinds = foundation::readJSON(query.text(0));
  std::vector<std::string> result;
  // Text that is not an array reads as no widgets, and entries that are not strings are skipped.
  if (kinds.is_array())
    for (const auto& kind : kinds)
      if (kind.is_string()) result.push_back(kind.get<std::string>());
  return result;
}

void WidgetStore::setInstalled(const std::vector<std::string>& kinds) {
  db_.transaction([&] {
    // The update has no condition, so storing the same list again still appends an event.
    Statement(db_,
              "INSERT INTO settings(key, value) VALUES('widgets', ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, nlohmann::json(kinds).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .run();
    events_.append("setting.changed", {{"key", "widgets"}, {"value", kinds}});
  });
}

void WidgetStore::recordReload(const std::string& kind, TimePoint at) {
  db_.transaction([&] {
    // The first reload of a kind inserts a count of 1; the next one meets that row, makes it 2 and
    // replaces the time.
    Statement(db_,
              "INSERT INTO widget_reloads(kind, count, last) VALUES(?, 1, ?) "
              "ON CONFLICT(kind) DO UPDATE SET count = count + 1, last = excluded.last")
        .bind(1, kind)
        .bind(2, toMillis(at))
        .run();
    events_.append("widget.reloaded", {{"widget", kind}});
  });
}

std::map<std::string, WidgetReloads> WidgetStore::reloads() const {
  auto lock = db_.lock();
  Statement query(db_, "SELECT kind, count, last FROM widget_reloads ORDER BY kind");
  std::map<std::string, WidgetReloads> result;
  while (query.step()) result[query.text(0)] = {query.integer(1), fromMillis(query.integer(2))};
  return result;
}

}  // namespace device
