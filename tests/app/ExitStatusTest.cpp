// The app's exit status as a CI job reads it: 0 for a script that ran cleanly, 1 with the error
// and its stack for one that failed, 3 for one that never hid the splash screen; and a script of
// the user's own run with --bundle.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "simulator/device/Device.h"
#include "tests/app/AppFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ProcessExit.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

// Hides the splash screen once the root component has run.
const std::string root =
    "AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());\n";

// Runs the built app as a separate process, from a bundle directory that also holds its script and
// settings, and judges it by its exit status, its output and the events in the device's log.
class ExitStatusTest : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::copy_file(testsupport::build::app, bundle() / "Liftwright");
  }

  testsupport::Subprocess start(std::vector<std::string> flags,
                                const std::map<std::string, std::string>& environment = {}) {
    // Goes in front of the test's own flags. The path is the same for each start, so the runs
    // within one test share a device and its event log.
    flags.insert(flags.begin(), {"--device", (directory_->path() / "phone").string()});
    return testsupport::Subprocess(bundle() / "Liftwright", flags, environment);
  }

  // Waits for the process to end. A run ended by a signal gives 128 plus the signal's number,
  // which keeps it apart from the statuses 0 to 3 that the tests expect.
  static int statusOf(testsupport::Subprocess& app) {
    const int status = app.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Each of `lines` is in `text`, in this order.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
  // Each search starts where the previous match ended, so other text may stand between the lines.
  // An empty list succeeds.
  std::size_t from = 0;
  for (const auto& line : lines) {
    const auto at = text.find(line, from);
    if (at == std::string::npos)
      return ::testing::AssertionFailure() << "no \"" << line << "\" (in order) in:\n" << text;
    // Skips the whole match, so two lines cannot share characters: looking for "ab" and then "b"
    // in "ab" continues at position 2 and fails.
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ExitStatusTest, EachWayAScriptFailsGivesStatusOneWithItsErrorAndStack) {
  struct Case {
    std::string name;
    std::optional<std::string> script;  // none: the bundle has no main.jsbundle
    std::vector<std::string> said;      // on standard error, in order
    std::string kind;                   // of the script.failed event the device's log keeps
  };
  const std::vector<Case> cases{
      {"syntax error",
       "const a = 1;\nconst = 3;\n" + root,
       {"The script failed to load: main.jsbundle:2: SyntaxError: ", "\n    at main.jsbundle:2:"},
       "load"},
      {"throw at load",
       root + "throw new Error('at load');",
       {"The script failed to load: main.jsbundle:2: Error: at load\n    at main.jsbundle:2:"},
       "load"},
      {"throw in the root component",
       "AppRegistry.registerComponent('Liftwright', () => function Root() {\n  throw new RangeError('in root');\n});",
       {"main.jsbundle:2: RangeError: in root\n    at Root (main.jsbundle:2:"},
       "load"},
      {"throw in g called from f",
       root + "function g() {\n  throw new Error('deep');\n}\nfunction f() {\n  g();\n}\nsetTimeout(f, 0);",
       {"Uncaught error in a timer: main.jsbundle:3: Error: deep\n",
        "    at g (main.jsbundle:3:", "\n    at f (main.jsbundle:6:"},
       "timer"},
      {"unhandled rejection",
       root + "async function load() {\n  throw new Error('nobody caught');\n}\nload();",
       {"Uncaught error in a promise: main.jsbundle:3: Error: nobody caught\n    at load (main.jsbundle:3:"},
       "promise"},
      {"unregistered root component",
       "AppRegistry.registerComponent('Other', () => () => NativeModules.SplashScreen.hide());",
       {"The script failed to load: \"Liftwright\" has not been registered (registered: \"Other\")\n"},
       "load"},
      {"root component registered under a near name",
       "AppRegistry.registerComponent('Liftwrigth', () => () => NativeModules.SplashScreen.hide());",
       {"\"Liftwright\" has not been registered (did you mean Liftwrigth?) (registered: \"Liftwrigth\")\n"},
       "load"},
      {"a native method's near name",
       root + "NativeModules.WorkoutWidgetModule.startActivty('Squat');",
       {"WorkoutWidgetModule.startActivty is not a function", "(did you mean startActivity?)\n"},
       "load"},
      {"a module's near name",
       root + "NativeModules.WorkoutWidgetModul.startActivity('Squat');",
       {"(evaluating 'NativeModules.WorkoutWidgetModul.startActivity')", "(did you mean WorkoutWidgetModule?)\n"},
       "load"},
      {"an ES module",
       "import { AppRegistry as A } from 'react-native';\n" + root,
       {"main.jsbundle:1: SyntaxError: ", "(the bundle is run as a classic script"},
       "load"},
      {"wrong argument type to a native method",
       root + "function begin() {\n  NativeModules.WorkoutWidgetModule.startActivity('Squat', 5, '1', '8', '60', '90', "
              "false);\n}\nsetTimeout(begin, 0);",
       {"TypeError: WorkoutWidgetModule.startActivity: argument 2 must be a string, got number\n",
        "    at begin (main.jsbundle:3:"},
       "native-argument"},
      {"error in a timer",
       root + "setTimeout(function tick() {\n  null.field;\n}, 1);",
       {"Uncaught error in a timer: main.jsbundle:3: TypeError: ", "\n    at tick (main.jsbundle:3:"},
       "timer"},
      {"error in a listener",
       root + "const emitter = new NativeEventEmitter(NativeModules.WorkoutWidgetModule);\n"
              "emitter.addListener('increaseReps', function heard() {\n  throw new Error('in listener');\n});\n"
              "setTimeout(() => emitter.emit('increaseReps'), 0);",
       {"Uncaught error in a listener for \"increaseReps\": main.jsbundle:4: Error: in listener\n",
        "    at heard (main.jsbundle:4:"},
       "listener"},
      {"missing bundle", std::nullopt, {"The script failed to load: No script URL provided\n"}, "load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's script, so the case without one really runs with no
    // main.jsbundle.
    std::filesystem::remove(bundle() / "main.jsbundle");
    if (c.script) write("main.jsbundle", *c.script);
    auto app = start({"--until-idle"});
    EXPECT_EQ(statusOf(app), 1) << app.err();
    EXPECT_TRUE(inOrder(app.err(), c.said));
    EXPECT_NE(app.err().find("the script failed (exit status 1"), std::string::npos) << app.err();
    EXPECT_EQ(app.err().find("scripthost-prelude"), std::string::npos) << "the host's own frames: " << app.err();
    // Reports belong on standard error; standard output must stay empty.
    EXPECT_EQ(app.out(), "");

    // The device's log keeps the reason, for whoever drives the device and did not see the output.
    const auto device = device::Device::open(directory_->path() / "phone");
    // The log still holds the events of earlier cases. The id of the newest start is passed to the
    // lookups below, so that an older failure is not taken for this run's.
    const auto started = device->events().newest("app.started");
    ASSERT_TRUE(started);
    const auto failed = device->events().newest("script.failed", started->id);
    ASSERT_TRUE(failed) << "no script.failed event";
    const auto payload = nlohmann::json::parse(failed->payload);
    EXPECT_EQ(payload["kind"], c.kind) << payload;
    // The logged message has to appear word for word in what standard error showed.
    EXPECT_TRUE(inOrder(app.err(), {payload["message"].get<std::string>()})) << payload;
    // A stack is demanded only of cases whose expected text includes a frame. A missing bundle,
    // for one, lists none.
    const bool framed = std::any_of(c.said.begin(), c.said.end(),
                                    [](const std::string& line) { return line.find("    at ") != std::string::npos; });
    if (framed) {
      EXPECT_FALSE(payload["stack"].empty()) << payload;
    }
    const auto exited = device->events().newest("app.exited", started->id);
    ASSERT_TRUE(exited);
    // Compared as a whole object, so an extra or missing field fails too; the pid ties the event
    // to this very process.
    EXPECT_EQ(nlohmann::json::parse(exited->payload),
              (nlohmann::json{{"pid", app.pid()}, {"status", 1}, {"reason", "the script failed"}}));
  }
}

// A script that never yields (an endless loop in the bundle or a timer) fails the run once a
// turn has run --script-timeout, with where it was; 0 turns the limit off.
TEST_F(ExitStatusTest, AScriptThatNeverYieldsFailsAtTheScriptTimeout) {
  const struct {
    std::string name, script, frame;
  } cases[] = {
      {"at load", root + "function spin() {\n  for (;;) {}\n}\nspin();", "spin"},
      {"in a timer", root + "setTimeout(function spin() {\n  for (;;) {}\n}, 0);", "spin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("main.jsbundle", c.script);
    // The limit given as 500ms is reported in seconds, as 0.5 s.
    auto app = start({"--until-idle", "--script-timeout", "500ms"});
    // A bounded wait has to come before statusOf, which would block for good if the limit failed
    // to stop the loop.
    ASSERT_TRUE(testsupport::exitsWithin(app.pid(), 60s));
    EXPECT_EQ(statusOf(app), 1) << app.err();
    EXPECT_TRUE(inOrder(app.err(), {"the script ran for 0.5 s without yielding", c.frame}));
    const auto device = device::Device::open(directory_->path() / "phone");
    const auto failed = device->events().newest("script.failed", device->events().newest("app.started")->id);
    ASSERT_TRUE(failed);
    const auto payload = nlohmann::json::parse(failed->payload);
    EXPECT_EQ(payload["kind"], "timeout") << payload;
    EXPECT_FALSE(payload["stack"].empty()) << payload;
  }
  // Off: the loop runs until the run's end, which is then no clean one, unless told to go on.
  write("main.jsbundle", root + "setTimeout(() => { for (;;) {} }, 0);");
  // Both runs are ended by --run-for. --keep-going changes only the status, from 1 to 0; the
  // message and the logged reason stay the same.
  for (const bool keepGoing : {false, true}) {
    std::vector<std::string> flags{"--run-for", "1", "--script-timeout", "0"};
    if (keepGoing) flags.emplace_back("--keep-going");
    auto app = start(flags);
    ASSERT_TRUE(testsupport::exitsWithin(app.pid(), 60s));
    EXPECT_EQ(app.err().find("without yielding"), std::string::npos) << app.err();
    EXPECT_EQ(statusOf(app), keepGoing ? 0 : 1) << app.err();
    EXPECT_NE(app.err().find("--run-for ended while the script was still running"), std::string::npos) << app.err();
    const auto device = device::Device::open(directory_->path() / "phone");
    const auto exited = nlohmann::json::parse(device->events().newest("app.exited")->payload);
    EXPECT_EQ(exited["reason"], "--run-for ended while the script was still running");
  }
}

TEST_F(ExitStatusTest, AFailureEndsTheAppAtOnceUnlessItIsToldToKeepGoing) {
  // The second timer tells whether the app went on after the first one threw: its output can
  // appear only if the script was still running 1.5 s later.
  write("main.jsbundle", root + R"(
    setTimeout(() => { throw new Error('early'); }, 0);
    setTimeout(() => console.log('later'), 1500);
  )");
  {
    // The long --run-for would keep the app alive past the 60 s allowed here, so it ends in time
    // only if the failure ends it.
    auto app = start({"--run-for", "600"});
    ASSERT_TRUE(testsupport::exitsWithin(app.pid(), 60s)) << "runs on after its script failed";
    EXPECT_EQ(statusOf(app), 1) << app.err();
    EXPECT_EQ(app.err().find("later"), std::string::npos) << app.err();
  }
  // The same script now runs to its end: the error is still reported, but the later timer prints
  // and the status is 0.
  auto app = start({"--until-idle", "--keep-going"});
  EXPECT_EQ(statusOf(app), 0) << app.err();
  EXPECT_TRUE(inOrder(app.err(), {"Uncaught error in a timer: main.jsbundle:3: Error: early\n", "[script] later\n"}));
}

TEST_F(ExitStatusTest, ErrorsTheScriptCatchesDoNotCount) {
  // Three ways of handling an error: a native argument error caught on the spot, a rejection with
  // a catch handler, and a try inside a timer. The first two print, to show that they were
  // reached.
  write("main.jsbundle", root + R"(
    try {
      NativeModules.WorkoutWidgetModule.startActivity(1, 2, 3, 4, 5, 6, 7);
    } catch (error) {
      console.log('caught ' + error.name);
    }
    Promise.reject(new Error('handled')).catch(() => console.log('handled'));
    setTimeout(() => { try { null.x; } catch (e) {} }, 1);
  )");
  auto app = start({"--until-idle"});
  EXPECT_EQ(statusOf(app), 0) << app.err();
  EXPECT_TRUE(inOrder(app.err(), {"[script] caught TypeError\n", "[script] handled\n"}));
  // The host's own reports carry this tag, so its absence shows that none of the three was
  // reported.
  EXPECT_EQ(app.err().find("[scripthost]"), std::string::npos) << app.err();
}

TEST_F(ExitStatusTest, AScriptThatNeverHidesTheSplashScreenFailsWithStatusThree) {
  // The root component runs without error but prints instead of hiding the splash, so the splash
  // is the one thing left to fail the run.
  write("main.jsbundle", "AppRegistry.registerComponent('Liftwright', () => () => console.log('shown'));");
  // The status must be the same whether the run ends by going idle or by reaching its time limit.
  for (const auto& flags : std::vector<std::vector<std::string>>{{"--until-idle"}, {"--run-for", "0.3"}}) {
    SCOPED_TRACE(flags.front());
    auto app = start(flags);
    EXPECT_EQ(statusOf(app), 3) << app.err();
    EXPECT_NE(app.err().find("had not hidden the splash screen"), std::string::npos) << app.err();
  }
  // The status becomes 0, but the message about the splash screen is still printed.
  auto keepGoing = start({"--until-idle", "--keep-going"});
  EXPECT_EQ(statusOf(keepGoing), 0) << keepGoing.err();
  EXPECT_NE(keepGoing.err().find("had not hidden the splash screen"), std::string::npos) << keepGoing.err();

  // Ended by the user before it could: no fault of the script's.
  auto stopped = start({});
  // Waits for the root component's output, so the signal arrives while the app is up and the
  // splash is still showing.
  ASSERT_TRUE(stopped.waitForError("[script] shown")) << stopped.err();
  // The app has to handle SIGTERM and exit by itself; if the signal killed it, statusOf would give
  // 128 + 15 = 143.
  kill(stopped.pid(), SIGTERM);
  EXPECT_EQ(statusOf(stopped), 0) << stopped.err();
  EXPECT_EQ(stopped.err().find("splash screen"), std::string::npos) << stopped.err();
}

TEST_F(ExitStatusTest, BundleRunsAnotherScriptWithTheAppsOwnResources) {
  // Prints a line of its own, so the output tells which of the two scripts ran.
  write("main.jsbundle", root + "console.log('the bundle\\'s own script');");
  // The space must survive in a flag and in an environment variable, and must come out as %20 in
  // the script's URL.
  const auto scripts = directory_->path() / "my scripts";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "mine.js") << root << R"(
    console.log('mine at ' + NativeModules.SourceCode.scriptURL);
    function g() { throw new Error('mine broke'); }
    setTimeout(function f() { g(); }, 0);
  )";

  // The flag and the environment variable are two ways to name the script and must lead to the
  // same outcome.
  for (bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "LIFTWRIGHT_BUNDLE" : "--bundle");
    const auto script = (scripts / "mine.js").string();
    auto app = fromEnvironment ? start({"--until-idle"}, {{"LIFTWRIGHT_BUNDLE", script}})
                               : start({"--until-idle", "--bundle", script});
    EXPECT_EQ(statusOf(app), 1) << app.err();
    EXPECT_TRUE(inOrder(app.err(), {"[script] mine at file://", "/my%20scripts/mine.js\n",
                                    "Error: mine broke\n    at g (mine.js:4:", "\n    at f (mine.js:5:"}));
    EXPECT_EQ(app.err().find("the bundle's own script"), std::string::npos) << app.err();
    // The bundle's other resources are still the app's: its messaging settings are well-formed.
    EXPECT_EQ(app.err().find("[messaging]"), std::string::npos) << app.err();
  }

  // The flag wins over the environment.
  auto both = start({"--until-idle", "--bundle", (bundle() / "main.jsbundle").string()},
                    {{"LIFTWRIGHT_BUNDLE", (scripts / "mine.js").string()}});
  // The environment names the script that fails, so status 0 shows that the flag's script ran.
  EXPECT_EQ(statusOf(both), 0) << both.err();
  EXPECT_NE(both.err().find("the bundle's own script"), std::string::npos) << both.err();
}

// A bundle built with a source map: the report, its frames and the device's log name the
// original files, the turn limit's line-only frames too.
TEST_F(ExitStatusTest, AFailureOfABundleWithASourceMapNamesTheOriginalPlaces) {
  const auto sources = directory_->path() / "app-src";
  std::filesystem::create_directories(sources);
  const auto entry = (sources / "index.ts").string();
  std::ofstream(entry) << R"TS(declare const AppRegistry: any, NativeModules: any;
function spin(): void {
  for (;;) {}
}
function fail(reason: string): void {
  throw new Error(reason);
}
AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());
setTimeout(() => (NativeModules.SourceCode.scriptURL.includes('spin') ? spin() : fail('mapped')), 0);
)TS";
  const struct {
    std::string bundleName;
    std::vector<std::string> flags, said;
    // The frame is compared exactly with the first entry of the logged stack, while the texts in
    // said need only occur in the output.
    std::string kind, frame;
  } cases[] = {
      {"main.jsbundle",
       {"--until-idle"},
       {"Uncaught error in a timer: " + entry + ":6: Error: mapped\n", "    at fail (" + entry + ":6:13)\n",
        "    at " + entry + ":9:"},
       "timer",
       "fail (" + entry + ":6:13)"},
      {"spin.jsbundle",
       {"--until-idle", "--script-timeout", "300ms"},
       {"the script ran for 0.3 s without yielding", "    at spin (" + entry + ":2)\n"},
       "timeout",
       "spin (" + entry + ":2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto output = bundle() / c.bundleName;
    // Built anew for each case, because the output's name decides what the script does: the name
    // spin.jsbundle makes it loop.
    testsupport::Subprocess esbuild(
        testsupport::build::esbuild,
        {entry, "--bundle", "--format=iife", "--sourcemap", "--log-level=warning", "--outfile=" + output.string()});
    // Waiting here also ensures that the bundle and its map are fully written before the app
    // starts.
    ASSERT_EQ(esbuild.wait(), 0) << esbuild.err();
    // Copied because the case is const and the bundle's path is known only now.
    auto flags = c.flags;
    flags.insert(flags.end(), {"--bundle", output.string()});
    auto app = start(flags);
    ASSERT_TRUE(testsupport::exitsWithin(app.pid(), 60s));
    EXPECT_EQ(statusOf(app), 1) << app.err();
    EXPECT_TRUE(inOrder(app.err(), c.said));
    const auto device = device::Device::open(directory_->path() / "phone");
    const auto failed = device->events().newest("script.failed", device->events().newest("app.started")->id);
    ASSERT_TRUE(failed);
    const auto payload = nlohmann::json::parse(failed->payload);
    EXPECT_EQ(payload["kind"], c.kind) << payload;
    ASSERT_FALSE(payload["stack"].empty()) << payload;
    EXPECT_EQ(payload["stack"][0], c.frame) << payload;
  }
}

TEST_F(ExitStatusTest, ABadBundleIsRefusedBeforeTheDeviceIsTouched) {
  // The bundle's own script is a good one, so a refusal can come only from the flag.
  write("main.jsbundle", root);
  const auto phone = directory_->path() / "phone";
  // One path names no file and the other names a directory. Both must give status 2 and a message
  // that repeats the path as it was given.
  for (const auto& bundleFlag : {(directory_->path() / "absent.js").string(), directory_->path().string()}) {
    auto app = start({"--until-idle", "--bundle", bundleFlag});
    EXPECT_EQ(statusOf(app), 2) << app.err();
    EXPECT_NE(app.err().find("--bundle " + bundleFlag + ": "), std::string::npos) << app.err();
  }
  // Both runs were given this path as their device, so its absence shows that the bundle flag is
  // checked before a device is created.
  EXPECT_FALSE(std::filesystem::exists(phone)) << "the device was made";
}

}  // namespace
