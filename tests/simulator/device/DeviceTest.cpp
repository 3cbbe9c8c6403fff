/*
 * Checks what a device directory keeps and reports through Device, DefaultsStore and DeviceLock:
 * default settings, a defaults suite's file, the errors for damaged or unusable places, and the
 * lock that admits one holder. The devices live in temporary directories made by their tests, so
 * no device state passes from one test to another. Where one connection would prove too little, a
 * test opens a second Device or a bare Database on the same files and looks for the change from
 * the other side. The default directory's test instead changes process-wide environment variables
 * and sets them again at its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>

#include "simulator/device/Database.h"
#include "simulator/device/Device.h"
#include "tests/support/TemporaryDirectory.h"

namespace device {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(Device, ANewDeviceStartsEmptyWithThePhonesDefaults) {
  testsupport::TemporaryDirectory directory;
  // Neither "nested" nor "device" exists yet, so the constructor has to make the parents as well.
  Device device(directory.path() / "nested" / "device");
  EXPECT_TRUE(device.settings().liveActivitiesEnabled());
  EXPECT_EQ(device.settings().notificationPermission(), NotificationPermission::allow);
  EXPECT_EQ(device.settings().maximumActivities(), 5);
  EXPECT_TRUE(device.activities().all().empty());
  EXPECT_EQ(device.appGroupContainer("group.trainova.ai"),
            directory.path() / "nested" / "device" / "AppGroup" / "group.trainova.ai");
}

TEST(Device, SettingsAreSeenByASecondConnection) {
  testsupport::TemporaryDirectory directory;
  Device app(directory.path());
  // Both devices are open before the first write, so `app` passes only if it reads the stored
  // values again and does not answer from what it found when it opened.
  Device tool(directory.path());
  tool.settings().setLiveActivitiesEnabled(false);
  tool.settings().setNotificationPermission(NotificationPermission::deny);
  EXPECT_FALSE(app.settings().liveActivitiesEnabled());
  EXPECT_EQ(app.settings().notificationPermission(), NotificationPermission::deny);
}

TEST(Device, SettingsKeptByEarlierBuildsReadThroughTheTypedAccessors) {
  testsupport::TemporaryDirectory directory;
  Device device(directory.path());
  struct Case {
    const char* key;
    const char* stored;
    std::function<std::optional<std::string>(const Settings&)> read;
  };
  // The keys are spelled out here and not taken from the code under test: a renamed key would
  // still round-trip through its own setter and getter, but would lose the value in a device that
  // already exists.
  const std::vector<Case> cases = {
      {"locale", "de_DE", &Settings::localeIdentifier},
      {"timeZone", "Asia/Bangkok", &Settings::timeZoneIdentifier},
      {"apnsToken", "00ff", &Settings::deviceToken},
      {"app.executable", "/opt/Liftwright.app/Liftwright",
       [](const Settings& settings) -> std::optional<std::string> {
         // As devices of earlier builds keep it.
         if (auto app = settings.installedApp()) return app->executable.string();
         return std::nullopt;
       }},
      {"inject.activity.request", "visibility",
       [](const Settings& settings) { return settings.injectedFailure(InjectedFailure::activityRequest); }},
      {"inject.widgets.configurations", "failed",
       [](const Settings& settings) { return settings.injectedFailure(InjectedFailure::widgetConfigurations); }},
      {"inject.appgroup.container", "unentitled",
       [](const Settings& settings) { return settings.injectedFailure(InjectedFailure::appGroupContainer); }},
      {"inject.remoteNotifications.register", "no entitlement",
       [](const Settings& settings) {
         return settings.injectedFailure(InjectedFailure::remoteNotificationRegistration);
       }},
  };
  // No schema is passed, so the inserts below rely on the settings table that the Device above has
  // already made.
  Database earlier(directory.path() / "device.sqlite", {});
  for (const auto& [key, stored, read] : cases) {
    SCOPED_TRACE(key);
    // The empty answer first shows that the value read below comes from the inserted row and not
    // from a default.
    EXPECT_EQ(read(device.settings()), std::nullopt);
    // Named references stand in for the structured bindings, which not every compiler lets a
    // lambda capture directly.
    earlier.transaction([&, &key = key, &stored = stored] {
      Statement(earlier, "INSERT INTO settings(key, value) VALUES(?, ?)").bind(1, key).bind(2, stored).run();
    });
    EXPECT_EQ(read(device.settings()), stored);
  }
}

TEST(Device, ADefaultsSuiteKeepsOneConnectionPerFileUntilTheFileIsReplaced) {
  testsupport::TemporaryDirectory directory;
  const auto place = directory.path() / "device";
  auto device = std::make_unique<Device>(place);
  const auto file = DefaultsStore::file(device->appGroupContainer("group.trainova.ai"), "group.trainova.ai");
  EXPECT_EQ(file, place / "AppGroup/group.trainova.ai/Library/Preferences/group.trainova.ai.sqlite");
  auto earlier = device->defaultsSuite("group.trainova.ai");
  EXPECT_EQ(device->defaultsSuite("group.trainova.ai"), earlier);
  EXPECT_EQ(DefaultsStore::open(file), earlier) << "the device tool opening the file shares it too";
  earlier->write("b", {2});
  earlier->write("a", {1});
  // Written as b then a but read as a then b: the order is by key, not by time of writing.
  EXPECT_EQ(earlier->readAll(), (std::vector<std::pair<std::string, DefaultsStore::Bytes>>{{"a", {1}}, {"b", {2}}}));

  device.reset();
  // `earlier` still stands for the store of the removed file. A lookup by path alone would hand it
  // out again, and the new suite would read a as {1}.
  std::filesystem::remove_all(place);
  Device afresh(place);
  auto suite = afresh.defaultsSuite("group.trainova.ai");
  EXPECT_NE(suite, earlier);
  EXPECT_EQ(suite->read("a"), std::nullopt) << "a device made afresh in the same place starts empty";
  suite->write("a", {3});
  suite->remove("b");
  EXPECT_EQ(DefaultsStore::open(file)->read("a"), DefaultsStore::Bytes{3});
}

TEST(Device, DamagedStateIsReportedWithItsPath) {
  testsupport::TemporaryDirectory directory;
  // 4096 bytes of x lack the header that SQLite expects at the start of a file, so it answers that
  // this is not a database.
  std::ofstream(directory.path() / "device.sqlite") << std::string(4096, 'x');
  try {
    Device device(directory.path());
    FAIL() << "opened a damaged device";
  } catch (const DeviceError& error) {
    EXPECT_THAT(error.what(),
                AllOf(HasSubstr((directory.path() / "device.sqlite").string()), HasSubstr("not a database")));
  }
}

TEST(Device, ADirectoryThatIsAFileIsReported) {
  testsupport::TemporaryDirectory directory;
  std::ofstream(directory.path() / "file") << "x";
  EXPECT_THROW(Device(directory.path() / "file"), DeviceError);
}

TEST(Device, DefaultDirectoryFollowsXdgStateHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copied at once, because later setenv calls may invalidate what getenv returned. After that
  // `saved` only tells a variable that was set from one that was not.
  const std::string restore = saved ? saved : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", "/tmp/state", 1);
  EXPECT_EQ(Device::defaultDirectory(), std::filesystem::path("/tmp/state/liftwright/device"));
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(Device::defaultDirectory(), std::filesystem::path("/home/someone/.local/state/liftwright/device"));
  if (saved) setenv("XDG_STATE_HOME", restore.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
}

TEST(Device, OneProcessAtATimeHoldsADeviceAndItsLockNamesIt) {
  testsupport::TemporaryDirectory directory;
  const auto phone = directory.path() / "phone";
  EXPECT_EQ(DeviceLock::holder(phone), std::nullopt);
  {
    DeviceLock held(phone);
    EXPECT_EQ(DeviceLock::holder(phone), ::getpid());
    try {
      DeviceLock second(phone);
      // Unlike FAIL, this does not leave the test, so the checks on the first holder below still
      // run.
      ADD_FAILURE() << "two holders";
    } catch (const DeviceInUse& error) {
      EXPECT_EQ(std::string(error.what()),
                "another app is running on the device " + phone.string() + " (pid " + std::to_string(::getpid()) + ")");
    }
    EXPECT_EQ(DeviceLock::holder(phone), ::getpid()) << "a refused second does not undo the first";
  }
  EXPECT_EQ(DeviceLock::holder(phone), std::nullopt);
  DeviceLock again(phone);
  EXPECT_EQ(DeviceLock::holder(phone), ::getpid());

  std::ofstream(directory.path() / "file") << "not a directory";
  EXPECT_THROW(DeviceLock(directory.path() / "file"), DeviceError);
}

}  // namespace
}  // namespace device
