// The device tool's commands and JSON are a contract that other tools read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/Activity.h"
#include "platform/device/DefaultsStore.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "tests/support/DeviceTest.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// How one run of the tool ended. The tool's error output is merged into out, so a test can check
// error messages there as well.
struct Run {
  int status;
  std::string out;
};

// Runs the real tool in a separate process through the shell and waits for it to end. The device
// path is put in single quotes, but arguments is pasted in unquoted, so one string can hold
// several words and even a command substitution.
Run tool(const std::filesystem::path& device, const std::string& arguments) {
  // A fixed locale and zone for the process, which the device falls back to.
  const std::string command = std::string("LANG=de_DE.UTF-8 TZ=Europe/Berlin ") + LIFTWRIGHT_DEVICE_TOOL +
                              " --device '" + device.string() + "' " + arguments + " 2>&1";
  // Reading goes on until fread returns 0, which is the end of the output. It has to be drained
  // before pclose, or a tool with more to write than the pipe holds could not finish normally.
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  // pclose waits for the process and gives its wait status, from which WEXITSTATUS takes the exit
  // code. Braced initialisers are evaluated from left to right, and out is already complete here.
  return {WEXITSTATUS(pclose(pipe)), out};
}

// The tests write state through device_ in this process and let the tool open the same directory
// from its own, so what they compare has gone through the files on disk.
class LiftwrightDevice : public testsupport::DeviceTest {};

// Compares the whole object, so a key that is added, dropped or renamed fails here. The locale and
// time zone come from the LANG and TZ that tool() sets, with LANG=de_DE.UTF-8 showing as de_DE.
TEST_F(LiftwrightDevice, StatusOfAnEmptyDeviceIsTheDocumentedObject) {
  auto run = tool(device_->directory(), "status --json");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto directory = device_->directory().string();
  // The directory is spliced into the JSON text as it is, which works as long as the path holds no
  // character that JSON would need escaped.
  EXPECT_EQ(json::parse(run.out), json::parse(R"({
    "schema": 1,
    "device": ")" + directory + R"(",
    "container": ")" + directory + R"(/AppGroup/group.trainova.ai",
    "app": {"running": false},
    "activities": [],
    "notifications": {"pending": [], "delivered": []},
    "widgets": {"installed": [], "reloads": {}},
    "defaults": {},
    "files": [],
    "settings": {"liveActivities": true, "notifications": "allow", "locale": "de_DE", "timeZone": "Europe/Berlin"}
  })"));
}

// Follows one ended and one active activity and one notification from the app's own calls to the
// tool's output, in both the JSON and the text form.
TEST_F(LiftwrightDevice, StatusShowsActivitiesAsStoredAndNotificationsWithIsoDates) {
  using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
  using Activity = activitykit::Activity<Attributes>;
  // The state is given by position: name, total sets, current set, reps, weight, rest, resting. So
  // "4", "1" must come out below as "set 1 of 4", and a swap of the two would show.
  auto first =
      Activity::request({}, {Attributes::ContentState{"Push", "4", "1", "10", "60", "90", true}, std::nullopt});
  // Ending the activity keeps its record, which is why the same device lists one activity by
  // default and two with --all.
  first->end(std::nullopt, activitykit::ActivityUIDismissalPolicy::immediate());
  Activity::request({}, {Attributes::ContentState{"Legs"}, std::nullopt});
  // Due 90 seconds after the fixed clock's 09:00:00, which gives the 09:01:30 expected further
  // down.
  device_->notifications().schedule({"com.trainova.ai.workout",
                                     "Rest Time Completed",
                                     "You can start the next set",
                                     "A_boxing_bell_ding_f.aiff",
                                     clock_->now() + std::chrono::seconds(90),
                                     {}});

  auto active = json::parse(tool(device_->directory(), "status --json").out);
  ASSERT_EQ(active["activities"].size(), 1u) << "ended ones only with --all";
  // Activity times carry milliseconds, while the notification dates below have whole seconds.
  // Readers of the JSON meet both forms.
  EXPECT_EQ(active["activities"][0]["requestedAt"], "2026-06-01T09:00:00.000Z");
  auto status = json::parse(tool(device_->directory(), "status --json --all").out);
  ASSERT_EQ(status["activities"].size(), 2u);
  EXPECT_EQ(status["activities"][0]["endedAt"], "2026-06-01T09:00:00.000Z");
  EXPECT_EQ(status["activities"][0]["id"], first->id());
  EXPECT_EQ(status["activities"][0]["state"], "ended");
  // The content state is nested as an object, not as a string of JSON, and its numbers stay
  // strings as the app stored them.
  EXPECT_EQ(status["activities"][0]["contentState"],
            json::parse(R"({"workoutName":"Push","totalSets":"4","currentSet":"1","currentReps":"10",
                            "currentWeight":"60","restingDuration":"90","isResting":true})"));
  EXPECT_EQ(status["activities"][1]["state"], "active");
  // The tool reads the real clock, long after this test's fixed start: the notification is due.
  ASSERT_EQ(status["notifications"]["delivered"].size(), 1u);
  EXPECT_EQ(status["notifications"]["delivered"][0]["fireDate"], "2026-06-01T09:01:30Z");
  // The delivery date is the moment the notification was due, not the moment the tool ran.
  EXPECT_EQ(status["notifications"]["delivered"][0]["deliveredDate"], "2026-06-01T09:01:30Z");
  EXPECT_EQ(status["notifications"]["delivered"][0]["sound"], "A_boxing_bell_ding_f.aiff");

  // The text form is checked by fragments only, so its layout may change more freely than the
  // JSON.
  auto text = tool(device_->directory(), "status --all").out;
  EXPECT_THAT(text, HasSubstr("\"Push\" set 1 of 4, reps 10, weight 60, rest 90 s, resting"));
  EXPECT_THAT(text, HasSubstr("Rest Time Completed"));
}

// Changes go the other way here: the tool writes, and the device_ that is already open must see
// each new value without being reopened.
TEST_F(LiftwrightDevice, SetChangesTheSettingsTheAppReads) {
  ASSERT_EQ(tool(device_->directory(), "set live-activities off").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set notifications deny").status, 0);
  EXPECT_FALSE(device_->settings().liveActivitiesEnabled());
  EXPECT_EQ(device_->settings().notificationPermission(), device::NotificationPermission::deny);
  // Each argument is one widget kind, and the command replaces the whole list. With no arguments,
  // as further down, it empties the list.
  ASSERT_EQ(tool(device_->directory(), "set widgets Workout Nutrition").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set locale th_TH").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set time-zone Asia/Bangkok").status, 0);
  auto status = json::parse(tool(device_->directory(), "status --json").out);
  EXPECT_EQ(status["settings"], json::parse(R"({"liveActivities": false, "notifications": "deny",
                                                "locale": "th_TH", "timeZone": "Asia/Bangkok"})"));
  EXPECT_EQ(status["widgets"]["installed"], json::parse(R"(["Workout", "Nutrition"])"));
  ASSERT_EQ(tool(device_->directory(), "set widgets").status, 0);
  EXPECT_TRUE(device_->widgets().installed().empty());

  // The shell's printf turns the octal escape into the single byte 0xFF, which never occurs in
  // UTF-8. The valid "Workout" before it shows that one bad kind rejects the whole command: the
  // list stays empty afterwards.
  auto notText = tool(device_->directory(), "set widgets Workout \"$(printf 'Work\\377')\"");
  EXPECT_EQ(notText.status, 1);
  EXPECT_EQ(notText.out, "liftwright-device: a widget kind must be valid UTF-8\n");
  EXPECT_TRUE(device_->widgets().installed().empty());

  // An unknown zone is refused, and the one set earlier stays in force.
  EXPECT_NE(tool(device_->directory(), "set time-zone Mars/Olympus").status, 0);
  EXPECT_EQ(device_->settings().timeZoneIdentifier(), "Asia/Bangkok");

  auto bad = tool(device_->directory(), "set live-activities maybe");
  EXPECT_NE(bad.status, 0);
  EXPECT_FALSE(device_->settings().liveActivitiesEnabled()) << "a rejected value changes nothing";
}

// Covers what the app leaves for its widgets: shared defaults of several types, a thumbnail file
// and a reload count.
TEST_F(LiftwrightDevice, StatusShowsTheWidgetsSideOfTheAppGroupContainer) {
  auto suite = foundation::UserDefaults::suite("group.trainova.ai");
  const std::string record = R"({"kind":"restDay","timestamp":"01-06-2026"})";
  // Stored as data rather than as a string, so the tool has to show it twice: as base64 under
  // $data and, since the bytes parse as JSON, decoded under $json.
  suite->set(foundation::dataValue(foundation::Data(record.begin(), record.end())), "com.trainova.ai.workout.widget");
  suite->set(foundation::Value::array({"workout_widget_next_thumbnail0.png"}),
             "com.trainova.ai.workout.widget.next.thumbnails");
  suite->set(foundation::Value{{"caloriesLeft", std::int64_t{1843}}}, "NutritionWidgetData");
  // A 2x3 PNG made by hand: signature and header chunk (with its checksum) are all the tool reads.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                               0,    0,   2,   0,   0,    0,    3,    8,    6, 0, 0, 0,  0xB9, 0xEA, 0xDE, 0x81};
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool starts.
  std::ofstream(device_->appGroupContainer("group.trainova.ai") / "workout_widget_thumbnail0.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  device_->widgets().recordReload("Workout", clock_->now());

  auto status = json::parse(tool(device_->directory(), "status --json").out);
  EXPECT_EQ(status["defaults"]["com.trainova.ai.workout.widget"]["$json"], json::parse(record));
  EXPECT_EQ(status["defaults"]["com.trainova.ai.workout.widget"]["$data"],
            "eyJraW5kIjoicmVzdERheSIsInRpbWVzdGFtcCI6IjAxLTA2LTIwMjYifQ==");
  EXPECT_EQ(status["defaults"]["com.trainova.ai.workout.widget.next.thumbnails"],
            json::parse(R"(["workout_widget_next_thumbnail0.png"])"));
  EXPECT_EQ(status["defaults"]["NutritionWidgetData"], json::parse(R"({"caloriesLeft": 1843})"));
  // Width and height come from the header's two big-endian numbers, 0 0 0 2 and 0 0 0 3.
  EXPECT_EQ(status["files"], json::parse(R"([{"name": "workout_widget_thumbnail0.png", "width": 2, "height": 3}])"));
  EXPECT_EQ(status["widgets"]["reloads"], json::parse(R"({"Workout": 1})"));
}

// A row whose text is not UTF-8 (written by another build, or by hand) is shown as damaged,
// with where it lies; the rest of the state is still shown.
TEST_F(LiftwrightDevice, StatusShowsRowsThatAreNotUTF8AsDamagedAndTheRestAsUsual) {
  using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
  // A healthy neighbour for the damaged record. Each kind of state below gets such a pair, to show
  // that one bad row does not hide the good ones.
  activitykit::Activity<Attributes>::request({}, {Attributes::ContentState{"Legs"}, std::nullopt});
  // Inserted as a raw record so that the content state can hold the byte 0xFF inside otherwise
  // well-formed JSON. The id is valid, so the expected error names the content state alone.
  device::ActivityRecord record;
  record.id = "bad-state";
  record.type = "liftwright::WorkoutWidgetExtensionAttributes";
  record.attributes = "{}";
  record.contentState = "{\"workoutName\":\"Legs\xff\"}";
  record.requestedAt = record.updatedAt = clock_->now();
  ASSERT_TRUE(device_->activities().insert(record, 10));
  // The tool compares with the real clock, so the date lies 50 years of 365 days after the fixed
  // start to keep both notifications pending.
  const auto due = clock_->now() + std::chrono::hours(24 * 365 * 50);
  device_->notifications().schedule({"rest", "Rest Time Completed", "Go", "default", due, {}});
  // Two kinds of ill-formed text: C0 AF is an overlong form, and ED A0 80 is an encoded surrogate.
  // Each of the two identifier bytes becomes its own U+FFFD in the output.
  device_->notifications().schedule({"bad\xc0\xaf", "Rest \xed\xa0\x80", "Go", "default", due, {}});
  device_->widgets().recordReload("Workout", clock_->now());
  device_->widgets().recordReload("Work\xfe", clock_->now());

  const auto container = device_->appGroupContainer("group.trainova.ai");
  // The suite's file is opened directly as a DefaultsStore, because the raw bytes below must be
  // stored without being encoded as property lists first.
  const auto suiteFile = foundation::UserDefaults::storeFile(container, "group.trainova.ai");
  auto suite = device::DefaultsStore::open(suiteFile);
  // A binary property list of one ASCII string "A\xff", which its reader passes on as it is: the
  // header, the string, its offset, then the trailer (sizes, object count, top object, table offset).
  std::string plist(
      "bplist00\x52"
      "A\xff\x08",
      12);
  // The trailer starts with six zero bytes, then the sizes of an offset and of an object
  // reference, one byte each.
  plist += std::string(6, '\0') + "\x01\x01";
  // Three 8-byte big-endian numbers: one object, top object 0, offset table at byte 11. That is 8
  // bytes of header plus 3 of string (marker, A, 0xFF), and the byte found there, 8, is where the
  // string starts.
  for (std::uint64_t number : {1, 0, 11})
    for (int shift = 56; shift >= 0; shift -= 8) plist += static_cast<char>(number >> shift);
  const device::DefaultsStore::Bytes illFormedString(plist.begin(), plist.end());
  suite->write("name", illFormedString);
  // These bytes lack the property list header, so this value fails to decode, whereas the one
  // under "name" decodes but holds bad text.
  suite->write("junk", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'});
  // The value is good and only the key is not, so the error must blame the key.
  suite->write("key\xff", foundation::encodePropertyList("fine"));
  suite->write("fine", foundation::encodePropertyList("fine"));
  // Both the name and the content are bad: the row must be marked for its name and must have no
  // width or height.
  std::ofstream(container / "thumb\xff.png") << "not a png";

  const auto store = device_->stateFile().string(), suitePath = suiteFile.string();
  auto run = tool(device_->directory(), "status --json");
  // Damaged rows do not make the command fail. The exit code stays 0.
  ASSERT_EQ(run.status, 0) << run.out;
  const auto status = json::parse(run.out);
  EXPECT_EQ(status["activities"][0]["contentState"]["workoutName"], "Legs");
  // Comparing the whole row also proves that contentState is left out rather than shown in a
  // repaired form.
  EXPECT_EQ(status["activities"][1], json({{"id", "bad-state"},
                                           {"state", "active"},
                                           {"requestedAt", "2026-06-01T09:00:00.000Z"},
                                           {"updatedAt", "2026-06-01T09:00:00.000Z"},
                                           {"damaged", true},
                                           {"error", "device state " + store +
                                                         ": Live Activity bad-state: its content state is not "
                                                         "valid UTF-8"}}));
  EXPECT_EQ(status["notifications"]["pending"][0]["title"], "Rest Time Completed");
  // The title is missing because it was ill-formed, while body and sound are kept. Both
  // notifications share one due date, so the healthy row supplies the expected fireDate.
  EXPECT_EQ(status["notifications"]["pending"][1],
            json({{"identifier", "bad\uFFFD\uFFFD"},
                  {"body", "Go"},
                  {"sound", "default"},
                  {"fireDate", status["notifications"]["pending"][0]["fireDate"]},
                  {"damaged", true},
                  {"error", "device state " + store +
                                ": notification bad\uFFFD\uFFFD: its identifier and title are not valid UTF-8"}}));
  EXPECT_EQ(status["widgets"]["reloads"]["Workout"], 1);
  // A damaged kind turns from a plain number into an object that keeps its count, so readers must
  // accept both shapes.
  EXPECT_EQ(status["widgets"]["reloads"]["Work\uFFFD"],
            json({{"count", 1},
                  {"damaged", true},
                  {"error", "device state " + store + ": widget kind Work\uFFFD: its name is not valid UTF-8"}}));
  EXPECT_EQ(status["defaults"]["fine"], "fine");
  const std::string suiteError = "defaults suite " + suitePath + ": key ";
  EXPECT_EQ(status["defaults"]["name"],
            json({{"$damaged", true}, {"$error", suiteError + "name: its value holds text that is not valid UTF-8"}}));
  EXPECT_EQ(status["defaults"]["junk"]["$error"],
            suiteError + "junk: its value does not decode: not a binary property list");
  EXPECT_EQ(status["defaults"]["key\uFFFD"]["$error"], suiteError + "key\uFFFD: the key is not valid UTF-8");
  EXPECT_EQ(status["files"], json::parse(R"([{"name": "thumb\uFFFD.png", "damaged": true,
      "error": "app group container )" + container.string() +
                                         R"(: file thumb\uFFFD.png: its name is not valid UTF-8"}])"));

  // The text form must also get past every damaged row and still print the healthy ones.
  run = tool(device_->directory(), "status");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("  bad-state  active  damaged: device state " + store + ": Live Activity bad-state"));
  EXPECT_THAT(run.out, HasSubstr("\"Rest Time Completed\": Go"));
  EXPECT_THAT(run.out, HasSubstr("  Work\uFFFD: damaged: device state " + store));
  EXPECT_THAT(run.out, HasSubstr("  junk = damaged: " + suiteError + "junk"));
  EXPECT_THAT(run.out, HasSubstr("  thumb\uFFFD.png  damaged: app group container"));
}

// When the database itself cannot be opened there is nothing to show, so unlike a damaged row this
// ends with exit code 1 and a message naming the file.
TEST_F(LiftwrightDevice, DamagedDeviceIsReportedWithItsPath) {
  testsupport::TemporaryDirectory other;
  // 2048 letters z are not the header of an SQLite file, so opening it fails.
  std::ofstream(other.path() / "device.sqlite") << std::string(2048, 'z');
  auto run = tool(other.path(), "status --json");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr((other.path() / "device.sqlite").string()));
  EXPECT_THAT(run.out, HasSubstr("not a database"));
}

}  // namespace
