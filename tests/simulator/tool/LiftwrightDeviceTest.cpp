// The device tool's commands and JSON are a contract that other tools read.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/Activity.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "simulator/device/DefaultsStore.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DeviceTest.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Exit code and output of one run of the tool. The command joins standard error to standard
// output, so json::parse(out) also fails when the tool prints a warning next to its JSON.
struct Run {
  int status;
  std::string out;
};

// Runs the tool as a separate process through the shell. The device path is quoted, while the
// arguments are pasted in as they stand: "set widgets Workout Nutrition" passes two names, and a
// test can use $(printf ...) to make bytes that are awkward to write in C++.
Run tool(const std::filesystem::path& device, const std::string& arguments) {
  // A fixed locale and zone for the process, which the device falls back to.
  const std::string command = std::string("LANG=de_DE.UTF-8 TZ=Europe/Berlin ") + testsupport::build::deviceTool +
                              " --device '" + device.string() + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  // The pipe is read to its end before pclose waits for the tool; the other way round, output
  // larger than the pipe's buffer would leave both sides waiting. Appending by length keeps zero
  // and ill-formed bytes.
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  // pclose gives a wait status, not an exit code: an exit with 2 arrives as 512, and WEXITSTATUS
  // turns it back into 2.
  return {WEXITSTATUS(pclose(pipe)), out};
}

// Tests put state in place through device_ in this process, or as raw bytes, and then read it with
// the tool in another process, or the other way round. What they compare has therefore gone
// through the device's directory on disk.
class LiftwrightDevice : public testsupport::DeviceTest {};

// Compares the whole object, so a member that is added, dropped or renamed fails here. The order
// of members does not count, because nlohmann::json compares them sorted by key.
TEST_F(LiftwrightDevice, StatusOfAnEmptyDeviceIsTheDocumentedObject) {
  auto run = tool(device_->directory(), "status --json");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto directory = device_->directory().string();
  // The locale and time zone come from the LANG and TZ that tool() sets, since nothing is stored
  // in the device yet. The directory is pasted into JSON text, so its path must need no escaping.
  EXPECT_EQ(json::parse(run.out), json::parse(R"({
    "schema": 1,
    "device": ")" + directory + R"(",
    "container": ")" + directory + R"(/AppGroup/group.trainova.ai",
    "app": {"running": false, "installed": null},
    "activities": [],
    "notifications": {"pending": [], "delivered": []},
    "widgets": {"installed": [], "reloads": {}},
    "defaults": {},
    "files": [],
    "settings": {"liveActivities": true, "notifications": "allow", "locale": "de_DE", "timeZone": "Europe/Berlin"}
  })"));
}

TEST_F(LiftwrightDevice, StatusShowsActivitiesAsStoredAndNotificationsWithIsoDates) {
  using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
  using Activity = activitykit::Activity<Attributes>;
  auto first =
      Activity::request({}, {Attributes::ContentState{"Push", "4", "1", "10", "60", "90", true}, std::nullopt});
  // Ended with immediate dismissal, the activity still stays in the store: plain status leaves it
  // out and --all lists it. No new content is passed, so the state from the request is what must
  // be shown.
  first->end(std::nullopt, activitykit::ActivityUIDismissalPolicy::immediate());
  Activity::request({}, {Attributes::ContentState{"Legs"}, std::nullopt});
  // Due 90 seconds after the fixed start of 09:00:00, which gives the 09:01:30Z expected below.
  device_->notifications().schedule({"com.trainova.ai.workout",
                                     "Rest Time Completed",
                                     "You can start the next set",
                                     "A_boxing_bell_ding_f.aiff",
                                     clock_->now() + std::chrono::seconds(90),
                                     {}});

  auto active = json::parse(tool(device_->directory(), "status --json").out);
  ASSERT_EQ(active["activities"].size(), 1u) << "ended ones only with --all";
  EXPECT_EQ(active["activities"][0]["requestedAt"], "2026-06-01T09:00:00.000Z");
  auto status = json::parse(tool(device_->directory(), "status --json --all").out);
  ASSERT_EQ(status["activities"].size(), 2u);
  // Equal to the start time because the test never moves clock_ between the request and the end.
  EXPECT_EQ(status["activities"][0]["endedAt"], "2026-06-01T09:00:00.000Z");
  EXPECT_EQ(status["activities"][0]["id"], first->id());
  EXPECT_EQ(status["activities"][0]["state"], "ended");
  EXPECT_EQ(status["activities"][0]["contentState"],
            json::parse(R"({"workoutName":"Push","totalSets":"4","currentSet":"1","currentReps":"10",
                            "currentWeight":"60","restingDuration":"90","isResting":true})"));
  EXPECT_EQ(status["activities"][1]["state"], "active");
  // The tool reads the real clock, long after this test's fixed start: the notification is due.
  ASSERT_EQ(status["notifications"]["delivered"].size(), 1u);
  // Both dates are the due time, not the moment the tool ran and noticed it. Notifications print
  // whole seconds, while activities print milliseconds.
  EXPECT_EQ(status["notifications"]["delivered"][0]["fireDate"], "2026-06-01T09:01:30Z");
  EXPECT_EQ(status["notifications"]["delivered"][0]["deliveredDate"], "2026-06-01T09:01:30Z");
  // This is the second status run on the same device, so the size check above also shows that the
  // first run's delivery was not repeated.
  EXPECT_EQ(status["notifications"]["delivered"][0]["sound"], "A_boxing_bell_ding_f.aiff");

  // The same state in the form for people: the separate strings of the content state are joined
  // into one phrase, with isResting shown as the word "resting".
  auto text = tool(device_->directory(), "status --all").out;
  EXPECT_THAT(text, HasSubstr("\"Push\" set 1 of 4, reps 10, weight 60, rest 90 s, resting"));
  EXPECT_THAT(text, HasSubstr("Rest Time Completed"));
}

TEST_F(LiftwrightDevice, SetChangesTheSettingsTheAppReads) {
  ASSERT_EQ(tool(device_->directory(), "set live-activities off").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set notifications deny").status, 0);
  // device_ was opened before the tool ran, so this holds only if settings are read from the store
  // on each call and not kept from the time of opening.
  EXPECT_FALSE(device_->settings().liveActivitiesEnabled());
  EXPECT_EQ(device_->settings().notificationPermission(), device::NotificationPermission::deny);
  ASSERT_EQ(tool(device_->directory(), "set widgets Workout Nutrition").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set locale th_TH").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set time-zone Asia/Bangkok").status, 0);
  auto status = json::parse(tool(device_->directory(), "status --json").out);
  // The process still runs with the German locale and Berlin zone, so these values show that a
  // stored setting goes before the environment.
  EXPECT_EQ(status["settings"], json::parse(R"({"liveActivities": false, "notifications": "deny",
                                                "locale": "th_TH", "timeZone": "Asia/Bangkok"})"));
  EXPECT_EQ(status["widgets"]["installed"], json::parse(R"(["Workout", "Nutrition"])"));
  // With no names after it, the command stores an empty list and so removes both kinds.
  ASSERT_EQ(tool(device_->directory(), "set widgets").status, 0);
  EXPECT_TRUE(device_->widgets().installed().empty());

  // The shell's printf turns \377 into the byte 0xFF, which cannot occur in UTF-8. The first name
  // is good, yet the list stays empty afterwards: one bad name rejects the whole command.
  auto notText = tool(device_->directory(), "set widgets Workout \"$(printf 'Work\\377')\"");
  EXPECT_EQ(notText.status, 2) << "a bad value";
  EXPECT_EQ(notText.out, "liftwright-device: not a widget kind: UTF-8 text of 1 to 200 bytes\n");
  EXPECT_TRUE(device_->widgets().installed().empty());

  EXPECT_NE(tool(device_->directory(), "set time-zone Mars/Olympus").status, 0);
  // The zone set earlier is still there, so the name is checked before anything is stored.
  EXPECT_EQ(device_->settings().timeZoneIdentifier(), "Asia/Bangkok");

  auto bad = tool(device_->directory(), "set live-activities maybe");
  EXPECT_NE(bad.status, 0);
  // Live activities were turned off at the top of this test; falling back to the default of true
  // would show here.
  EXPECT_FALSE(device_->settings().liveActivitiesEnabled()) << "a rejected value changes nothing";
}

TEST_F(LiftwrightDevice, StatusShowsTheWidgetsSideOfTheAppGroupContainer) {
  auto suite = foundation::UserDefaults::suite("group.trainova.ai");
  const std::string record = R"({"kind":"restDay","timestamp":"01-06-2026"})";
  // Stored as data, not as a string, so status has to show it in two forms: the bytes in base64
  // under $data, and, since they are JSON, the parsed value under $json.
  suite->set(foundation::dataValue(foundation::Data(record.begin(), record.end())), "com.trainova.ai.workout.widget");
  suite->set(foundation::Value::array({"workout_widget_next_thumbnail0.png"}),
             "com.trainova.ai.workout.widget.next.thumbnails");
  suite->set(foundation::Value{{"caloriesLeft", std::int64_t{1843}}}, "NutritionWidgetData");
  // A 2x3 PNG made by hand: signature and header chunk (with its checksum) are all the tool reads.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                               0,    0,   2,   0,   0,    0,    3,    8,    6, 0, 0, 0,  0xB9, 0xEA, 0xDE, 0x81};
  // The stream is a temporary, closed at the end of this statement, so the 33 bytes are on disk
  // before the tool looks. Binary mode keeps the \r\n of the signature unchanged.
  std::ofstream(device_->appGroupContainer("group.trainova.ai") / "workout_widget_thumbnail0.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png), sizeof png);
  device_->widgets().recordReload("Workout", clock_->now());

  auto status = json::parse(tool(device_->directory(), "status --json").out);
  EXPECT_EQ(status["defaults"]["com.trainova.ai.workout.widget"]["$json"], json::parse(record));
  EXPECT_EQ(status["defaults"]["com.trainova.ai.workout.widget"]["$data"],
            "eyJraW5kIjoicmVzdERheSIsInRpbWVzdGFtcCI6IjAxLTA2LTIwMjYifQ==");
  // Arrays and dictionaries of plain values are shown as ordinary JSON; the $json and $data
  // wrapper is for data values.
  EXPECT_EQ(status["defaults"]["com.trainova.ai.workout.widget.next.thumbnails"],
            json::parse(R"(["workout_widget_next_thumbnail0.png"])"));
  EXPECT_EQ(status["defaults"]["NutritionWidgetData"], json::parse(R"({"caloriesLeft": 1843})"));
  EXPECT_EQ(status["files"], json::parse(R"([{"name": "workout_widget_thumbnail0.png", "width": 2, "height": 3}])"));
  // The value is the number of reloads recorded for the kind, not the time of the last one.
  EXPECT_EQ(status["widgets"]["reloads"], json::parse(R"({"Workout": 1})"));
}

// A row whose text is not UTF-8 (written by another build, or by hand) is shown as damaged,
// with where it lies; the rest of the state is still shown.
TEST_F(LiftwrightDevice, StatusShowsRowsThatAreNotUTF8AsDamagedAndTheRestAsUsual) {
  using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
  // A sound activity goes in first, so the checks can tell that the damaged one at index 1 does
  // not hide it.
  activitykit::Activity<Attributes>::request({}, {Attributes::ContentState{"Legs"}, std::nullopt});
  // Built by hand and inserted straight into the store, because the typed request would make the
  // content state's JSON itself and leave no place for the bad byte.
  device::ActivityRecord record;
  record.id = "bad-state";
  record.type = "liftwright::WorkoutWidgetExtensionAttributes";
  record.attributes = "{}";
  record.contentState = "{\"workoutName\":\"Legs\xff\"}";
  record.requestedAt = record.updatedAt = clock_->now();
  ASSERT_TRUE(device_->activities().insert(record, 10));
  // Fifty times 365 days from the fixed start falls in May 2076. The tool goes by the real clock,
  // so a nearer time would come due and move these rows from pending to delivered.
  const auto due = clock_->now() + std::chrono::hours(24 * 365 * 50);
  device_->notifications().schedule({"rest", "Rest Time Completed", "Go", "default", due, {}});
  // C0 AF is an overlong form and ED A0 80 an encoded surrogate. Both look like multi-byte UTF-8
  // but are not valid, so a check of lead bytes alone would miss them.
  device_->notifications().schedule({"bad\xc0\xaf", "Rest \xed\xa0\x80", "Go", "default", due, {}});
  device_->widgets().recordReload("Workout", clock_->now());
  device_->widgets().recordReload("Work\xfe", clock_->now());

  const auto container = device_->appGroupContainer("group.trainova.ai");
  const auto suiteFile = foundation::UserDefaults::storeFile(container, "group.trainova.ai");
  // Opens the store below UserDefaults, which takes keys and values as raw bytes, so ill-formed
  // ones can be written.
  auto suite = device::DefaultsStore::open(suiteFile);
  // A binary property list of one ASCII string "A\xff", which its reader passes on as it is: the
  // header, the string, its offset, then the trailer (sizes, object count, top object, table offset).
  std::string plist(
      "bplist00\x52"
      "A\xff\x08",
      12);
  // The trailer begins with six zero bytes, then the size of a table offset and the size of an
  // object reference, one byte each.
  plist += std::string(6, '\0') + "\x01\x01";
  // One object, the top object is number 0, and the offset table starts at byte 11: 8 bytes of
  // header plus 3 of string. Each number takes eight bytes, highest first.
  for (std::uint64_t number : {1, 0, 11})
    for (int shift = 56; shift >= 0; shift -= 8) plist += static_cast<char>(number >> shift);
  const device::DefaultsStore::Bytes illFormedString(plist.begin(), plist.end());
  suite->write("name", illFormedString);
  suite->write("junk", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'});
  // Here the value is good and only the key is ill-formed, the reverse of "name" above.
  suite->write("key\xff", foundation::encodePropertyList("fine"));
  suite->write("fine", foundation::encodePropertyList("fine"));
  // Needs a file system that takes any byte in a file name. The content is no PNG either, but the
  // entry expected below reports only the name.
  std::ofstream(container / "thumb\xff.png") << "not a png";

  const auto store = device_->stateFile().string(), suitePath = suiteFile.string();
  auto run = tool(device_->directory(), "status --json");
  // Damaged rows are part of a normal answer: the tool still exits with 0.
  ASSERT_EQ(run.status, 0) << run.out;
  const auto status = json::parse(run.out);
  EXPECT_EQ(status["activities"][0]["contentState"]["workoutName"], "Legs");
  // Compared whole, to show that the unreadable content state is left out and not passed on in
  // part. What can be read, the id, state and dates, stays.
  EXPECT_EQ(status["activities"][1], json({{"id", "bad-state"},
                                           {"state", "active"},
                                           {"requestedAt", "2026-06-01T09:00:00.000Z"},
                                           {"updatedAt", "2026-06-01T09:00:00.000Z"},
                                           {"damaged", true},
                                           {"error", "device state " + store +
                                                         ": Live Activity bad-state: its content state is not "
                                                         "valid UTF-8"}}));
  EXPECT_EQ(status["notifications"]["pending"][0]["title"], "Rest Time Completed");
  // Each of the two bad bytes in the identifier becomes its own U+FFFD. The title is dropped but
  // the identifier kept in this form, so that the row can still be told apart. The fire date is
  // taken from the first entry because both were scheduled for the same time.
  EXPECT_EQ(status["notifications"]["pending"][1],
            json({{"identifier", "bad\uFFFD\uFFFD"},
                  {"body", "Go"},
                  {"sound", "default"},
                  {"fireDate", status["notifications"]["pending"][0]["fireDate"]},
                  {"damaged", true},
                  {"error", "device state " + store +
                                ": notification bad\uFFFD\uFFFD: its identifier and title are not valid UTF-8"}}));
  EXPECT_EQ(status["widgets"]["reloads"]["Workout"], 1);
  // A sound kind maps to a bare number, a damaged one to an object that carries the count, so
  // readers of the JSON must accept both.
  EXPECT_EQ(status["widgets"]["reloads"]["Work\uFFFD"],
            json({{"count", 1},
                  {"damaged", true},
                  {"error", "device state " + store + ": widget kind Work\uFFFD: its name is not valid UTF-8"}}));
  EXPECT_EQ(status["defaults"]["fine"], "fine");
  const std::string suiteError = "defaults suite " + suitePath + ": key ";
  EXPECT_EQ(status["defaults"]["name"],
            json({{"$damaged", true}, {"$error", suiteError + "name: its value holds text that is not valid UTF-8"}}));
  // The bytes lack the bplist00 header, so decoding fails at once. In "name" above the list
  // decodes, and only the string inside it is bad.
  EXPECT_EQ(status["defaults"]["junk"]["$error"],
            suiteError + "junk: its value does not decode: not a binary property list");
  EXPECT_EQ(status["defaults"]["key\uFFFD"]["$error"], suiteError + "key\uFFFD: the key is not valid UTF-8");
  EXPECT_EQ(status["files"], json::parse(R"([{"name": "thumb\uFFFD.png", "damaged": true,
      "error": "app group container )" + container.string() +
                                         R"(: file thumb\uFFFD.png: its name is not valid UTF-8"}])"));

  // The text form must carry the same explanations and also keep showing the sound rows.
  run = tool(device_->directory(), "status");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("  bad-state  active  damaged: device state " + store + ": Live Activity bad-state"));
  EXPECT_THAT(run.out, HasSubstr("\"Rest Time Completed\": Go"));
  EXPECT_THAT(run.out, HasSubstr("  Work\uFFFD: damaged: device state " + store));
  EXPECT_THAT(run.out, HasSubstr("  junk = damaged: " + suiteError + "junk"));
  EXPECT_THAT(run.out, HasSubstr("  thumb\uFFFD.png  damaged: app group container"));
}

// Stored values nested far deeper than anything the app writes (a defaults value, an event's
// payload): every reader shows them as damaged, says why, and shows the rest.
TEST_F(LiftwrightDevice, ReadersShowValuesNestedTooDeeplyAsDamagedAndTheRest) {
  const auto container = device_->appGroupContainer("group.trainova.ai");
  auto suite = device::DefaultsStore::open(foundation::UserDefaults::storeFile(container, "group.trainova.ai"));
  // A binary property list of 50 000 arrays, each holding the next, around the integer 5.
  constexpr std::uint32_t depth = 50000;
  device::DefaultsStore::Bytes plist{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  // Appends a number in the given count of bytes, highest byte first, as the format wants: put(9,
  // 4) gives 00 00 00 09.
  auto put = [&](std::uint64_t number, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
      plist.push_back(static_cast<std::uint8_t>(number >> shift));
  };
  // Each array takes five bytes: the marker for an array of one element and a four-byte reference
  // to the next object. The last one, number 49999, refers to object 50000, the integer.
  for (std::uint32_t i = 0; i < depth; ++i) {
    plist.push_back(0xA1);
    put(i + 1, 4);
  }
  plist.insert(plist.end(), {0x10, 0x05});
  // The table starts after the 8 header bytes, 250000 bytes of arrays and 2 bytes of integer, so
  // at 250010.
  const auto table = plist.size();
  // Object i starts at 8 + 5 * i. The loop includes depth itself, for the integer at 250008.
  for (std::uint32_t i = 0; i <= depth; ++i) put(8 + 5 * i, 4);
  plist.insert(plist.end(), 6, 0);
  // Offsets and references are four bytes wide each; one or two bytes could not hold 50000
  // references and offsets up to 250008.
  put(4, 1);
  put(4, 1);
  // The trailer ends with the object count of 50001, the top object 0 and the table's offset.
  for (std::uint64_t number : {std::uint64_t{depth + 1}, std::uint64_t{0}, std::uint64_t{table}}) put(number, 8);
  suite->write("deep", plist);
  suite->write("fine", foundation::encodePropertyList("fine"));
  device_->events().record("fine.before", {{"n", 1}});
  {
    // Writes the row with SQLite directly, to store the payload as this exact text. The connection
    // is closed before the next event is recorded.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(device_->stateFile().c_str(), &db), SQLITE_OK);
    const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // The payload is only brackets, a brace pair and a double-quoted name, so it can stand in
    // single quotes without escaping.
    const std::string insert = "INSERT INTO events(time, kind, payload) VALUES(0, 'deep', '" + deep + "')";
    // A plain EXPECT, so that the connection is closed even when the insert fails.
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  device_->events().record("fine.after", {{"n", 2}});

  auto run = tool(device_->directory(), "status --json");
  // The output may run to hundreds of kilobytes, so a failure prints only its first 2000 bytes.
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  auto status = json::parse(run.out);
  EXPECT_EQ(status["defaults"]["fine"], "fine");
  EXPECT_EQ(status["defaults"]["deep"]["$damaged"], true);
  EXPECT_THAT(status["defaults"]["deep"]["$error"].get<std::string>(),
              HasSubstr("deep: its value does not decode: the property list nests deeper than 512 levels"));
  run = tool(device_->directory(), "status");
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  EXPECT_THAT(run.out, HasSubstr("  deep = damaged: "));

  run = tool(device_->directory(), "events --json");
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  std::vector<json> events;
  std::istringstream lines(run.out);
  // Events come as one JSON object per line, and each line must parse by itself, the damaged one
  // included.
  for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
  // Searched for by kind and not by position, so other events in the log do not matter.
  const auto deep = std::find_if(events.begin(), events.end(), [](const json& e) { return e["kind"] == "deep"; });
  ASSERT_NE(deep, events.end()) << run.out.substr(0, 2000);
  EXPECT_EQ((*deep)["damaged"], true);
  EXPECT_THAT((*deep)["error"].get<std::string>(), HasSubstr("its payload nests deeper than 512 levels"));
  // The deep row was stored with time 0, yet the event that follows it is the one recorded after
  // it: the list goes by insertion and not by time.
  EXPECT_EQ((deep + 1)->value("kind", ""), "fine.after") << "the events after it are read";
  run = tool(device_->directory(), "events");
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  EXPECT_THAT(run.out, HasSubstr(" kind=deep damaged=true error=\"device state "));
  EXPECT_THAT(run.out, HasSubstr(" kind=fine.after n=2\n"));
}

// A value of hundreds of kilobytes stays one short line of the text, with its size; the JSON has
// it whole.
TEST_F(LiftwrightDevice, TextStatusCutsLongValuesAndSaysTheirSize) {
  const auto container = device_->appGroupContainer("group.trainova.ai");
  auto suite = device::DefaultsStore::open(foundation::UserDefaults::storeFile(container, "group.trainova.ai"));
  suite->write("big", foundation::encodePropertyList(std::string(300'000, 'x')));
  suite->write("small", foundation::encodePropertyList(std::string("short")));
  auto run = tool(device_->directory(), "status");
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  // Bounds the whole output, not just the line, so the long value cannot turn up anywhere else
  // either.
  EXPECT_LT(run.out.size(), 4000u);
  EXPECT_THAT(run.out, HasSubstr("  big = \"xxxx"));
  // The size counts the value as printed, quotes included: 300000 letters plus 2.
  EXPECT_THAT(run.out, HasSubstr("xxx... (300002 bytes in all; status --json shows it whole)\n"));
  EXPECT_THAT(run.out, HasSubstr("  small = \"short\"\n"));
  run = tool(device_->directory(), "status --json");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(json::parse(run.out)["defaults"]["big"].get<std::string>().size(), 300'000u);
}

// Keys come sorted from the suite and are appended as they come; a damaged key shown as readable
// text may equal another key, and then the two are one member, at the first one's place, holding
// the later value. Counted in the printed text, where a second member would show.
TEST_F(LiftwrightDevice, StatusKeepsTheSuitesKeyOrderAndMergesKeysThatReadAlike) {
  const auto container = device_->appGroupContainer("group.trainova.ai");
  auto suite = device::DefaultsStore::open(foundation::UserDefaults::storeFile(container, "group.trainova.ai"));
  // Written from 299 down to 0, so that sorted output cannot come from the order of writing.
  for (int i = 299; i >= 0; --i) suite->write("key" + std::to_string(i), foundation::encodePropertyList(i));
  // By bytes: "a\x80" < "a\uFFFD" (EF BF BD) < "b\uFFFD" < "b\xff" < "key..." < "z".
  suite->write("a\x80", foundation::encodePropertyList("damaged a"));
  // Shown, this key and the one before it read the same. The damaged one sorts first, 0x80 being
  // below 0xEF, so the well-formed value comes later and wins.
  suite->write("a\uFFFD", foundation::encodePropertyList("well-formed a"));
  suite->write("b\uFFFD", foundation::encodePropertyList("well-formed b"));
  // The other way round: 0xFF sorts after 0xEF, so here the damaged entry is the later one and
  // replaces the good value.
  suite->write("b\xff", foundation::encodePropertyList("damaged b"));
  suite->write("z", foundation::encodePropertyList("last"));
  std::vector<std::string> expected = {"a\uFFFD", "b\uFFFD"};
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("key" + std::to_string(i));
  // Sorted as text, not as numbers: key10 comes before key2.
  std::sort(keys.begin(), keys.end());
  expected.insert(expected.end(), keys.begin(), keys.end());
  expected.push_back("z");
  device_->widgets().recordReload("Work\xfe", clock_->now());
  device_->widgets().recordReload("Work\uFFFD", clock_->now());

  auto run = tool(device_->directory(), "status --json");
  ASSERT_EQ(run.status, 0) << run.out;
  // ordered_json keeps members in the order printed; plain json would sort them and make the order
  // check pass whatever the tool did.
  const auto status = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> shown;
  for (const auto& [key, value] : status["defaults"].items()) shown.push_back(key);
  EXPECT_EQ(shown, expected);
  // Counts a member's name in the raw output, since a parser would fold two equal names into one.
  // The quotes, colon and space in the pattern keep out the same key quoted inside an error
  // message.
  auto members = [&](const std::string& key) {
    std::size_t count = 0;
    for (auto at = run.out.find(key); at != std::string::npos; at = run.out.find(key, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(members("\"a\uFFFD\": "), 1u);
  EXPECT_EQ(members("\"b\uFFFD\": "), 1u);
  EXPECT_EQ(members("\"Work\uFFFD\": "), 1u);
  EXPECT_EQ(status["defaults"]["a\uFFFD"], "well-formed a");
  EXPECT_EQ(status["defaults"]["b\uFFFD"]["$error"],
            "defaults suite " + foundation::UserDefaults::storeFile(container, "group.trainova.ai").string() +
                ": key b\uFFFD: the key is not valid UTF-8");
  EXPECT_EQ(status["defaults"]["key7"], 7);
  // Work\xfe was recorded first but sorts second by bytes, so the damaged entry shows that reload
  // kinds too are merged in sorted order.
  EXPECT_TRUE(status["widgets"]["reloads"]["Work\uFFFD"].contains("damaged")) << "the damaged kind comes second";
}

// The size of a thumbnail is read from its header as libspng reads it: signature, then the IHDR
// chunk first, with a valid image description; a wrong checksum does not hide it.
TEST_F(LiftwrightDevice, StatusReadsThumbnailSizesFromTheirHeadersAsLibspngDoes) {
  // Builds the first 33 bytes of a PNG. From byte 16 on: width and height in four bytes each, then
  // depth at 24, colour type at 25, compression at 26, filter at 27, interlace at 28 and the
  // checksum from 29.
  auto header = [](std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace = 0) {
    // The explicit length of 16 is needed because the text holds zero bytes, at which the string
    // would otherwise end.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (auto number : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(number >> shift);
    bytes += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    return bytes + std::string("\xb9\xea\xde\x81", 4);  // a checksum, right or not
  };
  const auto valid = header(2, 3, 8, 6);
  // Copies the valid header and changes one byte, so each such case differs from a readable file
  // in a single field.
  auto with = [&](std::size_t at, char byte) {
    auto bytes = valid;
    bytes[at] = byte;
    return bytes;
  };
  // For RGB at 8 bits, 1431655764 pixels give 3 * 1431655764 + 1 = 4294967293 bytes, which fits,
  // and one pixel more gives exactly 2^32. Interlaced RGBA of width 0x7fffffff fits with one row,
  // as its widest pass has 1073741823 pixels, or 4294967293 bytes. A second row brings in the last
  // pass, at full width, which does not fit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"valid", valid},
      {"grey-16", header(7, 1, 16, 0)},
      {"palette-1", header(1, 9, 1, 3)},
      {"palette-16", header(1, 9, 16, 3)},
      {"rgb-4", header(5, 5, 4, 2)},
      {"grey-alpha-8", header(5, 5, 8, 4)},
      {"colour-5", header(5, 5, 8, 5)},
      {"zero-width", header(0, 3, 8, 6)},
      {"zero-height", header(2, 0, 8, 6)},
      // Rows of at most 2^32 - 1 bytes, the filter byte included; interlaced, those of each pass with rows.
      {"grey-widest", header(0x7fffffff, 1, 8, 0)},
      {"grey-too-wide", header(0x80000000u, 1, 8, 0)},
      {"rgb-widest", header(1431655764, 1, 8, 2)},
      {"rgb-too-wide", header(1431655765, 1, 8, 2)},
      {"rgba-16-too-wide", header(536870912, 1, 16, 6)},
      {"rgba-adam7-one-row", header(0x7fffffff, 1, 8, 6, 1)},
      {"rgba-adam7-two-rows", header(0x7fffffff, 2, 8, 6, 1)},
      {"rgba-adam7-narrow", header(1073741823, 2, 8, 6, 1)},
      {"signature", with(1, 'Q')},
      {"chunk-length", with(11, 12)},
      {"chunk-type", with(15, 'X')},
      {"compression", with(26, 1)},
      {"filter", with(27, 1)},
      {"interlace-adam7", with(28, 1)},
      {"interlace-2", with(28, 2)},
      {"checksum", with(32, 0)},
      {"no-checksum", valid.substr(0, 29)},
      {"cut", valid.substr(0, 28)},
      {"empty", ""},
  };
  const auto container = device_->appGroupContainer("group.trainova.ai");
  // An ofstream does not create directories, so without this the files would silently not be
  // written if the container did not exist yet.
  std::filesystem::create_directories(container);
  for (const auto& [name, bytes] : cases) std::ofstream(container / (name + ".png"), std::ios::binary) << bytes;

  const auto status = json::parse(tool(device_->directory(), "status --json").out);
  std::map<std::string, json> shown;
  for (const auto& file : status["files"]) shown[file["name"]] = file;
  // Every file must be listed, even the empty one; an unreadable header costs an entry its size,
  // not its place.
  ASSERT_EQ(shown.size(), cases.size());
  for (const auto& [name, bytes] : cases) {
    // Declared before the context so that it is destroyed after it: the context reads from this
    // file and must not outlive it.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen((container / (name + ".png")).c_str(), "rb"),
                                                            std::fclose);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
    spng_ihdr ihdr{};
    // Tells libspng to use chunks in spite of a wrong checksum. Without it the changed headers,
    // whose checksum no longer fits, would be refused for that alone and the other rules would go
    // untested.
    spng_set_crc_action(context.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    // Both calls return 0 on success, and the file must be set before the header can be read from
    // it.
    const bool readable = spng_set_png_file(context.get(), file.get()) == 0 && spng_get_ihdr(context.get(), &ihdr) == 0;
    json expected{{"name", name + ".png"}};
    // When libspng refuses the header, the entry expected is the name alone, without width, height
    // or a damaged mark.
    if (readable) expected.update({{"width", ihdr.width}, {"height", ihdr.height}});
    EXPECT_EQ(shown[name + ".png"], expected) << name;
  }
  // Fixed answers besides the comparison: the loop above would also agree if both sides read no
  // size from any file.
  EXPECT_EQ(shown["valid.png"]["width"], 2);
  EXPECT_EQ(shown["rgba-adam7-one-row.png"]["width"], 0x7fffffff);
  EXPECT_FALSE(shown["rgba-adam7-two-rows.png"].contains("width"));
}

// A look at the state writes nothing when nothing is due: watchers (events --follow, the page) are
// not woken by it. Something due is delivered once.
TEST_F(LiftwrightDevice, StatusWritesOnlyWhenANotificationComesDue) {
  device_->notifications().schedule(
      {"later", "Rest Time Completed", "Go", "default", clock_->now() + std::chrono::hours(24 * 365 * 50), {}});
  // The bell's time set well back: a ring would move it to now.
  const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, device_->bellFile().c_str(), longAgo, 0), 0);
  // True once the file's modification time has left the old value. Whole seconds are enough, as a
  // ring moves it by many years.
  auto rung = [&] {
    struct stat info {};
    ::stat(device_->bellFile().c_str(), &info);
    return info.st_mtim.tv_sec != longAgo[1].tv_sec;
  };
  // Taken after scheduling, so that only what the status run itself writes can change it.
  const auto lastEvent = device_->events().lastId();
  ASSERT_EQ(tool(device_->directory(), "status --json").status, 0);
  EXPECT_FALSE(rung());
  EXPECT_EQ(device_->events().lastId(), lastEvent);

  // The tool reads the real clock, long after this test's fixed start.
  device_->notifications().schedule({"due", "Rest Time Completed", "Go", "default", clock_->now(), {}});
  // Marks the end of the log once more, so that the events read below are those of the tool's run
  // and not of the scheduling.
  const auto scheduled = device_->events().lastId();
  const auto status = json::parse(tool(device_->directory(), "status --json").out);
  EXPECT_EQ(status["notifications"]["delivered"].size(), 1u);
  // The notification due in fifty years stays pending while the other is delivered.
  EXPECT_EQ(status["notifications"]["pending"].size(), 1u);
  const auto events = device_->events().after(scheduled);
  // Exactly one event, so the delivery is logged once and looking at the state adds no event of
  // its own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "notification.delivered");
  EXPECT_TRUE(rung());
}

TEST_F(LiftwrightDevice, DamagedDeviceIsReportedWithItsPath) {
  testsupport::TemporaryDirectory other;
  // The text lacks the header of an SQLite file, so opening the store fails on its content
  // although the file exists.
  std::ofstream(other.path() / "device.sqlite") << std::string(2048, 'z');
  auto run = tool(other.path(), "status --json");
  // A device that cannot be read exits with 1, where a bad value or a refused command exits with
  // 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr((other.path() / "device.sqlite").string()));
  EXPECT_THAT(run.out, HasSubstr("not a database"));
  // The advice it gives works: erase starts the device afresh.
  EXPECT_THAT(run.out, HasSubstr("`liftwright-device erase` starts the device afresh"));
  // erase has to work without being able to read the old store, or the advice above would lead
  // nowhere.
  run = tool(other.path(), "erase");
  ASSERT_EQ(run.status, 0) << run.out;
  run = tool(other.path(), "status --json");
  ASSERT_EQ(run.status, 0) << run.out;
  run = tool(other.path(), "events");
  // The fresh log records the erasure, so a reader of events can tell that the earlier history is
  // gone.
  EXPECT_THAT(run.out, HasSubstr("device.erased")) << run.out;
}

// `delete` given a link to a device would remove the link alone and leave the device: refused.
TEST_F(LiftwrightDevice, DeleteRefusesALinkToADeviceAndLeavesBoth) {
  testsupport::TemporaryDirectory other;
  const auto link = other.path() / "link";
  std::filesystem::create_directory_symlink(device_->directory(), link);
  const auto run = tool(link, "delete");
  // Refused with the same code as a bad value, since the path given is what is wrong.
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("is a symbolic link; delete the device it leads to by its own path"));
  // is_symlink looks at the link itself and exists at the target's file, so the two checks cover
  // both things that delete could have removed.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(device_->stateFile()));
}

}  // namespace
