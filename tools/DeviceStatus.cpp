/*
 * Collects everything a device directory holds into one JSON object and renders the same object as
 * text for people. statusJSON reads the stores and the app group container, turning each row into
 * JSON through the helpers above it, and statusText only formats that result, so the two outputs
 * cannot disagree. Stored text may hold any bytes, but JSON must be UTF-8: ill-formed text is
 * either left out or passed through readable(), and its row is marked as damaged with a reason.
 * The text side tests that mark before it touches fields that may be missing.
 */
#include "tools/DeviceStatus.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <glib.h>
#include <spng.h>

#include "platform/device/DefaultsStore.h"
#include "platform/foundation/ISO8601DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/foundation/UserDefaults.h"

namespace devicetool {
namespace {

// The one app group whose defaults and files are reported. statusText spells it out again in its
// heading, so a change has to be made in both places.
constexpr const char* appGroup = "group.trainova.ai";

using nlohmann::ordered_json;

// Used for notification dates. Activity times go through device::eventTime instead, and the JSON
// shows the two in different forms.
std::string iso8601(device::TimePoint time) { return foundation::ISO8601DateFormatter{}.string(time); }

// Text that JSON can hold: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string readable(const std::string& text) {
  // Valid text is returned unchanged. Otherwise the way through UTF-16 and back does the
  // replacing, so "Work" followed by the byte 0xFE becomes "Work" and one U+FFFD.
  return foundation::isValidUTF8(text) ? text : foundation::utf8FromUTF16(foundation::utf16FromUTF8(text));
}

// The fields of a stored row whose text is not UTF-8, as "its title and body are"; empty when
// every one is.
std::string illFormed(std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  // Holds only the names of the bad fields, in the order the caller listed them, which is also
  // their order in the phrase.
  std::vector<const char*> bad;
  for (const auto& [name, text] : fields)
    if (!foundation::isValidUTF8(*text)) bad.push_back(name);
  if (bad.empty()) return {};
  std::string phrase = "its ";
  // The first name gets no separator, the last one " and ", those between a comma. Three bad
  // fields read "its identifier, title and body are not valid UTF-8", and a single one takes "is".
  for (std::size_t i = 0; i < bad.size(); ++i)
    phrase += std::string(i == 0 ? "" : i + 1 == bad.size() ? " and " : ", ") + bad[i];
  return phrase + (bad.size() == 1 ? " is" : " are") + " not valid UTF-8";
}

// A row that cannot be shown whole: it keeps what can be read and says what is wrong and where.
void markDamaged(ordered_json& row, const std::string& error) {
  // statusText looks for these two keys. Damaged defaults carry $damaged and $error instead, so a
  // change of name here does not reach them.
  row["damaged"] = true;
  row["error"] = error;
}

// The content state is stored as JSON text and nested as real JSON. The false turns off
// exceptions: text that does not parse comes back as a discarded value and is then shown as a
// plain string, which describeState reports as not decoding.
ordered_json storedState(const std::string& encoded) {
  auto state = ordered_json::parse(encoded, nullptr, false);
  return state.is_discarded() ? ordered_json(encoded) : state;
}

// One activity as a row. store is the state file's path, already readable, and serves only the
// error message.
ordered_json activityJSON(const device::ActivityRecord& record, const std::string& store) {
  ordered_json item{{"id", readable(record.id)}, {"state", record.active ? "active" : "ended"}};
  // Left out when ill-formed. The check further down covers the same field, so a row without
  // contentState is always marked as damaged, and statusText relies on that.
  if (foundation::isValidUTF8(record.contentState)) item["contentState"] = storedState(record.contentState);
  item["requestedAt"] = device::eventTime(record.requestedAt);
  item["updatedAt"] = device::eventTime(record.updatedAt);
  // Present only for an activity that has ended, so readers must test for the key.
  if (record.endedAt) item["endedAt"] = device::eventTime(*record.endedAt);
  if (auto bad = illFormed({{"id", &record.id}, {"content state", &record.contentState}}); !bad.empty())
    markDamaged(item, "device state " + store + ": Live Activity " + readable(record.id) + ": " + bad);
  return item;
}

// Like activityJSON: the identifier is always there, in readable form, because it names the row,
// while title, body and sound are dropped one by one when ill-formed.
ordered_json notificationJSON(const device::NotificationRecord& record, const std::string& store) {
  ordered_json item{{"identifier", readable(record.identifier)}};
  for (const auto& [key, text] : {std::pair{"title", &record.title}, {"body", &record.body}, {"sound", &record.sound}})
    if (foundation::isValidUTF8(*text)) item[key] = *text;
  item["fireDate"] = iso8601(record.fireDate);
  if (record.deliveredDate) item["deliveredDate"] = iso8601(*record.deliveredDate);
  // Must check at least the fields the loop above may drop, since statusText reads title, body and
  // sound from any row without the mark.
  if (auto bad = illFormed({{"identifier", &record.identifier},
                            {"title", &record.title},
                            {"body", &record.body},
                            {"sound", &record.sound}});
      !bad.empty())
    markDamaged(item, "device state " + store + ": notification " + readable(record.identifier) + ": " + bad);
  return item;
}

// GLib allocates the encoded text, so it is freed with g_free once the returned string has copied
// it.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()), g_free);
  return text.get();
}

// Whether every text in a decoded value, keys included, is UTF-8.
bool wellFormed(const foundation::Value& value) {
  // get_ref looks at the string in place instead of copying it.
  if (value.is_string()) return foundation::isValidUTF8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      if (!foundation::isValidUTF8(key) || !wellFormed(item)) return false;
  } else if (value.is_array()) {
    // Lists and dictionaries are searched to any depth, and one bad string or key anywhere
    // condemns the whole value.
    for (const auto& item : value)
      if (!wellFormed(item)) return false;
  }
  // Numbers, booleans and null hold no text. Binary data passes as well, because decoded() writes
  // it as base64.
  return true;
}

// A stored value as JSON: data becomes {"$data": base64, "$json": its JSON when it holds some}.
ordered_json decoded(const foundation::Value& value) {
  // Binary is handled first and wrapped, since JSON has no type for it. The $data form is kept
  // even when the bytes parse, so nothing of the stored value is lost.
  if (value.is_binary()) {
    const std::vector<std::uint8_t> bytes(value.get_binary().begin(), value.get_binary().end());
    ordered_json data{{"$data", base64(bytes)}};
    // Parsing without exceptions: bytes that are no JSON give a discarded value, and the $json key
    // is simply absent. The parser also rejects ill-formed UTF-8, so what it accepts can be
    // printed.
    auto json = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_discarded()) data["$json"] = std::move(json);
    return data;
  }
  if (value.is_array()) {
    // Starts as an explicit array, so an empty list stays [] and does not turn into null. The
    // dictionary below does the same with {}.
    ordered_json list = ordered_json::array();
    for (const auto& item : value) list.push_back(decoded(item));
    return list;
  }
  if (value.is_object()) {
    ordered_json dict = ordered_json::object();
    // Each item goes through decoded() again, so data nested inside a dictionary or list is
    // wrapped too.
    for (const auto& [key, item] : value.items()) dict[key] = decoded(item);
    return dict;
  }
  // What is left, such as strings, numbers and booleans, needs no wrapping.
  return value;
}

// Width and height from a PNG's header; none for a file that is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::filesystem::path& file) {
  // Declared before the decoder context, so it is destroyed after it and the file stays open for
  // as long as the context refers to it.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return std::nullopt;
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  // The calls below return non-zero on failure, and the chain stops at the first one. The checksum
  // setting has to come before the header is read to have an effect on it.
  spng_ihdr header{};
  // The size is all that is read: a damaged checksum does not hide it.
  if (!context || spng_set_crc_action(context.get(), SPNG_CRC_USE, SPNG_CRC_USE) ||
      spng_set_png_file(context.get(), in.get()) || spng_get_ihdr(context.get(), &header))
    return std::nullopt;
  return std::pair{header.width, header.height};
}

// One line for a workout's state, for example "Push" set 1 of 4, reps 10, weight 60, rest 90 s,
// resting.
std::string describeState(const ordered_json& state) {
  if (!state.is_object()) return "(state does not decode)";
  // A field that is missing or not a string shows as "?", so a state of another shape still gives
  // a line instead of an exception.
  auto field = [&](const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_string() ? it->get<std::string>() : std::string("?");
  };
  std::ostringstream text;
  text << '"' << field("workoutName") << "\" set " << field("currentSet") << " of " << field("totalSets") << ", reps "
       << field("currentReps") << ", weight " << field("currentWeight") << ", rest " << field("restingDuration")
       << " s";
  // Added only for a boolean true. A missing key, or the string "true", counts as not resting.
  if (auto resting = state.find("isResting"); resting != state.end() && resting->is_boolean() && resting->get<bool>())
    text << ", resting";
  return text.str();
}

}  // namespace

// Builds the object that other tools read. now decides which notifications are due, and all adds
// the activities that have ended. Damage in single rows is reported inside the result, while a
// defaults suite that cannot be read at all throws DeviceError.
nlohmann::ordered_json statusJSON(device::Device& device, device::TimePoint now, bool all) {
  const auto store = readable(device.stateFile().string());
  ordered_json activities = ordered_json::array();
  for (const auto& record : device.activities().all())
    if (all || record.active) activities.push_back(activityJSON(record, store));

  ordered_json pending = ordered_json::array(), delivered = ordered_json::array();
  // Both lists are asked for with the same now, so they are split at one moment even if a
  // notification falls due while this runs.
  for (const auto& record : device.notifications().pending(now)) pending.push_back(notificationJSON(record, store));
  for (const auto& record : device.notifications().delivered(now)) delivered.push_back(notificationJSON(record, store));

  ordered_json installed = device.widgets().installed(), reloads = ordered_json::object();
  for (const auto& [kind, reload] : device.widgets().reloads()) {
    if (foundation::isValidUTF8(kind)) {
      // A healthy kind maps straight to its count. Only a damaged one becomes an object, which
      // statusText tells apart by the damage mark.
      reloads[kind] = reload.count;
    } else {
      ordered_json item{{"count", reload.count}};
      markDamaged(item, "device state " + store + ": widget kind " + readable(kind) + ": its name is not valid UTF-8");
      reloads[readable(kind)] = std::move(item);
    }
  }

  const auto container = device.appGroupContainer(appGroup);
  ordered_json defaults = ordered_json::object();
  const auto suiteFile = foundation::UserDefaults::storeFile(container, appGroup);
  // With no suite file, nothing has been stored yet, and defaults stays an empty object.
  if (std::filesystem::exists(suiteFile)) {
    std::vector<std::pair<std::string, device::DefaultsStore::Bytes>> entries;
    try {
      // Everything is read before any value is decoded, so a store that fails part of the way ends
      // the status instead of giving a partial list that looks complete.
      entries = device::DefaultsStore::open(suiteFile)->readAll();
    } catch (const std::exception&) {
      throw device::DeviceError("defaults suite " + suiteFile.string() + ": cannot be read");
    }
    // The phone leaves out a value it cannot read; here it is shown as damaged, with why.
    for (const auto& [key, bytes] : entries) {
      const std::string where = "defaults suite " + readable(suiteFile.string()) + ": key " + readable(key) + ": ";
      // Stays empty for a healthy entry. Any text in it makes the entry a damaged one after the
      // try block.
      std::string error;
      try {
        // Decoding comes before the key check, so an entry with both a bad key and an undecodable
        // value is reported for its value.
        auto value = foundation::decodePropertyList(bytes);
        if (!foundation::isValidUTF8(key))
          error = where + "the key is not valid UTF-8";
        else if (!wellFormed(value))
          error = where + "its value holds text that is not valid UTF-8";
        else
          defaults[key] = decoded(value);
      } catch (const foundation::PropertyListError& failure) {
        error = where + "its value does not decode: " + readable(failure.what());
      }
      // Written under the readable key, because the stored one may hold bytes that JSON cannot.
      // The $ names mark this as the tool's own object, in the style of $data and $json.
      if (!error.empty()) defaults[readable(key)] = {{"$damaged", true}, {"$error", error}};
    }
  }

  std::vector<std::filesystem::path> pngs;
  // With an error code, a container that cannot be opened gives an empty range, and so no files,
  // instead of an exception.
  std::error_code ignored;
  // Looks only at files directly inside the container and compares the extension exactly, so
  // "a.PNG" is not listed.
  for (const auto& entry : std::filesystem::directory_iterator(container, ignored))
    if (entry.is_regular_file() && entry.path().extension() == ".png") pngs.push_back(entry.path());
  // A directory is listed in no particular order. Sorting keeps the output the same from run to
  // run.
  std::sort(pngs.begin(), pngs.end());
  ordered_json files = ordered_json::array();
  for (const auto& png : pngs) {
    const auto name = png.filename().string();
    ordered_json file{{"name", readable(name)}};
    // A file whose header cannot be read just lacks both sizes. That alone does not mark it as
    // damaged, only an ill-formed name does.
    if (auto size = pngSize(png)) {
      file["width"] = size->first;
      file["height"] = size->second;
    }
    if (!foundation::isValidUTF8(name))
      markDamaged(file, "app group container " + readable(container.string()) + ": file " + readable(name) +
                            ": its name is not valid UTF-8");
    files.push_back(std::move(file));
  }

  auto& settings = device.settings();
  ordered_json app{{"running", false}};
  // The app counts as running while the device's lock has a holder. The pid is added only when it
  // is not zero, so "running" may stand without one.
  if (const auto holder = device::DeviceLock::holder(device.directory())) {
    app["running"] = true;
    if (*holder) app["pid"] = *holder;
  }
  // ordered_json keeps the keys in the order written here, which is the order readers see. The
  // collected parts are moved in, so they must not be used after this.
  return {{"schema", statusSchema},
          {"device", readable(device.directory().string())},
          {"container", readable(container.string())},
          {"app", std::move(app)},
          {"activities", std::move(activities)},
          {"notifications", {{"pending", std::move(pending)}, {"delivered", std::move(delivered)}}},
          {"widgets", {{"installed", std::move(installed)}, {"reloads", std::move(reloads)}}},
          {"defaults", std::move(defaults)},
          {"files", std::move(files)},
          {"settings",
           {{"liveActivities", settings.liveActivitiesEnabled()},
            {"notifications",
             settings.notificationPermission() == device::NotificationPermission::allow ? "allow" : "deny"},
            // The process's own when the device has none: its environment may hold any bytes.
            {"locale", readable(foundation::Locale::currentIdentifier())},
            {"timeZone", readable(foundation::TimeZone::currentIdentifier())}}}};
}

// Formats the result of statusJSON and reads none of the stores itself, so a new item has to be
// added there before it can be shown here.
std::string statusText(device::Device& device, device::TimePoint now, bool all) {
  const auto status = statusJSON(device, now, all);
  std::ostringstream out;
  out << "Device " << device.directory().string() << '\n';
  out << "App: "
      << (status["app"]["running"].get<bool>()
              ? "running" + (status["app"].contains("pid") ? " (pid " + status["app"]["pid"].dump() + ")" : std::string())
              : std::string("not running"))
      << '\n';
  const auto& settings = status["settings"];
  out << "Settings: Live Activities " << (settings["liveActivities"].get<bool>() ? "on" : "off") << ", notifications "
      << settings["notifications"].get<std::string>() << ", locale " << settings["locale"].get<std::string>()
      << ", time zone " << settings["timeZone"].get<std::string>() << '\n';

  // The heading says that ended activities are hidden, so that "none" is not taken to mean there
  // never were any.
  out << (all ? "Live Activities:\n" : "Live Activities (active; --all adds ended ones):\n");
  if (status["activities"].empty()) out << "  none\n";
  // A damaged row says so in place of what cannot be read.
  auto damage = [](const ordered_json& row, const char* flag, const char* error) -> std::optional<std::string> {
    // Rows may be plain values, such as a reload count or a string from the defaults, so the type
    // is checked first. No result means the row can be printed in full.
    if (!row.is_object() || !row.contains(flag)) return std::nullopt;
    return "damaged: " + row[error].get<std::string>();
  };
  for (const auto& activity : status["activities"]) {
    out << "  " << activity["id"].get<std::string>() << "  " << activity["state"].get<std::string>() << "  ";
    // The mark has to be tested first: a damaged activity may have no contentState, and reading a
    // missing key from a const object is not allowed.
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
      // deliveredDate exists only once a notification has been delivered, so its presence chooses
      // the wording for both lists.
      out << "  " << item["identifier"].get<std::string>() << "  "
          << (item.contains("deliveredDate") ? "delivered " + item["deliveredDate"].get<std::string>()
                                             : "due " + item["fireDate"].get<std::string>());
      // Again tested first, because title, body or sound may be missing from a damaged row.
      if (auto damaged = damage(item, "damaged", "error"))
        out << "  " << *damaged << '\n';
      else
        out << "  \"" << item["title"].get<std::string>() << "\": " << item["body"].get<std::string>() << "  (sound "
            << item["sound"].get<std::string>() << ")\n";
    }
  }
  out << "Widgets installed:";
  if (status["widgets"]["installed"].empty()) out << " none";
  for (const auto& kind : status["widgets"]["installed"]) out << ' ' << kind.get<std::string>();
  out << '\n';
  // The values are either numbers or damage objects, so a count is read as a number only after the
  // damage check.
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
    // Data that holds JSON is shown decoded, without its base64. Other data is printed as the
    // whole object with $data.
    const auto shown = value.is_object() && value.contains("$json") ? value["$json"] : value;
    // dump gives compact JSON on one line, so strings appear in quotes and a dictionary reads
    // {"caloriesLeft":1843}.
    out << "  " << key << " = " << damage(value, "$damaged", "$error").value_or(shown.dump()) << '\n';
  }

  out << "Container files:\n";
  if (status["files"].empty()) out << "  none\n";
  for (const auto& file : status["files"]) {
    out << "  " << file["name"].get<std::string>();
    // Width and height are set together, so testing one is enough. A 2 by 3 picture shows as 2x3.
    if (file.contains("width")) out << "  " << file["width"] << "x" << file["height"];
    // Here the damage is added after the name and size instead of replacing them, since both are
    // still readable.
    if (auto damaged = damage(file, "damaged", "error")) out << "  " << *damaged;
    out << '\n';
  }
  return out.str();
}

}  // namespace devicetool
