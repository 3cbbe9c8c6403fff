/*
 * Keeps each setting as one text row of the settings table and turns the rows into typed answers,
 * with a default or none where no row exists. Reads go through get(), which queries the table at
 * each call, so no value is cached here. Changes go through write() inside a transaction, and the
 * event is appended in that same transaction only if the row really changed. Storing the same
 * value twice in a row thus gives one event.
 */
#include "simulator/device/Settings.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"

namespace device {

std::optional<std::string> Settings::get(const std::string& key) const {
  // Declared before the statement, so the lock is released only after the text is read and the
  // statement is gone.
  auto lock = db_.lock();
  Statement query(db_, "SELECT value FROM settings WHERE key = ?");
  query.bind(1, key);
  if (!query.step()) return std::nullopt;
  return query.text(0);
}

bool Settings::write(const std::string& key, const std::optional<std::string>& value) {
  if (value) {
    // The WHERE on the update makes a repeat a no-op: storing "on" over "on" touches no row, while
    // "on" over "off" touches one.
    Statement(db_,
              "INSERT INTO settings(key, value) VALUES(?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value")
        .bind(1, key)
        .bind(2, *value)
        .run();
  } else {
    // Clearing a key that has no row deletes nothing and so counts as no change.
    Statement(db_, "DELETE FROM settings WHERE key = ?").bind(1, key).run();
  }
  // Tells of the statement just run, so no other statement may come between.
  return db_.changes() > 0;
}

void Settings::set(const std::string& key, std::optional<std::string> value) {
  // A cleared setting is logged with a null value, which keeps it apart from one set to empty
  // text.
  db_.transaction([&] {
    // Only a real change is one.
    if (write(key, value))
      events_.append("setting.changed", {{"key", key}, {"value", value ? nlohmann::json(*value) : nlohmann::json()}});
  });
}

// No row means on, and so does any stored text but "off".
bool Settings::liveActivitiesEnabled() const { return get("liveActivities").value_or("on") != "off"; }

void Settings::setLiveActivitiesEnabled(bool enabled) { set("liveActivities", enabled ? "on" : "off"); }

NotificationPermission Settings::notificationPermission() const {
  return get("notifications").value_or("allow") == "deny" ? NotificationPermission::deny
                                                          : NotificationPermission::allow;
}

void Settings::setNotificationPermission(NotificationPermission permission) {
  set("notifications", permission == NotificationPermission::deny ? "deny" : "allow");
}

int Settings::maximumActivities() const {
  const auto text = get("maximumActivities");
  int count = 5;
  // from_chars leaves count alone when the text does not start with a number or the number
  // overflows an int, so the 5 stands; "12abc" gives 12.
  if (text) std::from_chars(text->data(), text->data() + text->size(), count);
  return count;
}

void Settings::setMaximumActivities(int count) { set("maximumActivities", std::to_string(count)); }

std::optional<std::string> Settings::localeIdentifier() const { return get("locale"); }

void Settings::setLocaleIdentifier(const std::string& identifier) { set("locale", identifier); }

std::optional<std::string> Settings::timeZoneIdentifier() const { return get("timeZone"); }

void Settings::setTimeZoneIdentifier(const std::string& identifier) { set("timeZone", identifier); }

std::optional<std::string> Settings::deviceToken() const { return get("apnsToken"); }

void Settings::setDeviceToken(const std::string& hex) { set("apnsToken", hex); }

std::optional<InstalledApp> Settings::installedApp() const {
  const auto stored = get("app.installed");
  if (!stored) {
    // Devices of earlier builds kept the executable alone.
    if (auto executable = get("app.executable")) return InstalledApp{*executable, std::nullopt, {}};
    return std::nullopt;
  }
  // Written only by setInstalledApp; a row someone else wrote is read with care.
  const auto record = foundation::readJSON(*stored);
  // The executable is the one part an app cannot do without; a missing or mistyped bundle or flag
  // is merely left out.
  if (!record.is_object() || !record.contains("executable") || !record["executable"].is_string()) return std::nullopt;
  InstalledApp app{record["executable"].get<std::string>(), std::nullopt, {}};
  if (record.contains("bundle") && record["bundle"].is_string()) app.bundle = record["bundle"].get<std::string>();
  if (record.contains("flags") && record["flags"].is_array())
    for (const auto& flag : record["flags"])
      if (flag.is_string()) app.flags.push_back(flag.get<std::string>());
  return app;
}

void Settings::setInstalledApp(const InstalledApp& app) {
  nlohmann::json record{{"executable", app.executable.string()},
                        {"bundle", app.bundle ? nlohmann::json(app.bundle->string()) : nlohmann::json()},
                        {"flags", app.flags}};
  // A path may hold bytes that are not UTF-8, on which dump() would throw by default; here they
  // become replacement characters. The keys come out sorted, so the same app gives the same text
  // and write() can tell that nothing changed.
  const auto text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  db_.transaction([&] {
    // Only a real change is one: the app installs itself at every start.
    if (write("app.installed", text)) events_.append("app.installed", record);
  });
}

namespace {

// The stored key of each failure; kept as the device directories of earlier builds have them.
std::string failureKey(InjectedFailure failure) {
  switch (failure) {
    case InjectedFailure::activityRequest: return "inject.activity.request";
    case InjectedFailure::widgetConfigurations: return "inject.widgets.configurations";
    case InjectedFailure::appGroupContainer: return "inject.appgroup.container";
    case InjectedFailure::remoteNotificationRegistration: return "inject.remoteNotifications.register";
  }
  // Reached only by a value outside the enumerators, as each of those returns its own key above.
  return "inject.unknown";
}

}  // namespace

std::optional<std::string> Settings::injectedFailure(InjectedFailure failure) const { return get(failureKey(failure)); }

void Settings::setInjectedFailure(InjectedFailure failure, std::optional<std::string> error) {
  set(failureKey(failure), std::move(error));
}

}  // namespace device
