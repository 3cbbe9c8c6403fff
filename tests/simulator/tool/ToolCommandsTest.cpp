// The device tool's lifecycle, wait, events and clock commands, against real app processes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/foundation/ISO8601DateFormatter.h"
#include "simulator/device/Device.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/ProcessExit.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out, err;
};

// Runs the tool as a child process and waits for its end before taking the output. A run killed by
// a signal gives -1, which no expected exit code matches. Through `environment` a test points the
// XDG folders into its own directory.
Result tool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {}) {
  testsupport::Subprocess run(testsupport::build::deviceTool, arguments, environment);
  const int status = run.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.out(), run.err()};
}

// The events command prints one JSON object per line, and the kinds are returned in that order.
// The exit status is not looked at: a run that prints nothing gives an empty list.
std::vector<std::string> kindsOn(const fs::path& device) {
  std::vector<std::string> kinds;
  std::istringstream lines(tool({"--device", device, "events", "--json"}).out);
  for (std::string line; std::getline(lines, line);) kinds.push_back(json::parse(line)["kind"]);
  return kinds;
}

// An app bundle with the build's resources and a script of the test's own (or the demo's).
fs::path makeBundle(const fs::path& where, const std::optional<std::string>& script) {
  const fs::path built = fs::path(testsupport::build::app).parent_path();
  // Without a script the built app itself is used and `where` is ignored. Either way the result is
  // the path of the executable, not of its folder.
  if (!script) return built / "Liftwright";
  fs::create_directories(where);
  for (const auto& entry : fs::directory_iterator(built)) {
    // The script must not be linked like the rest: writing the test's own through a hard link
    // would overwrite the build's copy.
    if (entry.path().filename() == "main.jsbundle") continue;
    std::error_code linked;
    // Links avoid copying the resources for each test. They cannot cross file systems, so the
    // error is caught in `linked` and a plain copy follows.
    fs::copy(entry.path(), where / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::create_hard_links, linked);
    if (linked) fs::copy(entry.path(), where / entry.path().filename(), fs::copy_options::recursive);
  }
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before an app starts.
  std::ofstream(where / "main.jsbundle") << *script;
  return where / "Liftwright";
}

// Added to the tests' own scripts. The splash is hidden from a promise callback, which runs after
// the component function has returned.
const std::string hideSplash = R"(
  AppRegistry.registerComponent('Liftwright', () => (props) => {
    Promise.resolve().then(() => NativeModules.SplashScreen.hide());
  });
)";

class DeviceCommands : public ::testing::Test {
 protected:
  // Only a path: nothing exists there until a test runs `create`.
  fs::path device() const { return directory_.path() / "phone"; }
  testsupport::TemporaryDirectory directory_;
};

TEST_F(DeviceCommands, CreateEraseListDeleteAndTheirRefusals) {
  const auto state = directory_.path() / "state";
  // Commands without `--device` fall back to a device under XDG_STATE_HOME. Setting it keeps these
  // runs, `delete` among them, away from the device of whoever runs the tests.
  const std::map<std::string, std::string> home{{"XDG_STATE_HOME", state.string()}};
  const auto fallback = state / "liftwright" / "device";
  // Only `create` makes a device; everything else on a place without one says so.
  EXPECT_EQ(tool({"--device", device(), "status"}).status, 1);
  EXPECT_FALSE(fs::exists(device())) << "no silent creation";
  ASSERT_EQ(tool({"create", device()}).status, 0);
  ASSERT_EQ(tool({"create"}, home).status, 0);
  EXPECT_TRUE(fs::exists(fallback / "device.sqlite"));
  EXPECT_THAT(tool({"create", device()}).err, HasSubstr("there is a device at " + device().string() + " already"));

  // Gives the erase something to clear: a setting and the event that records it.
  ASSERT_EQ(tool({"--device", device(), "set", "widgets", "Workout"}).status, 0);
  ASSERT_EQ(tool({"--device", device(), "erase"}).status, 0);
  EXPECT_EQ(device::Device(device()).widgets().installed(), std::vector<std::string>{}) << "as new";
  EXPECT_EQ(kindsOn(device()), (std::vector<std::string>{"device.erased"}));
  // The setting was event 1 and the erase event 2. The first is gone from the log, yet its number
  // is not handed out again.
  EXPECT_EQ(device::Device(device()).events().lastId(), 2) << "the log keeps counting";

  // An app on the device holds it: erase and delete are refused, list and status say it runs.
  {
    // The test process holds the lock itself in place of an app, which is why the expected pid is
    // its own. The lock ends with this block, so the `delete` further down succeeds.
    device::DeviceLock app(fallback);
    auto listed = tool({"list", "--json"}, home);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto rows = json::parse(listed.out);
    ASSERT_EQ(rows.size(), 1u) << listed.out;
    EXPECT_EQ(rows[0]["device"], fallback.string());
    EXPECT_EQ(rows[0]["running"], true);
    EXPECT_EQ(rows[0]["pid"], ::getpid());
    EXPECT_EQ(json::parse(tool({"status", "--json", "--device", fallback}).out)["app"],
              json::parse(R"({"running": true, "pid": )" + std::to_string(::getpid()) + R"(, "installed": null})"));
    for (const char* command : {"erase", "delete"}) {
      auto refused = tool({command}, home);
      EXPECT_EQ(refused.status, 1) << command;
      EXPECT_THAT(refused.err, HasSubstr("another app is running on the device")) << command;
    }
    // A refused erase or delete must leave the database where it was.
    EXPECT_TRUE(fs::exists(fallback / "device.sqlite"));
  }
  EXPECT_THAT(tool({"list"}, home).out, HasSubstr(fallback.string() + "  no app running"));
  ASSERT_EQ(tool({"delete"}, home).status, 0);
  EXPECT_FALSE(fs::exists(fallback));

  // Places that are no device are refused by every command, the app included.
  std::ofstream(directory_.path() / "file") << "x";
  fs::create_directories(directory_.path() / "photos");
  std::ofstream(directory_.path() / "photos" / "cat.png") << "x";
  // One place is a plain file, the other a folder with someone's files in it; neither may be taken
  // over as a device.
  for (const auto& place : {directory_.path() / "file", directory_.path() / "photos"}) {
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"create", place}, {"--device", place, "status"}, {"--device", place, "erase"}}) {
      auto refused = tool(command);
      EXPECT_EQ(refused.status, 1) << command[1];
      EXPECT_THAT(refused.err, HasSubstr(place.string() + " is not a device"));
    }
    // The app is started directly here, since it opens the device on its own and has to refuse
    // such a place too.
    testsupport::Subprocess app(testsupport::build::app, {"--device", place.string(), "--until-idle"});
    EXPECT_NE(app.wait(), 0);
    EXPECT_THAT(app.err(), HasSubstr(place.string() + " is not a device"));
  }
  // The refusal has to come before the lock file is made, or the folder would keep a trace of it.
  EXPECT_FALSE(fs::exists(directory_.path() / "photos" / "app.lock"));
}

// Exit code 2 stands for a command line that makes no sense, and 1 for a sound command that fails.
// Each case checks only a part of the message, such as the rejected word or the suggestion.
TEST_F(DeviceCommands, UsageErrorsExitWithTwo) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"statuss"}, "unknown command 'statuss' (did you mean status?)"},
      {{"status", "--bogus"}, "--bogus"},
      {{"status", "--jsno"}, "--jsno (did you mean --json?)"},
      {{}, "subcommand"},
      {{"set", "live-activities", "maybe"}, "maybe"},
      {{"clock", "advance", "-5"}, "-5"},
      {{"clock", "advance", "1m30"}, "not a length of time: '1m30' (90, 90s, 1m30s, 1.5h or 250ms)"},
      {{"wait", "--timeout", "soon"}, "not a length of time: 'soon'"},
      {{"events", "--since", "x"}, "x"},
      {{"tap", "increaserep"}, "not a Live Activity action: 'increaserep' (did you mean increaseReps?)"},
      {{"set", "widgets", "Workot"}, "(did you mean Workout?)"},
  };
  for (const auto& [arguments, message] : cases) {
    auto run = tool(arguments);
    EXPECT_EQ(run.status, 2) << arguments.size();
    EXPECT_THAT(run.err, HasSubstr(message));
  }
  EXPECT_EQ(tool({"--help"}).status, 0);
  const auto version = tool({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_THAT(version.out, ::testing::MatchesRegex("liftwright-device [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(tool({"status", "--device", device()}).status, 0) << "options after the command";
  // Lengths of time as people type them.
  EXPECT_EQ(tool({"--device", device(), "clock", "advance", "1m30s"}).status, 0);
  // 1m30s is 60 + 30 = 90 seconds. A second process reads it back, so the offset is kept on the
  // device.
  EXPECT_THAT(tool({"--device", device(), "clock"}).out, HasSubstr("(real time + 90.0 s)"));
}

TEST_F(DeviceCommands, WaitReturnsOnceASlowScriptHasStartedAndReportsAFailedLoad) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  // The busy loop holds up the load for 300 ms, so a wait that returned as soon as the app process
  // was up would return too early.
  const auto slow = makeBundle(directory_.path() / "slow",
                               "const until = Date.now() + 300; while (Date.now() < until) {}\n" + hideSplash);
  {
    testsupport::Subprocess wait(testsupport::build::deviceTool, {"--device", device(), "wait", "--timeout", "60"});
    testsupport::Subprocess app(slow, {"--device", device().string(), "--run-for", "60"});
    ASSERT_EQ(wait.wait(), 0) << wait.err();
    // Read right after the wait returned: the event must be in the log by then, not merely on its
    // way.
    const auto kinds = kindsOn(device());
    EXPECT_THAT(kinds, ::testing::Contains("script.started")) << "not before the script started";
    // The app would otherwise run on for its 60 seconds.
    kill(app.pid(), SIGTERM);
    app.wait();
  }

  // The app ends at its failure, and a failure from before a wait began counts only while its app
  // runs: the script fails a second into its load, long after the wait (started first) has begun.
  const auto broken = makeBundle(directory_.path() / "broken",
                                 "const until = Date.now() + 1000; while (Date.now() < until) {}\n"
                                 "throw new Error('boom at load');\n");
  testsupport::Subprocess wait(testsupport::build::deviceTool, {"--device", device(), "wait", "--timeout", "60"});
  testsupport::Subprocess app(broken, {"--device", device().string(), "--run-for", "60"});
  // The wait has to end with the script's error and code 1 instead of sitting out its 60 seconds.
  EXPECT_EQ(WEXITSTATUS(wait.wait()), 1);
  EXPECT_THAT(wait.err(), HasSubstr("boom at load"));
  // The app may have ended at its failure already; the signal is for the case that it has not.
  kill(app.pid(), SIGTERM);
  app.wait();

  // No app runs any more, so the failure still in the log does not count, and the wait ends with
  // the timeout message instead of the old error.
  auto timedOut = tool({"--device", device(), "wait", "--timeout", "0.05"});
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_THAT(timedOut.err,
              HasSubstr("no app started its script on the device " + device().string() + " within 0.05 s"));
}

// render draws the card as the lock screen shows it by the device's clock (or at --at), writes
// its files where the caller says (by default the cache folder, never the current one) and leaves
// the device's log alone.
TEST_F(DeviceCommands, RenderDrawsAtTheDevicesTimeAndLeavesTheDeviceAlone) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  const auto bundle = makeBundle(directory_.path() / "bundle",
                                 "NativeModules.WorkoutWidgetModule.startActivity('Squat', '5', '1', '8', '60', '60', "
                                 "true);\n" +
                                     hideSplash);
  // The app ends by itself once idle, and the activity stays stored on the device. The drawings
  // below therefore need no running app.
  testsupport::Subprocess app(bundle, {"--device", device().string(), "--until-idle"});
  ASSERT_EQ(app.wait(), 0) << app.err();

  // Draws as JSON to standard output, with extra arguments put after the common ones, and returns
  // the text.
  const auto shown = [&](const std::vector<std::string>& more) {
    std::vector<std::string> arguments{"--device", device(), "render", "--format", "json"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto run = tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  // A 60 s rest from the activity's update: the timer's start is in the drawing.
  const auto first = shown({});
  EXPECT_THAT(first, ::testing::Not(HasSubstr(R"("text": "0:00")")));
  const auto at = first.find(R"("start": ")");
  ASSERT_NE(at, std::string::npos) << first;
  // The text searched for is 10 characters long, so the date begins at `at + 10`. A date with
  // milliseconds, such as 2001-02-03T04:05:06.789Z, takes 24.
  const auto start = foundation::ISO8601DateFormatter{}.date(first.substr(at + 10, 24));
  ASSERT_TRUE(start) << first.substr(at, 40);
  // Milliseconds are kept when writing the moment; without them the half second of the 59.5 s case
  // would be lost.
  const foundation::ISO8601DateFormatter exact{.withFractionalSeconds = true};
  EXPECT_THAT(shown({"--at", exact.string(*start + 30s)}), HasSubstr(R"("text": "0:30")"));
  // After 59.5 s half a second is left and the text still says 0:01: the countdown rounds up, and
  // shows 0:00 only when the rest is over.
  EXPECT_THAT(shown({"--at", exact.string(*start + 59500ms)}), HasSubstr(R"("text": "0:01")"));
  // A moment with a plus sign counts from the device's present time, and 61 s from then is past
  // the 60 s rest.
  EXPECT_THAT(shown({"--at", "+61s"}), HasSubstr(R"("text": "0:00")"));
  ASSERT_EQ(tool({"--device", device(), "clock", "advance", "61"}).status, 0);
  // Taken after the clock advance, which records an event of its own, so that the comparison at
  // the end concerns the renders alone.
  const auto before = kindsOn(device());
  EXPECT_THAT(shown({}), HasSubstr(R"("text": "0:00")"));
  const auto badMoment = tool({"--device", device(), "render", "--at", "soon"});
  EXPECT_EQ(badMoment.status, 2);
  EXPECT_THAT(badMoment.err, HasSubstr("--at: not a moment: 'soon'"));

  // With no output folder given, render falls back to the cache folder, which is moved into the
  // test's directory here.
  const auto cache = directory_.path() / "cache";
  const auto pictures = tool({"--device", device(), "render"}, {{"XDG_CACHE_HOME", cache.string()}});
  ASSERT_EQ(pictures.status, 0) << pictures.err;
  EXPECT_THAT(pictures.out, HasSubstr((cache / "liftwright" / "render" / "lock-screen.png").string()));
  EXPECT_TRUE(fs::exists(cache / "liftwright" / "render" / "island-minimal.png"));
  EXPECT_FALSE(fs::exists("lock-screen.png")) << "render wrote into the current folder";

  EXPECT_EQ(kindsOn(device()), before) << "render recorded events";
}

// The demo on a device: start, a tap, the rest notification after the clock moved 90 s, stop.
TEST_F(DeviceCommands, EventsTellTheDemosRunInOrder) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  ASSERT_EQ(tool({"--device", device(), "set", "widgets", "Workout", "Nutrition", "TodaysWorkoutWidget"}).status, 0);
  testsupport::Subprocess app(makeBundle({}, std::nullopt), {"--device", device().string()});
  // The tap needs a script that has started, so nothing is sent before this returns.
  ASSERT_EQ(tool({"--device", device(), "wait", "--timeout", "60"}).status, 0);
  testsupport::Subprocess follow(testsupport::build::deviceTool,
                                 {"--device", device(), "events", "--follow", "--json"});
  ASSERT_EQ(tool({"--device", device(), "tap", "increaseReps"}).status, 0);
  // The tap returns once the script has the event; its update lands later.
  ASSERT_TRUE(follow.waitForOutput(R"("currentReps":"11")", 30s)) << follow.out();
  // The demo's thumbnails are written beside the script's run; the app is ended once they are.
  ASSERT_TRUE(follow.waitForOutput(R"("kind":"file.written")", 30s)) << follow.out();
  kill(follow.pid(), SIGINT);
  // Moves the device past the end of the rest, so the notification is delivered without 90 seconds
  // of real waiting.
  ASSERT_EQ(tool({"--device", device(), "clock", "advance", "90"}).status, 0);
  // A terminated app must still exit with 0 and record `app.exited`, the last step expected below.
  kill(app.pid(), SIGTERM);
  ASSERT_EQ(app.wait(), 0) << app.err();

  // Read only after the app has ended, so that the log is complete.
  const auto kinds = kindsOn(device());
  // The demo's widget writes run side by side; the steps of the run come in this order.
  const std::set<std::string> steps{"app.started",    "script.started",         "intent.performed",
                                    "clock.advanced", "notification.delivered", "app.exited"};
  // The filter keeps order and repeats, so a step recorded twice fails the comparison just as a
  // missing or misplaced one does.
  std::vector<std::string> inOrder;
  for (const auto& kind : kinds)
    if (steps.contains(kind)) inOrder.push_back(kind);
  EXPECT_EQ(inOrder, (std::vector<std::string>{"app.started", "script.started", "intent.performed", "clock.advanced",
                                               "notification.delivered", "app.exited"}));
  // Gives the index of the first event of a kind, or the size of the list when there is none.
  auto position = [&](const std::string& kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
  EXPECT_LT(position("activity.requested"), position("activity.updated"));
  for (const char* kind : {"notification.scheduled", "defaults.written", "file.written", "widget.reloaded"})
    EXPECT_THAT(kinds, ::testing::Contains(kind));

  // Compared as raw text, which also fixes the order of the keys within a line.
  auto updated = tool({"--device", device(), "events", "--json"}).out;
  EXPECT_THAT(updated, HasSubstr(R"("kind":"activity.updated","activity":)"));
  EXPECT_THAT(updated, HasSubstr(R"("currentReps":"11")")) << "the tap's new content state";
}

TEST_F(DeviceCommands, FollowPrintsEachEventAsItLandsAndEndsOnInterrupt) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  // The test writes events from its own process while the follower reads them from another.
  device::Device phone(device());
  // This is event 1, the one that `--since 1` leaves out.
  phone.widgets().recordReload("Workout", {});
  testsupport::Subprocess follow(testsupport::build::deviceTool,
                                 {"--device", device(), "events", "--follow", "--since", "1"});
  phone.widgets().recordReload("Nutrition", {});
  ASSERT_TRUE(follow.waitForOutput("widget=Nutrition", 30s)) << follow.out();
  phone.notifications().schedule({"rest", "Rest", "Go", "bell.aiff", {}, {}});
  ASSERT_TRUE(follow.waitForOutput("notification.scheduled", 30s)) << follow.out();
  // Checked after two later events have been printed, so its absence means it was skipped and not
  // just late.
  EXPECT_THAT(follow.out(), ::testing::Not(HasSubstr("widget=Workout"))) << "--since 1 starts after it";
  kill(follow.pid(), SIGINT);
  // The limit makes a follower that ignores the interrupt fail the test here, where `wait` alone
  // would block.
  ASSERT_TRUE(testsupport::exitsWithin(follow.pid(), 30s));
  EXPECT_EQ(follow.wait(), 0);
}

// Each erase empties the device in place: a follower goes from the old device to the new one and
// never finds none. A deleted device ends the follow, saying so.
TEST_F(DeviceCommands, AFollowerGoesOnAcrossEveryEraseAndEndsWhenTheDeviceIsDeleted) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  // Puts an event in the log whose printing shows that the follower is reading.
  ASSERT_EQ(tool({"--device", device(), "set", "locale", "de_DE"}).status, 0);
  testsupport::Subprocess follow(testsupport::build::deviceTool, {"--device", device(), "events", "--follow"});
  // Following from here: an erase before it had read the log would have taken the earlier ones.
  ASSERT_TRUE(follow.waitForOutput("key=locale", 30s)) << follow.out();
  // The erases come back to back with no wait for the follower, and each empties the log, yet all
  // 15 have to be printed.
  constexpr int erases = 15;
  for (int i = 0; i < erases; ++i) ASSERT_EQ(tool({"--device", device(), "erase"}).status, 0);
  // Serves as an end mark: once this event is printed, the erase events before it have been
  // printed too, and they can be counted.
  ASSERT_EQ(tool({"--device", device(), "set", "widgets", "Workout"}).status, 0);
  ASSERT_TRUE(follow.waitForOutput("key=widgets", 30s)) << follow.out();
  std::size_t seen = 0;
  // Each search starts one character past the last match, so no match is counted twice.
  for (auto at = follow.out().find("device.erased"); at != std::string::npos;
       at = follow.out().find("device.erased", at + 1))
    ++seen;
  EXPECT_EQ(seen, std::size_t{erases}) << follow.out();
  ASSERT_EQ(tool({"--device", device(), "delete"}).status, 0);
  ASSERT_TRUE(testsupport::exitsWithin(follow.pid(), 30s));
  // Losing the device ends the follow with 1, where an interrupt ends it with 0.
  EXPECT_EQ(WEXITSTATUS(follow.wait()), 1);
  EXPECT_THAT(follow.err(), HasSubstr("is gone (deleted, or no longer a device)"));
}

TEST_F(DeviceCommands, AClockAdvanceFiresTheRunningAppsTimers) {
  ASSERT_EQ(tool({"create", device()}).status, 0);
  // The timer is set for 60,000 ms, and `--until-idle` keeps the app up while it is pending.
  const auto timer =
      makeBundle(directory_.path() / "timer", "setTimeout(() => console.log('rest is over'), 60000);\n" + hideSplash);
  testsupport::Subprocess app(timer, {"--device", device().string(), "--until-idle"});
  // Once the script has started the timer is set, so the advance cannot come before it.
  ASSERT_EQ(tool({"--device", device(), "wait", "--timeout", "60"}).status, 0);
  auto advanced = tool({"--device", device(), "clock", "advance", "61"});
  ASSERT_EQ(advanced.status, 0) << advanced.err;
  EXPECT_THAT(advanced.out, HasSubstr("(real time + 61.0 s)"));
  // The limit of 30 real seconds is shorter than the timer's 60, so an exit in time means the 61 s
  // advance fired it.
  ASSERT_TRUE(testsupport::exitsWithin(app.pid(), 30s)) << "the timer did not fire";
  app.wait();
  EXPECT_THAT(app.err(), HasSubstr("rest is over"));
  // The app has ended, and the offset still holds: it belongs to the device and not to the running
  // app.
  EXPECT_THAT(tool({"--device", device(), "clock"}).out, HasSubstr("(real time + 61.0 s)"));
}

}  // namespace
