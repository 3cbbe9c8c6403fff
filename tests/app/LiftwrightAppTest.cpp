// The app executable as the phone would start it, in a bundle of the test's own.

#include <gtest/gtest.h>

#include <regex>

#include "simulator/device/Device.h"
#include "tests/app/AppFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"

namespace {

class LiftwrightAppTest : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::copy_file(testsupport::build::app, bundle() / "Liftwright");
  }

  int run(testsupport::Subprocess& app) {
    const int status = app.wait();
    EXPECT_EQ(app.err().find(apptest::apiKeyDigits), std::string::npos) << "the API key was shown";
    EXPECT_EQ(app.out().find(apptest::apiKeyDigits), std::string::npos) << "the API key was shown";
    return status;
  }

  std::filesystem::path deviceDirectory() const { return directory_->path() / "phone"; }
};

TEST_F(LiftwrightAppTest, StartsTheScriptWithItsModulesAndEndsWhenIdle) {
  write("main.jsbundle", R"(
    console.log('modules: ' + Object.keys(NativeModules).sort().join(' '));
  )" + apptest::hidingScript);
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", deviceDirectory().string(), "--until-idle"});
  const int status = run(app);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_EQ(app.out(), "") << "standard output belongs to the system's own lines";
  EXPECT_NE(app.err().find("modules: "), std::string::npos) << app.err();
  // The modules the app's dependency provider lists, beside the host's own.
  for (const char* module : {" SplashScreen", " WorkoutWidgetModule", " WorkoutEventEmitter"})
    EXPECT_NE(app.err().find(module), std::string::npos) << module << " is missing: " << app.err();
  EXPECT_EQ(app.err().find("[messaging]"), std::string::npos) << app.err();

  device::Device phone(deviceDirectory());
  EXPECT_EQ(phone.settings().deviceToken().value_or("").size(), 64u);
  EXPECT_TRUE(std::filesystem::is_directory(deviceDirectory() / "CrashReports"));
}

TEST_F(LiftwrightAppTest, ATapOnTheDeviceRunsTheDeclaredIntentInTheRunningApp) {
  // A pending timer keeps the app running until the event arrives.
  write("main.jsbundle", R"(
    const wait = setTimeout(() => console.log('no tap came'), 60000);
    new NativeEventEmitter(NativeModules.WorkoutEventEmitter).addListener('logSet', () => {
      console.log('heard logSet');
      clearTimeout(wait);
    });
    console.log('listening');
  )" + apptest::hidingScript);
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", deviceDirectory().string(), "--until-idle"});
  ASSERT_TRUE(app.waitForError("listening")) << app.err();
  testsupport::Subprocess tap(testsupport::build::deviceTool,
                              {"--device", deviceDirectory().string(), "tap", "LogSetIntent"});
  EXPECT_EQ(tap.wait(), 0) << tap.err();
  const int status = run(app);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_NE(app.err().find("heard logSet"), std::string::npos) << app.err();
}

TEST_F(LiftwrightAppTest, UnknownFlagsAreRefusedBeforeTheDeviceIsTouched) {
  write("main.jsbundle", apptest::hidingScript);
  testsupport::Subprocess app(bundle() / "Liftwright",
                              {"--device", deviceDirectory().string(), "--until-idle", "--not-a-platform-flag"});
  const int status = run(app);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(app.err(),
            "Liftwright: The following argument was not expected: --not-a-platform-flag\n"
            "Run with --help for more information.\n");
  EXPECT_FALSE(std::filesystem::exists(deviceDirectory()));
}

TEST_F(LiftwrightAppTest, MalformedMessagingSettingsGiveOneWarningWithoutTheKey) {
  write("main.jsbundle", apptest::hidingScript);
  write("Messaging.json",
        R"({ "apiKey": "mk_live_)" + apptest::apiKeyDigits + R"(zz", "appId": ")" + apptest::appId + R"(" })");
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", deviceDirectory().string(), "--until-idle"});
  const int status = run(app);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  const auto first = app.err().find("[messaging]");
  ASSERT_NE(first, std::string::npos) << app.err();
  EXPECT_EQ(app.err().find("[messaging]", first + 1), std::string::npos) << app.err();
}

// What the phone would tell the developer on its console, without anything being set.
TEST_F(LiftwrightAppTest, SkippedWidgetWritesRefusedActivitiesAndFailedDownloadsAreLogged) {
  write("main.jsbundle", R"(
    const m = NativeModules.WorkoutWidgetModule;
    m.showWorkoutRestDayWidget();
    m.saveNutritionWidgetDataOfCalories(1, 2, 3, 4, 5, 6, 7, 8);
    m.startActivity('Squat', '5', '1', '8', '60', '90', false);
    // Nothing listens on port 1 of the loopback: refused at once.
    m.showWorkoutWidget('Squat', 1, ['http://user:secret@127.0.0.1:1/squat.jpg?token=secret#top'], [], 3);
  )" + apptest::hidingScript);
  {
    device::Device phone(deviceDirectory());
    phone.widgets().setInstalled({"Workout"});
    phone.settings().setLiveActivitiesEnabled(false);
  }
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", deviceDirectory().string(), "--until-idle"});
  const int status = run(app);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  const std::string& err = app.err();
  EXPECT_NE(err.find("no Nutrition widget is on the home screen: its data is not written\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("no Workout widget"), std::string::npos) << err;
  EXPECT_NE(err.find("Live Activities are turned off on the device"), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[imageloader\] http://127\.0\.0\.1:1/squat\.jpg: not loaded: )"
                                                R"([^\n]+ after [0-9]+\.[0-9] s\n)")))
      << err;
  EXPECT_EQ(err.find("secret"), std::string::npos) << "credentials or query shown: " << err;
  EXPECT_EQ(app.out(), "") << "standard output belongs to the system's own lines";

  // Turned on, but refused by the system: said why.
  device::Device(deviceDirectory())
      .settings()
      .setInjectedFailure(device::InjectedFailure::activityRequest, "targetMaximumExceeded");
  device::Device(deviceDirectory()).settings().setLiveActivitiesEnabled(true);
  testsupport::Subprocess again(bundle() / "Liftwright", {"--device", deviceDirectory().string(), "--until-idle"});
  ASSERT_EQ(WEXITSTATUS(run(again)), 0) << again.err();
  EXPECT_NE(again.err().find("the Live Activity request was refused: too many Live Activities are running"),
            std::string::npos)
      << again.err();
}

}  // namespace
