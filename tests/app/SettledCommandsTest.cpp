// A command that drives the app returns once what it set off has settled, says who in the script
// heard it, and fails with the script's reason when the app fails while handling it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/app/AppFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"

namespace {

using ::testing::HasSubstr;

// Runs the app as a separate process and drives it with the device tool, both pointed at the same
// phone directory. A test writes its script, starts the app, waits for a line on standard error
// that shows the listeners are registered, and only then sends commands. Results are read from the
// tool's exit status and output, and from the device's status and event log. The tests of `wait`
// start the app themselves, because there the order of the processes matters.
class SettledCommandsTest : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::copy_file(testsupport::build::app, bundle() / "Liftwright");
    write("Info.json", R"({"CFBundleURLTypes": [{"CFBundleURLSchemes": ["trainova"]}]})");
  }

  std::string phone() const { return (directory_->path() / "phone").string(); }

  // The device tool on this test's device.
  int tool(std::vector<std::string> arguments, std::string* out = nullptr, std::string* err = nullptr) {
    return runTool(phone(), std::move(arguments), out, err);
  }

  // The app, running until it is stopped, once `ready` is on its standard error.
  std::unique_ptr<testsupport::Subprocess> startApp(const std::string& script, const std::string& ready) {
    // The test's script comes first so that line numbers in reported errors count from its own
    // text.
    write("main.jsbundle", script + apptest::hidingScript);
    auto app = std::make_unique<testsupport::Subprocess>(bundle() / "Liftwright",
                                                         std::vector<std::string>{"--device", phone()});
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one. A failure is recorded and the app is still handed back.
    EXPECT_TRUE(app->waitForError(ready)) << app->err();
    return app;
  }
};

TEST_F(SettledCommandsTest, EveryTapIsSeenByTheStatusRightAfterIt) {
  // The reaction goes through a promise, the module's queue and the activity's own task, the way
  // an app's state store would; none of it is on the tap's own path.
  auto app = startApp(R"(
    let reps = 0;
    const show = () => NativeModules.WorkoutWidgetModule.startActivity('Push Day', '4', '1', String(reps), '60', '90', false);
    new NativeEventEmitter(NativeModules.WorkoutEventEmitter).addListener('increaseReps', async function countRep() {
      await Promise.resolve();
      reps += 1;
      show();
    });
    show();
    console.log('listening');
  )",
                      "listening");
  std::string out, err;
  // No sleep or retry stands between tap and status, so a tap that returned before its reaction
  // had settled would show the previous count. The script starts at 0 and adds one per tap, so tap
  // 7 must read "7".
  for (int tap = 1; tap <= 200; ++tap) {
    ASSERT_EQ(tool({"tap", "increaseReps", "--json"}, &out, &err), 0) << err;
    if (tap == 1) {
      EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(R"({"settled":true,"listeners":["countRep"]})"));
    }
    ASSERT_EQ(tool({"status", "--json"}, &out, &err), 0) << err;
    const auto status = nlohmann::json::parse(out);
    // The script calls startActivity again for each tap, and that has to change the one activity,
    // not add another.
    ASSERT_EQ(status["activities"].size(), 1u) << out;
    ASSERT_EQ(status["activities"][0]["contentState"]["currentReps"], std::to_string(tap)) << "tap " << tap;
  }
  // Started without --until-idle, the app has to be told to stop before it can be waited for.
  kill(app->pid(), SIGTERM);
  app->wait();
}

TEST_F(SettledCommandsTest, TheAnswerSaysWhoHeardItOrThatNobodyDid) {
  auto app = startApp(R"(
    const emitter = new NativeEventEmitter(NativeModules.WorkoutEventEmitter);
    emitter.addListener('logSet', function logTheSet() {});
    emitter.addListener('logSet', () => {});
    emitter.addListener('decreaseReps', () => {});
    new NativeEventEmitter(NativeModules.Linking).addListener('url', function route() {});
    console.log('listening');
  )",
                      "listening");
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  // Listeners are named in the order they were added, and an arrow function passed directly has no
  // name, hence "(anonymous)". LogSetIntent reaches the same two listeners as logSet. A tap nobody
  // listens to still exits with 0.
  for (const auto& [arguments, said] : std::vector<Case>{
           {{"tap", "logSet"}, "logSet: heard by logTheSet, (anonymous)\n"},
           {{"tap", "LogSetIntent"}, "LogSetIntent: heard by logTheSet, (anonymous)\n"},
           {{"tap", "increaseWeight"}, "increaseWeight: no listener heard it\n"},
           {{"tap", "logSet", "--no-wait"}, "logSet: taken by the app (its reaction not waited for)\n"},
           {{"open", "trainova://action/x"}, "trainova://action/x: heard by route\n"},
       }) {
    std::string out, err;
    EXPECT_EQ(tool(arguments, &out, &err), 0) << err;
    EXPECT_EQ(out, said) << arguments[1] << ": " << err;
  }
  kill(app->pid(), SIGTERM);
  app->wait();
}

TEST_F(SettledCommandsTest, AnAppThatFailsWhileHandlingATapFailsTheTapWithItsReason) {
  auto app = startApp(R"(
    new NativeEventEmitter(NativeModules.WorkoutEventEmitter).addListener('logSet', () => {
      Promise.resolve().then(() => { throw new Error('no set to log'); });
    });
    console.log('listening');
  )",
                      "listening");
  std::string out, err;
  EXPECT_EQ(tool({"tap", "logSet"}, &out, &err), 1) << out;
  EXPECT_THAT(
      err,
      HasSubstr("the app failed while handling it: its script failed (promise): main.jsbundle:3: Error: no set to log"))
      << err;
  // No signal is sent here: the script's failure alone ends the app, with status 1.
  const int status = app->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << app->err();
  // The next command knows that no app runs, and the log says why.
  EXPECT_EQ(tool({"tap", "logSet"}, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("no app is running"));
  // `events` works with no app running, since the log belongs to the device.
  ASSERT_EQ(tool({"events", "--json"}, &out, &err), 0) << err;
  EXPECT_THAT(out, HasSubstr(R"("kind":"script.failed")"));
  EXPECT_THAT(out, HasSubstr(R"("reason":"the script failed")"));
}

}  // namespace

namespace {

TEST_F(SettledCommandsTest, WaitFindsADeviceStillBeingMadeAndTheEventItWaitsFor) {
  write("main.jsbundle", R"(
    NativeModules.WorkoutWidgetModule.startActivity('Leg Day', '4', '1', '8', '60', '90', false);
    setTimeout(() => {}, 60000);
  )" + apptest::hidingScript);
  // Started before the app makes the device, as a CI job does.
  testsupport::Subprocess forApp(testsupport::build::deviceTool, {"--device", phone(), "wait", "--timeout", "60"});
  // A dotted key reaches into the event's nested content state, and the event found must meet both
  // conditions.
  testsupport::Subprocess forEvent(
      testsupport::build::deviceTool,
      {"--device", phone(), "wait", "--for", "activity.requested", "--where", "contentState.workoutName=Leg Day",
       "--where", "contentState.isResting=false", "--timeout", "60"});
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", phone()});
  EXPECT_EQ(forApp.wait(), 0) << forApp.err();
  EXPECT_EQ(forEvent.wait(), 0) << forEvent.err();
  // The whole output is parsed as one JSON value, so the tool may print nothing besides the
  // matching event.
  const auto event = nlohmann::json::parse(forEvent.out());
  EXPECT_EQ(event["kind"], "activity.requested");
  EXPECT_EQ(event["contentState"]["currentReps"], "8");
  kill(app.pid(), SIGTERM);
  app.wait();
}

TEST_F(SettledCommandsTest, WaitSaysWhyTheAppItWaitedOnFailed) {
  // The throw waits in a timer, so the rest of the bundle runs before it. The text starts on the
  // first line, hence main.jsbundle:1 in the reason.
  write("main.jsbundle", "setTimeout(() => { throw new Error('the plan is empty'); }, 0);\n" + apptest::hidingScript);
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", phone(), "--until-idle"});
  app.wait();
  std::string out, err;
  // The app is already gone, so the answer has to come from the log; --since 0 lets the search
  // take in events recorded before the command started.
  EXPECT_EQ(tool({"wait", "--for", "activity.requested", "--since", "0", "--timeout", "60"}, &out, &err), 1);
  EXPECT_THAT(err, HasSubstr("no activity.requested event came before the app exited with status 1 (the script "
                             "failed): main.jsbundle:1: Error: the plan is empty"));
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  // Malformed arguments exit with 2, apart from the 1 of a wait that failed. A bare prefix such as
  // 'activity' is no event kind, "status" lacks its '=', and an event id cannot be negative.
  for (const auto& [arguments, said] : std::vector<Case>{
           {{"wait", "--for", "activity"}, "not an event kind: 'activity'"},
           {{"wait", "--for", "app.exited", "--where", "status"}, "--where takes KEY=VALUE"},
           {{"wait", "--for", "app.exited", "--since", "-3"}, "--since must be an event id"},
       }) {
    EXPECT_EQ(tool(arguments, &out, &err), 2) << arguments[2];
    EXPECT_THAT(err, HasSubstr(said));
  }
}

}  // namespace
