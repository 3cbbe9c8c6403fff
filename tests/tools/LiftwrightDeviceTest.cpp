// The device tool's commands and JSON are a contract that other tools read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/Activity.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "tests/support/DeviceTest.h"

namespace {

using ::testing::HasSubstr;
using nlohmann::json;

struct Run {
  int status;
  std::string out;
};

Run tool(const std::filesystem::path& device, const std::string& arguments) {
  const std::string command =
      std::string(LIFTWRIGHT_DEVICE_TOOL) + " --device '" + device.string() + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  return {WEXITSTATUS(pclose(pipe)), out};
}

class LiftwrightDevice : public testsupport::DeviceTest {};

TEST_F(LiftwrightDevice, StatusOfAnEmptyDeviceIsTheDocumentedObject) {
  auto run = tool(device_->directory(), "status --json");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(json::parse(run.out), json::parse(R"({
    "activities": [],
    "notifications": {"pending": [], "delivered": []},
    "settings": {"liveActivities": true, "notifications": "allow"}
  })"));
}

TEST_F(LiftwrightDevice, StatusShowsActivitiesAsStoredAndNotificationsWithIsoDates) {
  using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
  using Activity = activitykit::Activity<Attributes>;
  auto first = Activity::request({}, {Attributes::ContentState{"Push", "4", "1", "10", "60", "90", true}, std::nullopt});
  first->end(std::nullopt, activitykit::ActivityUIDismissalPolicy::immediate());
  Activity::request({}, {Attributes::ContentState{"Legs"}, std::nullopt});
  device_->notifications().schedule({"com.trainova.ai.workout", "Rest Time Completed", "You can start the next set",
                                     "A_boxing_bell_ding_f.aiff", clock_->now() + std::chrono::seconds(90), {}});

  auto status = json::parse(tool(device_->directory(), "status --json").out);
  ASSERT_EQ(status["activities"].size(), 2u);
  EXPECT_EQ(status["activities"][0]["id"], first->id());
  EXPECT_EQ(status["activities"][0]["state"], "ended");
  EXPECT_EQ(status["activities"][0]["contentState"],
            json::parse(R"({"workoutName":"Push","totalSets":"4","currentSet":"1","currentReps":"10",
                            "currentWeight":"60","restingDuration":"90","isResting":true})"));
  EXPECT_EQ(status["activities"][1]["state"], "active");
  // The tool reads the real clock, long after this test's fixed start: the notification is due.
  ASSERT_EQ(status["notifications"]["delivered"].size(), 1u);
  EXPECT_EQ(status["notifications"]["delivered"][0]["fireDate"], "2026-06-01T09:01:30Z");
  EXPECT_EQ(status["notifications"]["delivered"][0]["deliveredDate"], "2026-06-01T09:01:30Z");
  EXPECT_EQ(status["notifications"]["delivered"][0]["sound"], "A_boxing_bell_ding_f.aiff");

  auto text = tool(device_->directory(), "status").out;
  EXPECT_THAT(text, HasSubstr("\"Push\" set 1 of 4, reps 10, weight 60, rest 90 s, resting"));
  EXPECT_THAT(text, HasSubstr("Rest Time Completed"));
}

TEST_F(LiftwrightDevice, SetChangesTheSettingsTheAppReads) {
  ASSERT_EQ(tool(device_->directory(), "set live-activities off").status, 0);
  ASSERT_EQ(tool(device_->directory(), "set notifications deny").status, 0);
  EXPECT_FALSE(device_->settings().liveActivitiesEnabled());
  EXPECT_EQ(device_->settings().notificationPermission(), device::NotificationPermission::deny);
  EXPECT_EQ(json::parse(tool(device_->directory(), "status --json").out)["settings"],
            json::parse(R"({"liveActivities": false, "notifications": "deny"})"));

  auto bad = tool(device_->directory(), "set live-activities maybe");
  EXPECT_NE(bad.status, 0);
  EXPECT_FALSE(device_->settings().liveActivitiesEnabled()) << "a rejected value changes nothing";
}

TEST_F(LiftwrightDevice, DamagedDeviceIsReportedWithItsPath) {
  testsupport::TemporaryDirectory other;
  std::ofstream(other.path() / "device.sqlite") << std::string(2048, 'z');
  auto run = tool(other.path(), "status --json");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr((other.path() / "device.sqlite").string()));
  EXPECT_THAT(run.out, HasSubstr("not a database"));
}

}  // namespace
