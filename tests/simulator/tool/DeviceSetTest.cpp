// The set of devices made on this machine (`list`, the registry beside the default device) and
// `create --from`, the clone, as other tools see them through the device tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/Activity.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/device/Device.h"
#include "simulator/device/DeviceWatch.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Runs the device tool, and once the app, as separate processes and judges them by exit status,
// output and the files they leave. XDG_STATE_HOME points into a temporary directory, so the
// processes of one test share a registry that no other test sees. The first fixture makes, moves,
// deletes and swaps devices and reads the outcome back through `list`, also with registries
// planted by hand. The second starts from a device open in this process, clones it through the
// tool, and opens both to compare state and event log.
struct SetRun {
  int status;
  std::string out, err;
};

class DeviceSet : public ::testing::Test {
 protected:
  // The tool with this test's own state folder, where the registry lies.
  SetRun tool(const std::vector<std::string>& arguments) {
    testsupport::Subprocess run(testsupport::build::deviceTool, arguments, {{"XDG_STATE_HOME", state_.string()}});
    // wait() gives the raw status. A process ended by a signal becomes -1, which no test expects,
    // so a crash is not mistaken for a refusal with status 1.
    const int status = run.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.out(), run.err()};
  }

  // The listing by device path.
  std::map<std::string, json> listed() {
    // Rows are keyed by path, so two rows for one path would fold into one; the size checks in the
    // tests count distinct paths.
    const auto run = tool({"list", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, json> rows;
    for (const auto& row : json::parse(run.out)) rows[row["device"]] = row;
    return rows;
  }

  fs::path registry() const { return state_ / "liftwright" / "devices.sqlite"; }

  // elsewhere_ is a second root, for devices that lie outside the folder tree holding the
  // registry.
  testsupport::TemporaryDirectory directory_, elsewhere_;
  // Initialised from directory_, so it must stay declared after it. The folder itself is not made
  // here; the tool's first run finds it missing.
  fs::path state_ = directory_.path() / "state";
};

// The steps build on each other: four devices are made, two go away, one is replaced and a fifth
// is moved, and each listing is read against what the steps before it left.
TEST_F(DeviceSet, ListShowsEveryMadeDeviceWhereverItLiesAndWhatBecameOfIt) {
  const auto one = directory_.path() / "one", two = elsewhere_.path() / "deep" / "two";
  const auto byApp = elsewhere_.path() / "by-app", beside = state_ / "liftwright" / "device";
  const auto three = elsewhere_.path() / "three";
  ASSERT_EQ(tool({"create", one}).status, 0);
  ASSERT_EQ(tool({"create", two}).status, 0);
  ASSERT_EQ(tool({"create"}).status, 0);
  // The app makes its device through the same code as `create`.
  const auto script = directory_.path() / "idle.js";
  // The unnamed stream closes with the statement, so the bundle is complete before the app is
  // started.
  std::ofstream(script)
      << "AppRegistry.registerComponent('Liftwright', () => () => NativeModules.SplashScreen.hide());";
  testsupport::Subprocess app(testsupport::build::app,
                              {"--device", byApp.string(), "--bundle", script.string(), "--until-idle"},
                              {{"XDG_STATE_HOME", state_.string()}});
  ASSERT_EQ(app.wait(), 0) << app.err();

  auto rows = listed();
  // Checked before the loop, as rows[...] would add an empty row for a path that is missing.
  ASSERT_EQ(rows.size(), 4u);
  std::set<std::string> ids;
  for (const auto& path : {one, two, byApp, beside}) {
    const auto& row = rows[path.string()];
    EXPECT_EQ(row["state"], "present") << path;
    EXPECT_EQ(row["registered"], true) << path;
    EXPECT_EQ(row["running"], false) << path;
    // The 4 that opens the third group is the version digit of a random UUID.
    EXPECT_THAT(row["id"].get<std::string>(), ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-.*"));
    EXPECT_TRUE(row.contains("created")) << path;
    ids.insert(row["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 4u) << "each device has an identifier of its own";
  EXPECT_THAT(tool({"list"}).out, HasSubstr(two.string() + "  no app running\n"));

  // Deleted, or removed by hand: gone from the list and from the registry.
  ASSERT_EQ(tool({"--device", one, "delete"}).status, 0);
  // No command is told of this removal; `list` has to notice by itself that the folder is gone.
  fs::remove_all(byApp);
  rows = listed();
  EXPECT_EQ(rows.count(one.string()) + rows.count(byApp.string()), 0u);
  EXPECT_EQ(rows.size(), 2u);

  // Another device put where one was made is not taken for it.
  const auto twoId = rows[two.string()]["id"];
  fs::remove_all(two);
  // Without the recursive option just the files directly in the folder are copied. That is enough
  // for the copy to carry the identifier of `beside`, as the last check of this step shows.
  fs::copy(beside, two);
  EXPECT_THAT(tool({"list"}).out, HasSubstr(two.string() + "  no app running  replaced: not the device " +
                                            twoId.get<std::string>() + " made here\n"));
  rows = listed();
  EXPECT_EQ(rows[two.string()]["state"], "replaced");
  // registeredId is what the registry remembers for the path, id what the device lying there now
  // says of itself.
  EXPECT_EQ(rows[two.string()]["registeredId"], twoId);
  EXPECT_EQ(rows[two.string()]["id"], rows[beside.string()]["id"]);

  // Moved beside the default device: the entry follows it.
  const auto moved = state_ / "liftwright" / "moved";
  ASSERT_EQ(tool({"create", three}).status, 0);
  const auto threeId = listed()[three.string()]["id"];
  // A rename works within one file system only, so both temporary directories must lie on the same
  // one. The identifier was read before, while the device was still at its old path.
  fs::rename(three, moved);
  rows = listed();
  EXPECT_EQ(rows.count(three.string()), 0u);
  EXPECT_EQ(rows[moved.string()]["state"], "moved");
  EXPECT_EQ(rows[moved.string()]["registeredAt"], three.string());
  EXPECT_EQ(rows[moved.string()]["id"], threeId);
  // "moved" is reported once: the listing that found the device also wrote its new path down, so
  // this second one sees nothing unusual.
  rows = listed();
  EXPECT_EQ(rows[moved.string()]["state"], "present") << "the registry has it where it is now";
  EXPECT_EQ(rows[moved.string()]["registered"], true);
}

// The state folder does not exist yet, so the processes may meet both in making the registry and
// in adding their rows to it.
TEST_F(DeviceSet, CreatesFromManyProcessesAtOnceAreAllRegistered) {
  constexpr int count = 8;
  // All are started before the first is waited for, otherwise they would run one after another and
  // never compete.
  std::vector<std::unique_ptr<testsupport::Subprocess>> creates;
  for (int i = 0; i < count; ++i)
    creates.push_back(std::make_unique<testsupport::Subprocess>(
        testsupport::build::deviceTool,
        std::vector<std::string>{"create", (elsewhere_.path() / ("device" + std::to_string(i))).string()},
        std::map<std::string, std::string>{{"XDG_STATE_HOME", state_.string()}}));
  for (auto& create : creates) ASSERT_EQ(create->wait(), 0) << create->err();
  const auto rows = listed();
  // The count shows that no row is there besides the eight, the loop that none of them was lost.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(rows.count((elsewhere_.path() / ("device" + std::to_string(i))).string()), 1u) << i;
}

// A registry someone edited or replaced: `list` says what is wrong with which file, at once;
// `create` still makes its device and says it is not registered, unless it can make room.
TEST_F(DeviceSet, AHostileRegistryIsRefusedWithItsPathAndCreateStillWorks) {
  // sqlite3_open creates a missing file, so a case can start from an empty folder. A failed ASSERT
  // leaves just this lambda, not the test.
  const auto sql = [&](const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  // A well-formed registry with its table and both marks, so that the cases built on it are
  // refused for their rows and not for being another program's file.
  const std::string registryTable =
      "CREATE TABLE devices(id TEXT PRIMARY KEY, directory TEXT NOT NULL UNIQUE, created INTEGER NOT NULL, source "
      "TEXT); PRAGMA application_id = 1279678290; PRAGMA user_version = 1;";
  // Pairs the text expected in the error with the function that plants the registry causing it.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"is damaged: it is no SQLite database", [&] { std::ofstream(registry()) << std::string(5000, 'x'); }},
      {"is another program's database", [&] { sql("PRAGMA application_id = 42; CREATE TABLE t(x);"); }},
      {"is a symbolic link", [&] { fs::create_symlink(elsewhere_.path() / "elsewhere.sqlite", registry()); }},
      {"holds more than 10000 devices",
       [&] {
         // The recursion adds i + 1 while i is below 10001, so it yields 1 to 10001: one row more
         // than the limit. Distinct ids and paths satisfy the table's unique columns.
         sql(registryTable +
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
             "INSERT INTO devices SELECT 'id' || i, '/nowhere/' || i, 0, NULL FROM n;");
       }},
      {"too big", [&] { sql(registryTable + "INSERT INTO devices VALUES('x', '/' || zeroblob(2000000), 0, NULL);"); }},
  };
  for (const auto& [message, make] : cases) {
    // Drops the registry of the case before. The parent folder has to be made again because SQLite
    // creates a file but not its directories.
    fs::remove_all(state_);
    fs::create_directories(registry().parent_path());
    make();
    // `list` runs before `create`, which may clear out old entries and so remove the condition
    // under test.
    const auto list = tool({"list", "--json"});
    EXPECT_EQ(list.status, 1) << message;
    EXPECT_THAT(list.err, HasSubstr(registry().string())) << message;
    EXPECT_THAT(list.err, HasSubstr(message));
    const auto made = elsewhere_.path() / "made";
    const auto create = tool({"create", made});
    EXPECT_EQ(create.status, 0) << message << ": " << create.err;
    EXPECT_TRUE(fs::exists(made / "device.sqlite")) << message;
    if (message == "holds more than 10000 devices") {
      // Entries whose folder is gone made room for it.
      EXPECT_EQ(create.err, "");
      const auto rows = listed();
      // All 10001 planted entries point below /nowhere, so the new device alone remains.
      EXPECT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows.count(made.string()), 1u);
    } else if (message != "too big") {  // a value too big may be refused only when read
      EXPECT_THAT(create.err, HasSubstr("is made, but")) << message;
    }
    // Every case makes its device at this path, and a device left there would make the next
    // `create` fail for another reason.
    fs::remove_all(made);
  }
}

// The source is device_, open in this process while the tool clones it from another. It was not
// made with this state folder, so the registry here starts without it.
class DeviceClone : public testsupport::DeviceTest {
 protected:
  SetRun tool(const std::vector<std::string>& arguments) {
    testsupport::Subprocess run(testsupport::build::deviceTool, arguments, {{"XDG_STATE_HOME", state_.string()}});
    const int status = run.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.out(), run.err()};
  }
  // The two erased fields differ between a device and its clone because they depend on where it
  // lies; the rest must be equal.
  json status(const fs::path& device) {
    auto state = json::parse(tool({"--device", device, "status", "--json", "--all"}).out);
    state.erase("device");
    state.erase("container");
    return state;
  }

  testsupport::TemporaryDirectory other_;
  fs::path state_ = other_.path() / "state";
};

TEST_F(DeviceClone, HoldsTheSourcesStateFilesAndLogWithAnIdentityOfItsOwn) {
  using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
  // These steps leave state of different kinds: an activity, widgets, defaults and a plain file.
  // On an empty device the comparison of the two reports would prove little.
  activitykit::Activity<Attributes>::request(
      {}, {Attributes::ContentState{"Squat", "5", "2", "8", "60", "90", false}, std::nullopt});
  device_->widgets().setInstalled({"Workout"});
  device_->widgets().recordReload("Workout", clock_->now());
  foundation::UserDefaults::suite("group.trainova.ai")
      ->set(foundation::Value{{"caloriesLeft", std::int64_t{1843}}}, "NutritionWidgetData");
  const auto container = device_->appGroupContainer("group.trainova.ai");
  std::ofstream(container / "workout_widget_thumbnail0.png") << "not a picture, but a file of the device";
  drain();
  // What a running app leaves is not the device's.
  std::ofstream(device_->directory() / "app.out") << "output";

  const auto clone = other_.path() / "clone";
  auto run = tool({"create", clone, "--from", device_->directory()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, clone.string() + "\n");
  EXPECT_EQ(status(clone), status(device_->directory()));
  EXPECT_FALSE(fs::exists(clone / "app.out"));
  std::ifstream file(clone / "AppGroup" / "group.trainova.ai" / "workout_widget_thumbnail0.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "not a picture, but a file of the device");

  const auto source = device::Device::open(device_->directory());
  const auto copy = device::Device::open(clone);
  EXPECT_NE(copy->identifier(), source->identifier());
  // Read from the start of the log, so that the whole of it is compared and not just its end.
  const auto before = source->events().after(0);
  const auto after = copy->events().after(0);
  // The clone's log is the source's plus one closing entry: five events would become six.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().kind, "device.cloned");
  EXPECT_EQ(json::parse(after.back().payload),
            json({{"source", device_->directory().string()}, {"sourceId", source->identifier()}}));

  const auto listed = json::parse(tool({"list", "--json"}).out);
  // One row, the clone's: cloning does not register the source as well.
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["device"], clone.string());
  EXPECT_EQ(listed[0]["source"], device_->directory().string());
  EXPECT_EQ(listed[0]["id"], copy->identifier());
}

// Each case must fail with status 1 and its own message, and must leave the disk as it was.
TEST_F(DeviceClone, IsRefusedForATakenPlaceOrASourceThatIsNoDeviceOrDamaged) {
  const auto taken = other_.path() / "taken", nothing = other_.path() / "nothing";
  const auto damaged = other_.path() / "damaged", inside = device_->directory() / "Inside";
  fs::create_directories(taken);
  // The single file makes the folder count as taken and fixes which name the message shows.
  std::ofstream(taken / "notes.txt") << "mine";
  fs::create_directories(damaged);
  // The right file name with content that is no database: this tells a damaged device from
  // `taken`, a folder that holds no device.
  std::ofstream(damaged / "device.sqlite") << std::string(4096, 'z');
  // Target, source, expected message. Three cases share the target "new", which works only as long
  // as a refused clone leaves nothing there.
  const std::vector<std::tuple<fs::path, fs::path, std::string>> cases = {
      {taken, device_->directory(), taken.string() + " is taken: it is a directory with other content (notes.txt)"},
      {device_->directory(), device_->directory(), "there is a device at"},
      {other_.path() / "new", nothing, "there is no device at " + nothing.string()},
      {other_.path() / "new", taken, taken.string() + " is not a device"},
      {other_.path() / "new", damaged, "the device at " + damaged.string() + " is damaged"},
      {inside, device_->directory(), "which lies inside it"},
  };
  for (const auto& [where, from, message] : cases) {
    const auto run = tool({"create", where, "--from", from});
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_THAT(run.err, HasSubstr(message));
  }
  EXPECT_FALSE(fs::exists(other_.path() / "new"));
  EXPECT_FALSE(fs::exists(inside));
  // The match is exact, so the state folder must be missing too: a refused clone does not even
  // start a registry.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(other_.path())) left.push_back(entry.path().filename());
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("taken", "damaged")) << "no half-made clone is left";
}

// The clone is one snapshot of the state: taken while another process goes on writing events, it
// opens cleanly and holds the source's log up to a point, with the state of that point.
TEST_F(DeviceClone, TakenWhileAnotherProcessWritesHoldsAConsistentPrefix) {
  const auto source = device_->directory().string();
  // After -c the tool's path becomes $0 and the device $1. The loop runs one tool process after
  // another until one fails or the shell is ended.
  testsupport::Subprocess writer("/bin/sh",
                                 {"-c", std::string("while \"$0\" --device \"$1\" clock advance 1ms; do :; done"),
                                  testsupport::build::deviceTool, source});
  // Cloning waits until the log has reached 20 events, so that the prefix checked below is long
  // enough to mean something.
  device::DeviceWatch watch(device_->directory());
  while (device_->events().lastId() < 20) watch.wait(std::chrono::seconds(30));

  const auto clone = other_.path() / "clone";
  const auto run = tool({"create", clone, "--from", source});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto copy = device::Device::open(clone);
  // The large limit is there to read the log whole, however far the writer has got.
  auto events = copy->events().after(0, 100000);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "device.cloned");
  // The clone's own entry has no counterpart in the source, so it is taken off before the logs are
  // compared.
  events.pop_back();
  // The snapshot is taken after the wait above, so it cannot hold fewer events than were seen
  // then.
  ASSERT_GE(events.size(), 20u);
  // The writer goes on after the snapshot.
  while (device_->events().lastId() <= static_cast<std::int64_t>(events.size())) watch.wait(std::chrono::seconds(30));
  ::kill(writer.pid(), SIGTERM);
  // The result is not checked, since the shell is ended by the signal and not by an exit of its
  // own.
  writer.wait();

  // Takes as many events as the clone holds. A tool process the shell had already started may
  // still add one, which does not matter, as it comes after these.
  const auto original = device_->events().after(0, events.size());
  ASSERT_EQ(original.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Ids run from 1 without a gap, so an event missing in the middle of the snapshot would show
    // here.
    EXPECT_EQ(events[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(events[i].id, original[i].id);
    EXPECT_EQ(events[i].kind, original[i].kind);
    EXPECT_EQ(events[i].payload, original[i].payload);
  }
  // Each advance and its event are one transaction: the clone's clock is its last event's.
  const auto last = json::parse(events.back().payload);
  // The payload gives seconds as a floating-point number. Rounding matters: a product such as
  // 22.999999 becomes 23 ms, where a plain cast would cut it to 22.
  EXPECT_EQ(copy->clockOffset(), std::chrono::milliseconds(std::llround(last["offset"].get<double>() * 1000)));
}

}  // namespace
