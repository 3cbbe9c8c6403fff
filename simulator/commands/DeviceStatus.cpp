#include "simulator/commands/DeviceStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <glib.h>

#include "platform/foundation/ISO8601DateFormatter.h"
#include "platform/foundation/JSONReading.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/device/DefaultsStore.h"

namespace devicetool {
namespace {

constexpr const char* appGroup = "group.trainova.ai";

using nlohmann::ordered_json;

std::string iso8601(device::TimePoint time) { return foundation::ISO8601DateFormatter{}.string(time); }

// Text that JSON can hold: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string readable(const std::string& text) {
  return foundation::isValidUTF8(text) ? text : foundation::utf8FromUTF16(foundation::utf16FromUTF8(text));
}

// The fields of a stored row whose text is not UTF-8, as "its title and body are"; empty when
// every one is.
std::string illFormed(std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  std::vector<const char*> bad;
  for (const auto& [name, text] : fields)
    if (!foundation::isValidUTF8(*text)) bad.push_back(name);
  if (bad.empty()) return {};
  std::string phrase = "its ";
  for (std::size_t i = 0; i < bad.size(); ++i)
    phrase += std::string(i == 0 ? "" : i + 1 == bad.size() ? " and " : ", ") + bad[i];
  return phrase + (bad.size() == 1 ? " is" : " are") + " not valid UTF-8";
}

// An empty object with room for `count` members. Growing would copy each member, its key being
// const (and so the value under it, however large).
ordered_json objectFor(std::size_t count) {
  ordered_json object = ordered_json::object();
  object.get_ref<ordered_json::object_t&>().reserve(count);
  return object;
}

// Fills a JSON object from keys that come each once and in their order (a table's key, a decoded
// dictionary's): each is appended, without operator[]'s search through every earlier key. A key
// shown through readable() may equal another: those take the searching insert, and so does a
// later key equal to one of them, so that such a key keeps its first place and takes the last value.
class ObjectFiller {
 public:
  // Room for `count` members (see objectFor).
  ObjectFiller(ordered_json& object, std::size_t count) : members_(object.get_ref<ordered_json::object_t&>()) {
    members_.reserve(count);
  }

  void add(std::string key, ordered_json value) {
    if (!shown_.empty() && shown_.contains(key))
      members_[key] = std::move(value);
    else
      members_.Container::emplace_back(std::move(key), std::move(value));
  }
  // A key made readable from ill-formed bytes.
  void addShown(const std::string& key, ordered_json value) {
    shown_.insert(key);
    members_[key] = std::move(value);
  }

 private:
  ordered_json::object_t& members_;
  std::unordered_set<std::string> shown_;
};

// A row that cannot be shown whole: it keeps what can be read and says what is wrong and where.
void markDamaged(ordered_json& row, const std::string& error) {
  row["damaged"] = true;
  row["error"] = error;
}

ordered_json storedState(const std::string& encoded) {
  auto state = foundation::readJSON<ordered_json>(encoded);
  return state.is_discarded() ? ordered_json(encoded) : state;
}

ordered_json activityJSON(const device::ActivityRecord& record, const std::string& store) {
  auto item = objectFor(8);
  item["id"] = readable(record.id);
  item["state"] = record.active ? "active" : "ended";
  if (foundation::isValidUTF8(record.contentState)) item["contentState"] = storedState(record.contentState);
  item["requestedAt"] = device::eventTime(record.requestedAt);
  item["updatedAt"] = device::eventTime(record.updatedAt);
  if (record.endedAt) item["endedAt"] = device::eventTime(*record.endedAt);
  if (auto bad = illFormed({{"id", &record.id}, {"content state", &record.contentState}}); !bad.empty())
    markDamaged(item, "device state " + store + ": Live Activity " + readable(record.id) + ": " + bad);
  return item;
}

ordered_json notificationJSON(const device::NotificationRecord& record, const std::string& store) {
  auto item = objectFor(8);
  item["identifier"] = readable(record.identifier);
  for (const auto& [key, text] : {std::pair{"title", &record.title}, {"body", &record.body}, {"sound", &record.sound}})
    if (foundation::isValidUTF8(*text)) item[key] = *text;
  item["fireDate"] = iso8601(record.fireDate);
  if (record.deliveredDate) item["deliveredDate"] = iso8601(*record.deliveredDate);
  if (auto bad = illFormed({{"identifier", &record.identifier},
                            {"title", &record.title},
                            {"body", &record.body},
                            {"sound", &record.sound}});
      !bad.empty())
    markDamaged(item, "device state " + store + ": notification " + readable(record.identifier) + ": " + bad);
  return item;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()), g_free);
  return text.get();
}

// Whether every text in a decoded value, keys included, is UTF-8.
bool wellFormed(const foundation::Value& value) {
  if (value.is_string()) return foundation::isValidUTF8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      if (!foundation::isValidUTF8(key) || !wellFormed(item)) return false;
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (!wellFormed(item)) return false;
  }
  return true;
}

// A stored value as JSON: data becomes {"$data": base64, "$json": its JSON when it holds some}.
ordered_json decoded(const foundation::Value& value) {
  if (value.is_binary()) {
    const std::vector<std::uint8_t> bytes(value.get_binary().begin(), value.get_binary().end());
    auto data = objectFor(2);
    data["$data"] = base64(bytes);
    auto json =
        foundation::readJSON<ordered_json>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!json.is_discarded()) data["$json"] = std::move(json);
    return data;
  }
  if (value.is_array()) {
    ordered_json list = ordered_json::array();
    for (const auto& item : value) list.push_back(decoded(item));
    return list;
  }
  if (value.is_object()) {
    ordered_json dict = ordered_json::object();
    ObjectFiller members(dict, value.size());
    for (const auto& [key, item] : value.items()) members.add(key, decoded(item));
    return dict;
  }
  return value;
}

// Width and height from a PNG's header, as libspng reads them (which the tool used before): the
// signature, then the IHDR chunk, which comes first, describing an image it could decode. Neither
// its checksum nor anything after it is read, so a damaged checksum does not hide the size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char header[29];  // signature 8, chunk length 4, chunk type 4, IHDR 13
  const ssize_t read = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (read != sizeof header || std::memcmp(header, signature, 8) != 0 || std::memcmp(header + 8, ihdr, 8) != 0)
    return std::nullopt;
  auto number = [&](int at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 | std::uint32_t{header[at + 2]} << 8 |
           std::uint32_t{header[at + 3]};
  };
  const std::uint32_t width = number(16), height = number(20);
  const unsigned depth = header[24], colour = header[25], interlace = header[28];
  const unsigned channels = colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
  const bool depthFits = colour == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                         : colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                                       : channels != 0 && (depth == 8 || depth == 16);
  constexpr std::uint32_t largest = 0x7fffffff;
  // Compression and filter method 0; interlace none or Adam7.
  if (width == 0 || width > largest || height == 0 || height > largest || !depthFits || header[26] != 0 ||
      header[27] != 0 || interlace > 1)
    return std::nullopt;
  // Every row, with its filter byte, is at most 2^32 - 1 bytes long; interlaced, every row of each of
  // Adam7's passes that has rows (its first column and row, then the steps between them).
  auto rowFits = [&](std::uint64_t columns) { return (channels * depth * columns + 7) / 8 + 1 <= 0xffffffffu; };
  if (!interlace) return rowFits(width) ? std::optional(std::pair{width, height}) : std::nullopt;
  static constexpr unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& [column, row, across, down] : passes) {
    const std::uint64_t columns = (std::uint64_t{width} + across - 1 - column) / across;
    const std::uint64_t rows = (std::uint64_t{height} + down - 1 - row) / down;
    if (columns != 0 && rows != 0 && !rowFits(columns)) return std::nullopt;
  }
  return std::pair{width, height};
}

std::string describeState(const ordered_json& state) {
  if (!state.is_object()) return "(state does not decode)";
  auto field = [&](const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_string() ? it->get<std::string>() : std::string("?");
  };
  std::ostringstream text;
  text << '"' << field("workoutName") << "\" set " << field("currentSet") << " of " << field("totalSets") << ", reps "
       << field("currentReps") << ", weight " << field("currentWeight") << ", rest " << field("restingDuration")
       << " s";
  if (auto resting = state.find("isResting"); resting != state.end() && resting->is_boolean() && resting->get<bool>())
    text << ", resting";
  return text.str();
}

}  // namespace

nlohmann::ordered_json statusJSON(device::Device& device, device::TimePoint now, bool all) {
  const auto store = readable(device.stateFile().string());
  ordered_json activities = ordered_json::array();
  for (const auto& record : device.activities().all())
    if (all || record.active) activities.push_back(activityJSON(record, store));

  ordered_json pending = ordered_json::array(), delivered = ordered_json::array();
  const auto notifications = device.notifications().lists(now);
  for (const auto& record : notifications.pending) pending.push_back(notificationJSON(record, store));
  for (const auto& record : notifications.delivered) delivered.push_back(notificationJSON(record, store));

  ordered_json installed = device.widgets().installed(), reloads = ordered_json::object();
  const auto reloadCounts = device.widgets().reloads();
  ObjectFiller reloadsByKind(reloads, reloadCounts.size());
  for (const auto& [kind, reload] : reloadCounts) {
    if (foundation::isValidUTF8(kind)) {
      reloadsByKind.add(kind, reload.count);
    } else {
      ordered_json item{{"count", reload.count}};
      markDamaged(item, "device state " + store + ": widget kind " + readable(kind) + ": its name is not valid UTF-8");
      reloadsByKind.addShown(readable(kind), std::move(item));
    }
  }

  const auto container = device.appGroupContainer(appGroup);
  ordered_json defaults = ordered_json::object();
  const auto suiteFile = foundation::UserDefaults::storeFile(container, appGroup);
  if (std::filesystem::exists(suiteFile)) {
    std::vector<std::pair<std::string, device::DefaultsStore::Bytes>> entries;
    try {
      entries = device::DefaultsStore::open(suiteFile)->readAll();
    } catch (const std::exception&) {
      throw device::DeviceError("defaults suite " + suiteFile.string() + ": cannot be read");
    }
    // The phone leaves out a value it cannot read; here it is shown as damaged, with why.
    ObjectFiller values(defaults, entries.size());
    for (const auto& [key, bytes] : entries) {
      const std::string where = "defaults suite " + readable(suiteFile.string()) + ": key " + readable(key) + ": ";
      std::string error;
      try {
        auto value = foundation::decodePropertyList(bytes);
        if (!foundation::isValidUTF8(key))
          error = where + "the key is not valid UTF-8";
        else if (!wellFormed(value))
          error = where + "its value holds text that is not valid UTF-8";
        else
          values.add(key, decoded(value));
      } catch (const foundation::PropertyListError& failure) {
        error = where + "its value does not decode: " + readable(failure.what());
      }
      if (error.empty()) continue;
      ordered_json damaged{{"$damaged", true}, {"$error", std::move(error)}};
      if (foundation::isValidUTF8(key))
        values.add(key, std::move(damaged));
      else
        values.addShown(readable(key), std::move(damaged));
    }
  }

  std::vector<std::string> pngs;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(container, ignored))
    if (entry.is_regular_file() && entry.path().extension() == ".png") pngs.push_back(entry.path().filename());
  std::sort(pngs.begin(), pngs.end());
  // Each file opened by its name in the folder: the folder's path is looked up once.
  const int folder = pngs.empty() ? -1 : ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ordered_json files = ordered_json::array();
  for (const auto& name : pngs) {
    auto file = objectFor(5);
    file["name"] = readable(name);
    if (auto size = pngSize(folder, name)) {
      file["width"] = size->first;
      file["height"] = size->second;
    }
    if (!foundation::isValidUTF8(name))
      markDamaged(file, "app group container " + readable(container.string()) + ": file " + readable(name) +
                            ": its name is not valid UTF-8");
    files.push_back(std::move(file));
  }
  if (folder >= 0) ::close(folder);

  auto& settings = device.settings();
  ordered_json app{{"running", false}};
  if (const auto holder = device::DeviceLock::holder(device.directory())) {
    app["running"] = true;
    if (*holder) app["pid"] = *holder;
  }
  if (const auto installedApp = settings.installedApp())
    app["installed"] =
        ordered_json{{"executable", readable(installedApp->executable.string())},
                     {"bundle", installedApp->bundle ? ordered_json(readable(installedApp->bundle->string()))
                                                     : ordered_json(nullptr)},
                     {"flags", installedApp->flags}};
  else
    app["installed"] = nullptr;
  // Members assigned, not listed: a value in a braced list is copied, however it was handed in.
  auto status = objectFor(11);
  status["schema"] = statusSchema;
  status["device"] = readable(device.directory().string());
  status["container"] = readable(container.string());
  status["app"] = std::move(app);
  status["activities"] = std::move(activities);
  auto& notificationLists = status["notifications"] = objectFor(2);
  notificationLists["pending"] = std::move(pending);
  notificationLists["delivered"] = std::move(delivered);
  auto& widgets = status["widgets"] = objectFor(2);
  widgets["installed"] = std::move(installed);
  widgets["reloads"] = std::move(reloads);
  status["defaults"] = std::move(defaults);
  status["files"] = std::move(files);
  status["settings"] = {
      {"liveActivities", settings.liveActivitiesEnabled()},
      {"notifications", settings.notificationPermission() == device::NotificationPermission::allow ? "allow" : "deny"},
      // The process's own when the device has none: its environment may hold any bytes.
      {"locale", readable(settings.localeIdentifier().value_or(foundation::Locale::currentIdentifier()))},
      {"timeZone", readable(settings.timeZoneIdentifier().value_or(foundation::TimeZone::currentIdentifier()))}};
  return status;
}

namespace {

// A line of the text stays a line to read: a long value is cut at a character's start, with its
// size. (`status --json` has it whole.)
std::string cut(const std::string& text) {
  constexpr std::size_t shown = 200;
  if (text.size() <= shown) return text;
  std::size_t end = shown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "... (" + std::to_string(text.size()) + " bytes in all; status --json shows it whole)";
}

}  // namespace

std::string statusText(device::Device& device, device::TimePoint now, bool all) {
  const auto status = statusJSON(device, now, all);
  std::ostringstream out;
  out << "Device " << device.directory().string() << '\n';
  out << "App: "
      << (status["app"]["running"].get<bool>()
              ? "running" +
                    (status["app"].contains("pid") ? " (pid " + status["app"]["pid"].dump() + ")" : std::string())
              : std::string("not running"))
      << '\n';
  if (const auto& installed = status["app"]["installed"]; installed.is_object()) {
    out << "Installed: " << cut(installed["executable"].get<std::string>()) << ", script "
        << (installed["bundle"].is_string() ? cut(installed["bundle"].get<std::string>()) : std::string("its own"));
    for (const auto& flag : installed["flags"]) out << ' ' << cut(flag.get<std::string>());
    out << '\n';
  }
  const auto& settings = status["settings"];
  out << "Settings: Live Activities " << (settings["liveActivities"].get<bool>() ? "on" : "off") << ", notifications "
      << settings["notifications"].get<std::string>() << ", locale " << settings["locale"].get<std::string>()
      << ", time zone " << settings["timeZone"].get<std::string>() << '\n';

  out << (all ? "Live Activities:\n" : "Live Activities (active; --all adds ended ones):\n");
  if (status["activities"].empty()) out << "  none\n";
  // A damaged row says so in place of what cannot be read.
  auto damage = [](const ordered_json& row, const char* flag, const char* error) -> std::optional<std::string> {
    if (!row.is_object() || !row.contains(flag)) return std::nullopt;
    return "damaged: " + row[error].get<std::string>();
  };
  for (const auto& activity : status["activities"]) {
    out << "  " << activity["id"].get<std::string>() << "  " << activity["state"].get<std::string>() << "  ";
    if (auto damaged = damage(activity, "damaged", "error"))
      out << *damaged << '\n';
    else
      out << describeState(activity["contentState"]) << '\n';
    out << "    requested " << activity["requestedAt"].get<std::string>() << ", updated "
        << activity["updatedAt"].get<std::string>();
    if (activity.contains("endedAt")) out << ", ended " << activity["endedAt"].get<std::string>();
    out << '\n';
  }

  for (const char* list : {"pending", "delivered"}) {
    out << "Notifications " << list << ":\n";
    const auto& items = status["notifications"][list];
    if (items.empty()) out << "  none\n";
    for (const auto& item : items) {
      out << "  " << item["identifier"].get<std::string>() << "  "
          << (item.contains("deliveredDate") ? "delivered " + item["deliveredDate"].get<std::string>()
                                             : "due " + item["fireDate"].get<std::string>());
      if (auto damaged = damage(item, "damaged", "error"))
        out << "  " << *damaged << '\n';
      else
        out << "  \"" << cut(item["title"].get<std::string>()) << "\": " << cut(item["body"].get<std::string>())
            << "  (sound " << cut(item["sound"].get<std::string>()) << ")\n";
    }
  }
  out << "Widgets installed:";
  if (status["widgets"]["installed"].empty()) out << " none";
  for (const auto& kind : status["widgets"]["installed"]) out << ' ' << kind.get<std::string>();
  out << '\n';
  for (const auto& [kind, count] : status["widgets"]["reloads"].items()) {
    out << "  " << kind << ": ";
    if (auto damaged = damage(count, "damaged", "error"))
      out << *damaged << '\n';
    else
      out << count.get<long long>() << " timeline reload(s)\n";
  }

  out << "Shared defaults (group.trainova.ai):\n";
  if (status["defaults"].empty()) out << "  none\n";
  for (const auto& [key, value] : status["defaults"].items()) {
    const auto shown = value.is_object() && value.contains("$json") ? value["$json"] : value;
    out << "  " << cut(key) << " = "
        << damage(value, "$damaged", "$error")
               .value_or(cut(shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
        << '\n';
  }

  out << "Container files:\n";
  if (status["files"].empty()) out << "  none\n";
  for (const auto& file : status["files"]) {
    out << "  " << file["name"].get<std::string>();
    if (file.contains("width")) out << "  " << file["width"] << "x" << file["height"];
    if (auto damaged = damage(file, "damaged", "error")) out << "  " << *damaged;
    out << '\n';
  }
  return out.str();
}

}  // namespace devicetool
