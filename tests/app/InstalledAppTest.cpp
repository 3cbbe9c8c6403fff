// The device keeps the app that runs on it, with its script and flags, and launches that app
// again, never another: to open a URL, from `launch`, from a tap with --launch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/app/AppFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"

namespace {

using ::testing::HasSubstr;

// The user's own script: its activity names it, and it answers taps and URLs until stopped.
const std::string ownScript = R"(
  NativeModules.WorkoutWidgetModule.startActivity('My Own Day', '3', '1', '5', '40', '60', false);
  const emitter = new NativeEventEmitter(NativeModules.WorkoutEventEmitter);
  emitter.addListener('logSet', function logMine() {});
  new NativeEventEmitter(NativeModules.Linking).addListener('url', function openMine() {});
  NativeModules.Linking.getInitialURL().then((url) => console.log('my script, launched with ' + url));
  AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());
)";

class InstalledAppTest : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::copy_file(testsupport::build::app, bundle() / "Liftwright");
    write("Info.json", R"({"CFBundleURLTypes": [{"CFBundleURLSchemes": ["trainova"]}]})");
    // The bundle's own script would start another workout.
    write("main.jsbundle",
          "NativeModules.WorkoutWidgetModule.startActivity('Built-in Day', '4', '1', '10', '60', "
          "'90', false);\n" +
              apptest::hidingScript);
    std::filesystem::create_directories(script().parent_path());
    std::ofstream(script()) << ownScript;
  }

  std::string phone() const { return (directory_->path() / "phone").string(); }
  std::filesystem::path script() const { return directory_->path() / "mine" / "my.js"; }
  std::filesystem::path app() const { return bundle() / "Liftwright"; }

  int tool(std::vector<std::string> arguments, std::string* out = nullptr, std::string* err = nullptr) {
    return runTool(phone(), std::move(arguments), out, err);
  }

  nlohmann::json status() {
    std::string out, err;
    EXPECT_EQ(tool({"status", "--json"}, &out, &err), 0) << err;
    return nlohmann::json::parse(out);
  }

  std::string workoutShown() {
    const auto activities = status()["activities"];
    return activities.empty() ? "none" : activities.back()["contentState"]["workoutName"].get<std::string>();
  }
};

TEST_F(InstalledAppTest, TheAppThatRanWithItsScriptIsTheOneAnOpenLaunches) {
  testsupport::Subprocess ran(
      app(), {"--device", phone(), "--bundle", script().string(), "--script-timeout", "5s", "--until-idle"});
  ASSERT_EQ(ran.wait(), 0) << ran.err();
  EXPECT_EQ(status()["app"]["installed"], nlohmann::json({{"executable", app().string()},
                                                          {"bundle", script().string()},
                                                          {"flags", {"--script-timeout", "5000ms"}}}));

  // No app runs: the device launches the one it has, with the user's script, not the bundle's.
  std::string out, err;
  ASSERT_EQ(tool({"open", "trainova://action/openWithLiveActivity"}, &out, &err), 0) << err;
  EXPECT_THAT(out + err, HasSubstr("my script, launched with trainova://action/openWithLiveActivity"));
  EXPECT_EQ(workoutShown(), "My Own Day");
}

TEST_F(InstalledAppTest, InstallLaunchTapAndTerminateLikeASimulator) {
  std::string out, err;
  ASSERT_EQ(tool({"create", phone()}, &out, &err), 0) << err;
  EXPECT_EQ(tool({"launch"}, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("none has run there to launch"));

  ASSERT_EQ(tool({"install", app().string(), "--bundle", script().string()}, &out, &err), 0) << err;
  EXPECT_EQ(out, "installed " + app().string() + " with the script " + script().string() + "\n");
  ASSERT_EQ(tool({"launch", "--wait"}, &out, &err), 0) << err;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(out, match, std::regex("Liftwright: (\\d+)\n"))) << out;
  const std::string pid = match[1];
  EXPECT_EQ(status()["app"]["pid"], std::stoi(pid));
  EXPECT_EQ(tool({"launch"}, &out, &err), 1) << "one app at a time";
  EXPECT_THAT(err, HasSubstr("an app is running on the device (pid " + pid + ")"));
  ASSERT_EQ(tool({"tap", "logSet"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "logSet: heard by logMine\n");
  EXPECT_EQ(workoutShown(), "My Own Day");

  ASSERT_EQ(tool({"terminate"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Liftwright: " + pid + " ended with status 0 (stopped by a signal)\n");
  EXPECT_EQ(status()["app"]["running"], false) << "it has ended when terminate returns";
  EXPECT_EQ(tool({"terminate"}, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("no app is running"));

  // A tap that may launch the app does, waits for its script, and taps it.
  ASSERT_EQ(tool({"tap", "logSet", "--launch"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "logSet: heard by logMine\n");
  ASSERT_EQ(tool({"terminate"}, &out, &err), 0) << err;
}

TEST_F(InstalledAppTest, InstallRefusesWhatTheDeviceWouldNotLaunch) {
  std::string out, err;
  ASSERT_EQ(tool({"create", phone()}, &out, &err), 0) << err;
  const auto notAnApp = directory_->path() / "tool";
  std::ofstream(notAnApp) << "#!/bin/sh\n";
  std::filesystem::permissions(notAnApp, std::filesystem::perms::owner_all);
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  for (const auto& [arguments, said] : std::vector<Case>{
           {{"install", app().string(), "--bundle", "absent.js"}, "absent.js: there is no such file"},
           {{"install", notAnApp.string()}, "it is not a Liftwright app"},
           {{"install", app().string(), "--script-timeout", "soon"}, "'--script-timeout' is not a flag"},
       }) {
    EXPECT_EQ(tool(arguments, &out, &err), 2) << arguments[1];
    EXPECT_THAT(err, HasSubstr(said));
  }
  EXPECT_TRUE(status()["app"]["installed"].is_null()) << "nothing was installed";
}

}  // namespace
