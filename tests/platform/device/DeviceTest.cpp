/*
 * Checks a device kept in a directory: its defaults, its stored settings, its failures and its
 * default place. The tests that open a device each use a fresh temporary directory, so none sees
 * another's state. The last one works on the process's environment instead, which all code in the
 * process shares.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/device/Device.h"
#include "tests/support/TemporaryDirectory.h"

namespace device {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(Device, ANewDeviceStartsEmptyWithThePhonesDefaults) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path() / "nested" / "device");
  EXPECT_TRUE(device.settings().liveActivitiesEnabled());
  EXPECT_EQ(device.settings().notificationPermission(), NotificationPermission::allow);
  EXPECT_EQ(device.settings().maximumActivities(), 5);
  EXPECT_TRUE(device.activities().all().empty());
  EXPECT_EQ(device.appGroupContainer("group.trainova.ai"),
            directory.path() / "nested" / "device" / "AppGroup" / "group.trainova.ai");
}

// The app connection is already open when the tool writes, so its getters must pick up the stored
// change and not keep what held at opening.
TEST(Device, SettingsAreSeenByASecondConnection) {
  testsupport::TemporaryDirectory directory;
  Device app(directory.path());
  Device tool(directory.path());
  tool.settings().setLiveActivitiesEnabled(false);
  tool.settings().setNotificationPermission(NotificationPermission::deny);
  EXPECT_FALSE(app.settings().liveActivitiesEnabled());
  EXPECT_EQ(app.settings().notificationPermission(), NotificationPermission::deny);
}

TEST(Device, DamagedStateIsReportedWithItsPath) {
  testsupport::TemporaryDirectory directory;
  // The temporary stream closes at the end of this statement, so the 4096 bytes are written out
  // before Device opens the file. They lack the header SQLite looks for.
  std::ofstream(directory.path() / "device.sqlite") << std::string(4096, 'x');
  try {
    Device device(directory.path());
    FAIL() << "opened a damaged device";
  } catch (const DeviceError& error) {
    EXPECT_THAT(error.what(), AllOf(HasSubstr((directory.path() / "device.sqlite").string()),
                                    HasSubstr("not a database")));
  }
}

TEST(Device, ADirectoryThatIsAFileIsReported) {
  testsupport::TemporaryDirectory directory;
  std::ofstream(directory.path() / "file") << "x";
  EXPECT_THROW(Device(directory.path() / "file"), DeviceError);
}

TEST(Device, DefaultDirectoryFollowsXdgStateHome) {
  // A later setenv may invalidate the pointer getenv returned, so the text is copied first and the
  // pointer is only tested for null afterwards.
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string restore = saved ? saved : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", "/tmp/state", 1);
  EXPECT_EQ(Device::defaultDirectory(), std::filesystem::path("/tmp/state/liftwright/device"));
  // Without XDG_STATE_HOME the path is built from HOME plus .local/state.
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(Device::defaultDirectory(), std::filesystem::path("/home/someone/.local/state/liftwright/device"));
  if (saved) setenv("XDG_STATE_HOME", restore.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace device
