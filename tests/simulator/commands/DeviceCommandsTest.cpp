// The device's commands in-process: what each refuses, that a refusal changes nothing, and what
// they do to the device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "simulator/commands/DeviceCommands.h"
#include "simulator/commands/DeviceEvents.h"
#include "simulator/device/Device.h"
#include "tests/support/TemporaryDirectory.h"

namespace devicetool {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Gives each test a new device in a temporary directory of its own, so tests can change, erase or
// delete it without affecting one another.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { createDevice(device_); }

  // Opens the device afresh and returns the id of its newest event. Comparing the id from before
  // and after a refused command shows whether the command wrote an event.
  std::int64_t lastEvent() { return device::Device::open(device_)->events().lastId(); }

  // Must stay declared before device_, whose initializer calls path() on it; members are
  // initialized in the order of their declaration.
  testsupport::TemporaryDirectory directory_;
  fs::path device_ = directory_.path() / "device";
};

TEST_F(DeviceCommandsTest, BadInputIsRefusedWithItsReasonAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> command;
    // Only part of the refusal's text is needed, since it is matched with HasSubstr.
    const char* message;
  };
  // Several cases sit just past a bound: a widget kind of 201 bytes against 200, and a wait of
  // 86401 s against 86400. "\xff" and a lone "\xc3" are not valid UTF-8. No app runs on this
  // device, yet the taps must be refused for their action name or time-out, so the input has to be
  // checked before an app is looked for.
  const std::vector<Case> cases = {
      {"a locale of marks", [](const fs::path& d) { setLocale(d, "en US"); }, "not a locale: 'en US'"},
      {"an empty locale", [](const fs::path& d) { setLocale(d, ""); }, "not a locale: ''"},
      {"a locale too long", [](const fs::path& d) { setLocale(d, std::string(101, 'a')); }, "not a locale"},
      {"an unknown zone", [](const fs::path& d) { setTimeZone(d, "Mars/Olympus"); },
       "not a known time zone: 'Mars/Olympus'"},
      {"a zone that is no text", [](const fs::path& d) { setTimeZone(d, "\xff"); }, "not a known time zone"},
      {"an empty widget kind",
       [](const fs::path& d) {
         // One bad kind refuses the whole list, including the valid "Workout" before it.
         setWidgets(d, {"Workout", ""});
       },
       "not a widget kind"},
      {"a widget kind too long", [](const fs::path& d) { setWidgets(d, {std::string(201, 'k')}); },
       "not a widget kind: UTF-8 text of 1 to 200 bytes"},
      {"a widget kind that is no text", [](const fs::path& d) { setWidgets(d, {"\xc3"}); }, "not a widget kind"},
      {"no advance", [](const fs::path& d) { advanceClock(d, 0); },
       "the advance must be a number of seconds within 0.001 ... 3.2e+08, not 0"},
      {"a NaN advance", [=](const fs::path& d) { advanceClock(d, nan); }, "not nan"},
      {"an endless advance", [=](const fs::path& d) { advanceClock(d, infinity); }, "not inf"},
      {"an advance past the bound", [](const fs::path& d) { advanceClock(d, 3.3e8); }, "3.2e+08, not 3.3e+08"},
      {"a backward advance", [](const fs::path& d) { advanceClock(d, -5); }, "not -5"},
      {"an unknown action", [](const fs::path& d) { tap(d, "jump", {.timeoutSeconds = 1}); },
       "not a Live Activity action: 'jump'"},
      {"an action's near name", [](const fs::path& d) { tap(d, "IncreaseReps", {.timeoutSeconds = 1}); },
       "not a Live Activity action: 'IncreaseReps' (did you mean increaseReps?); one of: increaseReps, decreaseReps, "
       "increaseWeight, decreaseWeight, logSet, loadHistory"},
      {"a widget kind the app does not declare",
       [](const fs::path& d) {
         // Well-formed but not declared by the app, so this refusal differs from the one for an
         // empty kind: it suggests the nearest name and lists the known ones.
         setWidgets(d, {"Workout", "Workot"});
       },
       "not a widget kind of the app: 'Workot' (did you mean Workout?); one of: Workout, Nutrition, "
       "TodaysWorkoutWidget"},
      {"a NaN time-out", [=](const fs::path& d) { tap(d, "logSet", {.timeoutSeconds = nan}); }, "the time-out must be"},
      {"no time-out", [](const fs::path& d) { tap(d, "logSet", {.timeoutSeconds = 0}); }, "the time-out must be"},
      {"an empty URL", [](const fs::path& d) { openURL(d, ""); }, "not a URL: ''"},
      {"a URL that is no text", [](const fs::path& d) { openURL(d, "trainova://\xff"); }, "not a URL"},
      {"a wait past a day", [](const fs::path& d) { waitForApp(d, 86401); }, "within 0 ... 86400"},
      {"a negative since",
       [](const fs::path& d) {
         std::ostringstream out;
         printEvents(d, {.since = -1}, out);
       },
       "--since must be an event id"},
  };
  // Read once for the whole table, so a failure at the end says that some command wrote an event
  // but not which one.
  const auto before = lastEvent();
  for (const auto& [what, command, message] : cases) {
    try {
      command(device_);
      // Records the failure and goes on, so one command that is not refused does not hide the
      // cases after it. An exception other than Refusal is not caught here and ends the test.
      ADD_FAILURE() << what << ": not refused";
    } catch (const Refusal& refusal) {
      // The kind decides both status codes: badInput is exit status 2 and HTTP 400, while
      // conflict, in the test further down, is 1 and 409.
      EXPECT_EQ(refusal.kind(), Refusal::Kind::badInput) << what;
      EXPECT_EQ(refusal.exitStatus(), 2) << what;
      EXPECT_EQ(refusal.httpStatus(), 400) << what;
      EXPECT_THAT(refusal.what(), HasSubstr(message)) << what;
    }
  }
  EXPECT_EQ(lastEvent(), before) << "a refused command writes nothing";
}

// The device clock runs at most a century ahead: an advance past it is refused and changes
// nothing, and the device (its clock, its state, later advances) stays usable.
TEST_F(DeviceCommandsTest, TheClockStopsAtItsRangeAndTheDeviceStaysUsable) {
  // Nine steps of 320,000,000 s put the clock 2,880,000,000 s ahead. A tenth would make
  // 3,200,000,000, past the limit of 3,155,760,000. The same step was accepted nine times, so it
  // is the sum that is refused and not the single advance.
  for (int i = 0; i < 9; ++i) advanceClock(device_, 3.2e8);
  const auto before = lastEvent();
  try {
    advanceClock(device_, 3.2e8);
    ADD_FAILURE() << "not refused";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.exitStatus(), 2);
    EXPECT_THAT(refusal.what(), HasSubstr("runs at most 3155760000 s ahead of real time; it is 2880000000 s ahead"));
  }
  EXPECT_EQ(lastEvent(), before);
  // The refused step must not have been added even in part, so the offset is still exactly nine
  // steps.
  EXPECT_EQ(readClock(device_).offset, std::chrono::seconds(2880000000));
  // A smaller step that still fits the range has to work after the refusal.
  EXPECT_THAT(advanceClock(device_, 60).text(), HasSubstr("(real time + 2880000060.0 s)"));
  EXPECT_NO_THROW(readStatus(device_, false));
}

// Here the input is well formed, but the device is missing, already there or without an app, which
// is a conflict and not bad input.
TEST_F(DeviceCommandsTest, WhatIsNotThereOrNotNowIsAConflict) {
  const auto nowhere = directory_.path() / "nowhere";
  struct Case {
    const char* what;
    // Takes no path, unlike the table above, because some cases aim at device_ and others at a
    // place where no device exists.
    std::function<void()> command;
    const char* message;
  };
  // LogSetIntent is refused for the missing app and not as an unknown action, so the intent's name
  // is accepted as well as logSet. In createDevice the second path is the device to clone from,
  // and a device already at the target is reported even when the source is that same device.
  const std::vector<Case> cases = {
      {"status of no device", [&] { readStatus(nowhere, false); }, "no device"},
      {"a tap with no app", [&] { tap(device_, "logSet", {.timeoutSeconds = 1}); }, "no app is running on the device"},
      {"a tap by the intent's name, no app", [&] { tap(device_, "LogSetIntent", {.timeoutSeconds = 1}); },
       "no app is running"},
      {"an open with no app ever", [&] { openURL(device_, "trainova://x"); }, "none has run there to launch"},
      {"a stop with no app", [&] { stopApp(device_); }, "no app is running on the device"},
      {"a start with no app ever", [&] { startApp(device_); }, "none has run there to launch"},
      {"a second device in one place", [&] { createDevice(device_); }, "there is a device at"},
      {"a clone of no device", [&] { createDevice(directory_.path() / "copy", nowhere); }, "there is no device at"},
      {"a clone onto a device", [&] { createDevice(device_, device_); }, "there is a device at"},
  };
  for (const auto& [what, command, message] : cases) {
    try {
      command();
      ADD_FAILURE() << what << ": not refused";
    } catch (const Refusal& refusal) {
      EXPECT_EQ(refusal.kind(), Refusal::Kind::conflict) << what;
      EXPECT_EQ(refusal.exitStatus(), 1) << what;
      EXPECT_EQ(refusal.httpStatus(), 409) << what;
      EXPECT_THAT(refusal.what(), HasSubstr(message)) << what;
    }
  }
  // Reading the status of a missing device and cloning from it must not create it by opening it.
  EXPECT_FALSE(fs::exists(nowhere)) << "no command makes a device but create";
  // The clone failed for want of a source, and it must not leave a half-made device at its target.
  EXPECT_FALSE(fs::exists(directory_.path() / "copy"));
}

// Changes each setting and then reads the result back through the status as JSON, the status as
// text and the event log. Erasing comes before deleting, because the status can only be read while
// the device exists.
TEST_F(DeviceCommandsTest, CommandsChangeTheDeviceAndSayWhatTheyDid) {
  setWidgets(device_, {"Workout", "Nutrition"});
  setLocale(device_, "th_TH");
  setTimeZone(device_, "Europe/Berlin");
  setLiveActivities(device_, false);
  setNotifications(device_, false);
  const auto reading = advanceClock(device_, 90);
  EXPECT_EQ(reading.offset, std::chrono::seconds(90));
  EXPECT_THAT(reading.text(), HasSubstr("(real time + 90.0 s)"));
  EXPECT_EQ(readClock(device_).offset, std::chrono::seconds(90));

  const auto status = readStatus(device_, false);
  // Arrays compare element by element, so the widgets must come back in the order they were set.
  EXPECT_EQ(status["widgets"]["installed"], nlohmann::ordered_json::parse(R"(["Workout", "Nutrition"])"));
  EXPECT_EQ(status["settings"]["locale"], "th_TH");
  EXPECT_EQ(status["settings"]["timeZone"], "Europe/Berlin");
  EXPECT_EQ(status["settings"]["liveActivities"], false);
  // Switched-off notifications are reported as the word "deny", while Live Activities are reported
  // as a plain boolean.
  EXPECT_EQ(status["settings"]["notifications"], "deny");
  EXPECT_THAT(readStatusText(device_, false), HasSubstr("Europe/Berlin"));

  std::ostringstream events;
  printEvents(device_, {.since = 0, .json = true}, events);
  EXPECT_THAT(events.str(), HasSubstr(R"("kind":"clock.advanced")"));
  EXPECT_THAT(events.str(), HasSubstr(R"("kind":"setting.changed")"));

  eraseDevice(device_);
  // Erasing keeps the device itself: its status can still be read, but the list of installed
  // widgets is empty again.
  EXPECT_EQ(readStatus(device_, false)["widgets"]["installed"], nlohmann::ordered_json::array());
  deleteDevice(device_);
  EXPECT_FALSE(fs::exists(device_));
}

// Text events are logfmt: each line splits into its pairs at the spaces between them, whatever
// the values hold.
TEST(EventText, IsLogfmtWithTheValuesThatNeedItQuoted) {
  // The fields cover the quoting rules: a value with spaces, an empty one, and one with an equals
  // sign, quotes, a backslash, a line break and a control character. An ordered_json is needed
  // because a plain json object would sort its keys, and the expected line follows the order given
  // here.
  const nlohmann::ordered_json event{{"id", 7},
                                     {"time", "2026-06-01T09:00:00.000Z"},
                                     {"kind", "notification.scheduled"},
                                     {"body", "You can start the next set"},
                                     {"empty", ""},
                                     {"tricky", "a=b \"c\" \\ \n\x01"},
                                     {"sound", true},
                                     {"stack", nlohmann::ordered_json::array({"f (main.jsbundle:1:2)"})}};
  EXPECT_EQ(eventText(event),
            "id=7 time=2026-06-01T09:00:00.000Z kind=notification.scheduled body=\"You can start the next set\" "
            "empty=\"\" tricky=\"a=b \\\"c\\\" \\\\ \\n\\u0001\" sound=true "
            "stack=\"[\\\"f (main.jsbundle:1:2)\\\"]\"");
}

}  // namespace
}  // namespace devicetool
