#include "tools/DeviceStatus.h"

#include <ctime>
#include <sstream>

namespace devicetool {
namespace {

using nlohmann::ordered_json;

ordered_json storedState(const std::string& encoded) {
  auto state = ordered_json::parse(encoded, nullptr, false);
  return state.is_discarded() ? ordered_json(encoded) : state;
}

ordered_json notificationJSON(const device::NotificationRecord& record) {
  ordered_json item{{"identifier", record.identifier},
                    {"title", record.title},
                    {"body", record.body},
                    {"sound", record.sound},
                    {"fireDate", iso8601(record.fireDate)}};
  if (record.deliveredDate) item["deliveredDate"] = iso8601(*record.deliveredDate);
  return item;
}

std::string describeState(const ordered_json& state) {
  if (!state.is_object()) return "(state does not decode)";
  auto field = [&](const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_string() ? it->get<std::string>() : std::string("?");
  };
  std::ostringstream text;
  text << '"' << field("workoutName") << "\" set " << field("currentSet") << " of " << field("totalSets")
       << ", reps " << field("currentReps") << ", weight " << field("currentWeight") << ", rest "
       << field("restingDuration") << " s";
  if (auto resting = state.find("isResting"); resting != state.end() && resting->is_boolean() && resting->get<bool>())
    text << ", resting";
  return text.str();
}

}  // namespace

std::string iso8601(device::TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

nlohmann::ordered_json statusJSON(device::Device& device, device::TimePoint now) {
  ordered_json activities = ordered_json::array();
  for (const auto& record : device.activities().all())
    activities.push_back({{"id", record.id},
                          {"state", record.active ? "active" : "ended"},
                          {"contentState", storedState(record.contentState)}});

  ordered_json pending = ordered_json::array(), delivered = ordered_json::array();
  for (const auto& record : device.notifications().pending(now)) pending.push_back(notificationJSON(record));
  for (const auto& record : device.notifications().delivered(now)) delivered.push_back(notificationJSON(record));

  auto& settings = device.settings();
  return {{"activities", std::move(activities)},
          {"notifications", {{"pending", std::move(pending)}, {"delivered", std::move(delivered)}}},
          {"settings",
           {{"liveActivities", settings.liveActivitiesEnabled()},
            {"notifications",
             settings.notificationPermission() == device::NotificationPermission::allow ? "allow" : "deny"}}}};
}

std::string statusText(device::Device& device, device::TimePoint now) {
  const auto status = statusJSON(device, now);
  std::ostringstream out;
  out << "Device " << device.directory().string() << '\n';
  const auto& settings = status["settings"];
  out << "Settings: Live Activities " << (settings["liveActivities"].get<bool>() ? "on" : "off")
      << ", notifications " << settings["notifications"].get<std::string>() << '\n';

  out << "Live Activities:\n";
  if (status["activities"].empty()) out << "  none\n";
  for (const auto& activity : status["activities"])
    out << "  " << activity["id"].get<std::string>() << "  " << activity["state"].get<std::string>() << "  "
        << describeState(activity["contentState"]) << '\n';

  for (const char* list : {"pending", "delivered"}) {
    out << "Notifications " << list << ":\n";
    const auto& items = status["notifications"][list];
    if (items.empty()) out << "  none\n";
    for (const auto& item : items) {
      out << "  " << item["identifier"].get<std::string>() << "  "
          << (item.contains("deliveredDate") ? "delivered " + item["deliveredDate"].get<std::string>()
                                             : "due " + item["fireDate"].get<std::string>())
          << "  \"" << item["title"].get<std::string>() << "\": " << item["body"].get<std::string>()
          << "  (sound " << item["sound"].get<std::string>() << ")\n";
    }
  }
  return out.str();
}

}  // namespace devicetool
