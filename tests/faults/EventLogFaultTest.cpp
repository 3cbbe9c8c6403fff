// The device's event log when the app is killed with SIGKILL in a burst of changes: Live Activity
// requests, updates and ends, rest notifications scheduled, replaced and removed, defaults writes
// and widget reloads. Afterwards the log tells exactly what the stores hold: replaying its events
// gives the stored state, so no change lacks its event and no event tells of a change that is not
// there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "simulator/device/DefaultsStore.h"
#include "simulator/device/Device.h"
#include "tests/support/AppScript.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FileWatch.h"
#include "tests/support/IntegrityCheck.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

// Named, not anonymous: the fault tests are built in one batch.
namespace eventlogfault {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::integrityCheck;

constexpr const char* group = "group.trainova.ai";

// Changes without pause until the app is killed, eight turns always in flight, so that every
// writer has work queued when the kill comes. A turn makes five changes of the Live Activity, each
// with a content state and a rest notification of its own (every 25th stops it instead, ending it
// and removing the notification), then writes a key of its own, which also reloads a widget's
// timeline.
std::string burstScript(int round) {
  const auto r = std::to_string(round);
  return testsupport::appScript(R"(
    let next = 0, turns = 0;
    function turn() {
      for (let k = 0; k < 5; ++k) {
        const n = next++;
        if (n % 25 === 24) WorkoutWidgetModule.stopLiveActivity();
        else WorkoutWidgetModule.startActivity('Round )" +
                                r + R"(', '5', String(n), '10', '60', String(60 + n), n % 2 === 0);
      }
      const t = turns++;
      WorkoutWidgetModule.saveDataToSharedStorage([t], ')" +
                                r + R"(.' + t).then(() => {
        console.log('saved ' + t);
        turn();
      }, (error) => console.log('failed ' + t + ': ' + error.message));
    }
    for (let k = 0; k < 8; ++k) turn();)");
}

struct Tool {
  int status = -1;
  std::string out, err;
};

Tool runTool(const fs::path& device, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--device", device.string()});
  testsupport::Subprocess tool(testsupport::build::deviceTool, arguments);
  const int status = tool.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tool.out(), tool.err()};
}

std::vector<json> eventLines(const std::string& out) {
  std::vector<json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
  return events;
}

// What the stores hold according to the log: the state its events leave behind.
struct Replay {
  std::vector<json> activities;                              // as `status --json --all` lists them
  std::map<std::string, json> pending;                       // notifications by identifier
  std::map<std::string, int> reloads;                        // by widget kind
  std::map<std::string, std::vector<std::int64_t>> written;  // defaults key -> sizes written
};

std::string text(const json& event, const char* field) { return event.at(field).get<std::string>(); }

// `status` shows a fire date to the second, an event to the millisecond; the script's fire dates
// lie more than a second apart.
std::string toTheSecond(const std::string& time) { return time.substr(0, time.find('.')) + "Z"; }

Replay replay(const std::vector<json>& events) {
  Replay state;
  std::map<std::string, std::size_t> activityAt;
  for (const auto& event : events) {
    const auto kind = event.at("kind").get<std::string>();
    if (kind == "activity.requested") {
      activityAt[text(event, "activity")] = state.activities.size();
      state.activities.push_back(
          {{"id", event["activity"]}, {"state", "active"}, {"contentState", event["contentState"]}});
    } else if (kind == "activity.updated" || kind == "activity.ended") {
      // An event for an activity the log never saw requested is a fault of its own.
      auto& activity = state.activities.at(activityAt.at(text(event, "activity")));
      if (event.contains("contentState")) activity["contentState"] = event["contentState"];
      if (kind == "activity.ended") activity["state"] = "ended";
    } else if (kind == "notification.scheduled" || kind == "notification.replaced") {
      state.pending[text(event, "identifier")] = {{"identifier", event["identifier"]},
                                                  {"title", event["title"]},
                                                  {"body", event["body"]},
                                                  {"sound", event["sound"]},
                                                  {"fireDate", toTheSecond(text(event, "fireDate"))}};
    } else if (kind == "notification.removed" || kind == "notification.delivered") {
      state.pending.erase(text(event, "identifier"));
    } else if (kind == "widget.reloaded") {
      ++state.reloads[text(event, "widget")];
    } else if (kind == "defaults.written") {
      EXPECT_EQ(event["suite"], group) << event;
      state.written[text(event, "key")].push_back(event.at("size").get<std::int64_t>());
    } else if (kind == "defaults.removed") {
      ADD_FAILURE() << "the script removes no key: " << event;
    }
  }
  return state;
}

TEST(EventLogFaultTest, KilledInABurstOfChangesTheLogTellsExactlyWhatTheStoresHold) {
  testsupport::TemporaryDirectory directory;
  const auto device = directory.path() / "phone";
  const auto script = directory.path() / "burst.js";
  const auto suiteFile = device::DefaultsStore::file(device / "AppGroup" / group, group);
  ASSERT_EQ(runTool(device, {"create"}).status, 0);

  // One device for all rounds: each app starts on what the last one's death left. When to kill:
  // right after the device's database has taken a write (the k-th after the save of a turn), the
  // moment a change that was not one transaction with its event would be torn.
  struct Moment {
    int save, commit;
  };
  const std::vector<Moment> moments{{10, 1}, {2, 3}, {30, 2}, {18, 1}, {45, 4}, {6, 2},
                                    {24, 1}, {3, 5}, {14, 2}, {38, 1}, {8, 3},  {20, 1}};
  for (std::size_t round = 0; round < moments.size(); ++round) {
    const auto [save, commit] = moments[round];
    SCOPED_TRACE("round " + std::to_string(round) + ", killed at write " + std::to_string(commit) +
                 " after the save of " + std::to_string(save));
    std::ofstream(script) << burstScript(static_cast<int>(round));
    // --run-for only as a safety net: the test kills it long before.
    testsupport::Subprocess app(testsupport::build::app,
                                {"--bundle", script.string(), "--device", device.string(), "--run-for", "60"});
    ASSERT_TRUE(app.waitForError("] saved " + std::to_string(save) + "\n")) << app.err();
    testsupport::FileWatch writes(device, IN_MODIFY);
    ASSERT_TRUE(writes.waitFor(commit, "device.sqlite-wal", std::chrono::seconds(60))) << app.err();
    ::kill(app.pid(), SIGKILL);
    const int status = app.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << app.err();
    ASSERT_THAT(app.err(), ::testing::Not(::testing::HasSubstr("] failed "))) << "a write failed on its own";
    EXPECT_THAT(app.err(), ::testing::Not(::testing::HasSubstr("Sanitizer")));

    EXPECT_EQ(integrityCheck(device / "device.sqlite"), "ok");
    EXPECT_EQ(integrityCheck(suiteFile), "ok");

    // `events` hands the suite's last changes to the log; a second run finds nothing more.
    const auto listed = runTool(device, {"events", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto again = runTool(device, {"events", "--json"});
    EXPECT_EQ(again.out, listed.out) << "a suite's change was handed over twice";
    const auto events = eventLines(listed.out);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.front()["id"], 1) << "the log dropped events: the rounds must stay under its limit";
    for (std::size_t i = 1; i < events.size(); ++i)
      ASSERT_LT(events[i - 1]["id"].get<std::int64_t>(), events[i]["id"].get<std::int64_t>()) << events[i];

    const auto shown = runTool(device, {"status", "--json", "--all"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto stored = json::parse(shown.out);
    const auto logged = replay(events);

    std::vector<json> activities;
    for (const auto& activity : stored["activities"])
      activities.push_back(
          {{"id", activity["id"]}, {"state", activity["state"]}, {"contentState", activity["contentState"]}});
    ASSERT_EQ(activities.size(), logged.activities.size());
    for (std::size_t i = 0; i < activities.size(); ++i) EXPECT_EQ(activities[i], logged.activities[i]) << i;
    // Each app requested an activity of its own.
    EXPECT_GE(activities.size(), round + 1);

    std::map<std::string, json> pending;
    for (const auto& notification : stored["notifications"]["pending"])
      pending[text(notification, "identifier")] = notification;
    EXPECT_EQ(json(pending), json(logged.pending));
    EXPECT_THAT(stored["notifications"]["delivered"], ::testing::IsEmpty()) << "no rest was over yet";

    EXPECT_EQ(stored["widgets"]["reloads"], json(logged.reloads));

    // Every key the suite holds was written once, with the size it holds, and none other was.
    std::map<std::string, std::vector<std::int64_t>> held;
    for (const auto& [key, value] : device::DefaultsStore::open(suiteFile)->readAll())
      held[key].push_back(static_cast<std::int64_t>(value.size()));
    EXPECT_EQ(held, logged.written);
    EXPECT_TRUE(held.contains(std::to_string(round) + "." + std::to_string(save)));
    if (HasFailure()) return;  // the next rounds start from the same damage
  }
}

}  // namespace eventlogfault
