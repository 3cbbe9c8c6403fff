// The device's event log: each change and its event are one write, and nothing else is logged.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "simulator/device/Device.h"
#include "tests/support/TemporaryDirectory.h"

namespace device {
namespace {

using nlohmann::json;

// Ids start at 1, so the default of 0 reads from the oldest event kept. Callers compare the whole
// list, so an event too many fails a test just as a missing one does.
std::vector<std::string> kinds(Device& device, std::int64_t since = 0) {
  std::vector<std::string> result;
  for (const auto& event : device.events().after(since)) result.push_back(event.kind);
  return result;
}

// Compared as parsed JSON, so key order and spacing do not matter; text that is no JSON throws and
// fails the test.
json payload(const Event& event) { return json::parse(event.payload); }

// Pairs changes with repeats that change nothing. Of the sixteen calls below, five must leave no
// trace: the update and the end of an ended activity, the removal of a notification already gone,
// the second delivery, and the locale set to the value it has. The other eleven give one event
// each.
TEST(EventLog, EachChangeIsOneEventAndWhatChangesNothingIsNone) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path() / "phone");
  // This is 2026-06-01T09:00:00Z, so the notification set 90 seconds later has the fire date
  // 09:01:30 checked below.
  const TimePoint at{std::chrono::seconds(1780304400)};
  ActivityRecord record{"A1", "Workout", "{}", R"({"currentReps":"10"})", std::nullopt, 0, true, at, at, {}, {}};
  ASSERT_TRUE(device.activities().insert(record, 1));
  record.id = "A2";
  // A1 already fills the maximum of 1. The refusal stores no activity but is itself logged, as
  // activity.refused.
  EXPECT_FALSE(device.activities().insert(record, 1)) << "over the maximum";
  EXPECT_TRUE(device.activities().updateContent("A1", R"({"currentReps":"11"})", std::nullopt, 0, at));
  EXPECT_TRUE(device.activities().end("A1", std::nullopt, at, std::nullopt));
  EXPECT_FALSE(device.activities().updateContent("A1", "{}", std::nullopt, 0, at)) << "ended: no change";
  EXPECT_FALSE(device.activities().end("A1", std::nullopt, at, std::nullopt));

  NotificationRecord rest{"rest", "Rest Time Completed", "Go", "bell.aiff", at + std::chrono::seconds(90), {}};
  device.notifications().schedule(rest);
  // The same id while the first is still pending counts as a replacement, not as a second
  // notification.
  device.notifications().schedule(rest);
  // The unknown id "none" is passed over: one event comes from this call, for "rest".
  device.notifications().removePending({"rest", "none"});
  device.notifications().removePending({"rest"});
  // With the earlier one removed, this is logged as scheduled again and not as replaced.
  device.notifications().schedule(rest);
  // Due exactly at its fire date, not only after it; a second later nothing is left to deliver.
  device.notifications().deliverDue(at + std::chrono::seconds(90));
  device.notifications().deliverDue(at + std::chrono::seconds(91));
  device.widgets().recordReload("Workout", at);
  device.settings().setLocaleIdentifier("th_TH");
  device.settings().setLocaleIdentifier("th_TH");

  EXPECT_EQ(kinds(device),
            (std::vector<std::string>{"activity.requested", "activity.refused", "activity.updated", "activity.ended",
                                      "notification.scheduled", "notification.replaced", "notification.removed",
                                      "notification.scheduled", "notification.delivered", "widget.reloaded",
                                      "setting.changed"}));
  // Indexes follow the list above: 2 is the update, 5 the replacement, 9 the reload and 10 the
  // locale.
  const auto events = device.events().after(0);
  EXPECT_EQ(payload(events[2]), json::parse(R"({"activity":"A1","contentState":{"currentReps":"11"}})"));
  EXPECT_EQ(payload(events[5])["fireDate"], "2026-06-01T09:01:30.000Z");
  EXPECT_EQ(payload(events[9]), json::parse(R"({"widget":"Workout"})"));
  EXPECT_EQ(payload(events[10]), json::parse(R"({"key":"locale","value":"th_TH"})"));
}

TEST(EventLog, AFailedWriteLeavesNeitherTheChangeNorItsEvent) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path() / "phone");
  // A trigger makes the event's insert fail inside the change's transaction.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(device.stateFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.kind = 'widget.reloaded' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The trigger is part of the file's schema, so it outlasts this connection and also acts on
    // the one the device already holds open.
    sqlite3_close(db);
  }
  EXPECT_THROW(device.widgets().recordReload("Workout", TimePoint{}), DeviceError);
  EXPECT_TRUE(device.widgets().reloads().empty()) << "the change went with its event";
  EXPECT_TRUE(kinds(device).empty());
}

TEST(EventLog, KeepsTheNewestUpToItsLimit) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path() / "phone");
  device.events().setLimit(3);
  // Five reloads, W0 to W4, take ids 1 to 5. With a limit of 3 the two oldest go, which leaves 3,
  // 4 and 5, and the first of them is W2. Ids are not given out anew after trimming, so a reader
  // can go on from the last id it saw.
  for (int i = 0; i < 5; ++i) device.widgets().recordReload("W" + std::to_string(i), TimePoint{});
  const auto events = device.events().after(0);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front().id, 3);
  EXPECT_EQ(payload(events.front())["widget"], "W2");
  EXPECT_EQ(device.events().lastId(), 5);
}

// Follows a suite's changes into the device's log by both ways: handed over as they are made, and
// collected later when nobody handed them over. Neither way may log a change twice.
TEST(EventLog, DefaultsChangesReachTheLogOnceAlsoWhenTheirWriterDiedBeforeHandingThemOver) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path() / "phone");
  auto suite = device.defaultsSuite("group.test");
  suite->write("a", {1, 2, 3});
  suite->remove("a");
  suite->remove("a");  // nothing to remove: no event
  EXPECT_EQ(kinds(device), (std::vector<std::string>{"defaults.written", "defaults.removed"}));
  // The event carries the number of bytes written, 3, and not the bytes themselves.
  EXPECT_EQ(payload(device.events().after(0)[0]), json::parse(R"({"suite":"group.test","key":"a","size":3})"));

  suite->setOnChange(nullptr);  // as if the writer died after its commit
  suite->write("b", {4});
  // The write is in the suite but not yet in the log, which still holds the two events from
  // before.
  EXPECT_EQ(kinds(device).size(), 2u);
  Device reader(directory.path() / "phone");
  // This reader never asked for the suite, so collecting has to find the waiting change on its
  // own. The second call, and the one through the first device, must then find nothing new.
  reader.collectEvents();
  reader.collectEvents();
  device.collectEvents();
  EXPECT_EQ(kinds(device), (std::vector<std::string>{"defaults.written", "defaults.removed", "defaults.written"}));
}

TEST(EventLog, DamagedDirectoriesAreToldFromDevicesAndPlacesForOne) {
  testsupport::TemporaryDirectory directory;
  const auto& root = directory.path();
  std::filesystem::create_directories(root / "empty");
  std::filesystem::create_directories(root / "left");
  // A lock file alone does not make a directory a device or someone else's: it still counts as
  // empty.
  std::ofstream(root / "left" / "app.lock") << "123\n";
  std::filesystem::create_directories(root / "other");
  std::ofstream(root / "other" / "notes.txt") << "mine";
  std::ofstream(root / "file") << "x";
  Device made(root / "device");
  // Another program's SQLite file under the device's name.
  std::filesystem::create_directories(root / "foreign");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "foreign" / "device.sqlite").c_str(), &db), SQLITE_OK);
    // SQLite keeps the application id in the file itself, so a valid database under the right name
    // can still be told from a device's.
    sqlite3_exec(db, "PRAGMA application_id = 7; CREATE TABLE t(x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::vector<std::pair<std::string, DeviceDirectory>> cases = {
      {"absent", DeviceDirectory::absent}, {"empty", DeviceDirectory::empty}, {"left", DeviceDirectory::empty},
      {"device", DeviceDirectory::device}, {"other", DeviceDirectory::other}, {"file", DeviceDirectory::other},
      {"foreign", DeviceDirectory::other},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Device::recognise(root / name), expected) << name;

  EXPECT_THROW(Device(root / "other"), NotADevice);
  EXPECT_THROW(DeviceLock(root / "other"), NotADevice) << "no lock file is left in another's folder";
  EXPECT_FALSE(std::filesystem::exists(root / "other" / "app.lock"));
  EXPECT_THROW(Device::open(root / "empty"), NotADevice) << "opening never makes one";
  // The refusal must come before SQLite opens the path, since opening it in the usual way could
  // create the file.
  EXPECT_FALSE(std::filesystem::exists(root / "empty" / "device.sqlite"));
  EXPECT_NO_THROW(Device::open(root / "device"));
}

TEST(DeviceClock, TimersFireWhenAnAdvancePassesThemAndNotBefore) {
  auto clock = std::make_shared<dispatch::DeviceClock>();
  // The current clock is shared by the whole process, so it is put back to null at the end, or
  // later tests would run on this one.
  dispatch::Clock::setCurrent(clock);
  auto queue = dispatch::DispatchQueue::makeSerial("test");
  std::promise<void> firedPromise;
  auto fired = firedPromise.get_future();
  std::atomic<int> early{0};
  queue->asyncAfter(clock->now() + std::chrono::seconds(90), [&] { firedPromise.set_value(); });
  queue->asyncAfter(clock->now() + std::chrono::hours(1), [&] { ++early; });
  clock->setOffset(std::chrono::seconds(60));
  // A wait of zero only asks whether the timer has fired by now; 60 seconds are short of its 90.
  EXPECT_EQ(fired.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Past the timer at 90 seconds and far short of the one at an hour, which must stay silent.
  clock->setOffset(std::chrono::seconds(91));
  fired.wait();  // fired by the advance, long before its real-time deadline
  EXPECT_EQ(early.load(), 0);
  dispatch::Clock::setCurrent(nullptr);
}

TEST(DeviceClock, AnAdvanceOnTheDeviceReachesItsNotificationsAndTheLog) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path() / "phone");
  const auto now = std::chrono::system_clock::now();
  device.notifications().schedule({"rest", "Rest", "Go", "bell.aiff", now + std::chrono::seconds(90), {}});
  // The answer is the whole offset so far, not the step: 30 here, and 91 after the further 61
  // below.
  EXPECT_EQ(device.advanceClock(std::chrono::seconds(30)), std::chrono::seconds(30));
  EXPECT_TRUE(device.notifications().delivered(now).empty());
  device.advanceClock(std::chrono::seconds(61));
  EXPECT_EQ(device.clockOffset(), std::chrono::seconds(91));
  EXPECT_EQ(Device(directory.path() / "phone").clockOffset(), std::chrono::seconds(91)) << "kept on the device";
  // The first advance, to 30 seconds, delivers nothing; the second passes 90, and its delivery is
  // logged after the advance that made it due.
  EXPECT_EQ(kinds(device), (std::vector<std::string>{"notification.scheduled", "clock.advanced", "clock.advanced",
                                                     "notification.delivered"}));
}

}  // namespace
}  // namespace device
