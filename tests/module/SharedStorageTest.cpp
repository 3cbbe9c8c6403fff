// The one promise method, called from a real script.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "module/WorkoutWidgetModule.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripthost/ScriptHost.h"
#include "tests/support/DeviceTest.h"

namespace liftwright {
namespace {

using ::testing::HasSubstr;

// Drives saveDataToSharedStorage() from a script in a real host, then reads the shared suite
// directly to see what was stored.
class SharedStorageTest : public testsupport::DeviceTest {
 protected:
  // Runs a script whose root component calls the method; returns what it printed on standard
  // output, and its console lines in `console`.
  std::string run(const std::string& call) {
    const auto bundle = directory_->path() / "main.jsbundle";
    // `call` is pasted in as an expression with .then straight after it, so it must give a promise
    // and have no closing semicolon. The rejection handler reads nativeError.domain, so a
    // rejection must carry a native error.
    std::ofstream(bundle) << "AppRegistry.registerComponent('Liftwright', () => () => {\n"
                             "  const { WorkoutWidgetModule } = NativeModules;\n"
                          << call
                          << ".then((value) => console.log('resolved ' + JSON.stringify(value)),\n"
                             "        (error) => console.log('rejected ' + error.code + ' ' + error.message + ' ' +\n"
                             "                               error.nativeError.domain));\n"
                             "});\n";
    // The host lives for one run only, but the device belongs to the fixture, so a second run in
    // the same test finds what the first one stored.
    scripthost::ScriptHost host({bundle, "Liftwright", foundation::Value::object(), std::nullopt},
                                {WorkoutWidgetModule::moduleClass()});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    host.start();
    // Lets the promise settle and its handler print before the captured output is taken.
    drain();
    // Taken before the host stops, so `console` has nothing from the shutdown, while the captured
    // standard output runs on past it.
    console = ::testing::internal::GetCapturedStderr();
    host.stop();
    return ::testing::internal::GetCapturedStdout();
  }

  // Gives no value for a key that was never stored, which is how tests tell a refused save from an
  // empty one.
  std::optional<std::string> stored(const std::string& key) {
    return foundation::UserDefaults::suite("group.trainova.ai")->string(key);
  }

  // Replaced by each run(), so check it before the next.
  std::string console;
};

TEST_F(SharedStorageTest, StoresTheArrayAsJSONTextAndFulfilsWithNull) {
  // The first line is printed whenever the method is called, the second only once the value is
  // stored; the failing cases below print just the first.
  EXPECT_EQ(
      run("WorkoutWidgetModule.saveDataToSharedStorage([{day: 3, title: 'Push/Pull', done: false}, 2.5], 'today')"),
      "Called\nTruely saved\n");
  EXPECT_THAT(console, HasSubstr("resolved null"));
  // Compared character by character: keys stay in script order, the slash is escaped, 3 stays a
  // whole number and false doesn't turn into 0.
  EXPECT_EQ(stored("today"), R"([{"day":3,"title":"Push\/Pull","done":false},2.5])");
  EXPECT_EQ(device_->widgets().reloads()["TodaysWorkoutWidget"].count, 1) << "no widget needs to be installed";
}

TEST_F(SharedStorageTest, AnEmptyArrayIsTwoCharacters) {
  // An empty array is a value to store, not a reason to skip the save.
  run("WorkoutWidgetModule.saveDataToSharedStorage([], 'empty')");
  EXPECT_EQ(stored("empty"), "[]");
}

TEST_F(SharedStorageTest, AnArrayWithNoJSONFormIsRejectedAndNothingIsStored) {
  // JSON has no NaN, and one such element fails the whole array. Encoding comes before storing, so
  // no widget is reloaded either.
  EXPECT_EQ(run("WorkoutWidgetModule.saveDataToSharedStorage([1, NaN], 'bad')"), "Called\n");
  EXPECT_THAT(console, HasSubstr("rejected error Failed to encode data NSCocoaErrorDomain"));
  EXPECT_EQ(stored("bad"), std::nullopt);
  EXPECT_TRUE(device_->widgets().reloads().empty());
}

// A value that was not stored is never reported as saved.
TEST_F(SharedStorageTest, AnUnopenableSuiteRejectsAndSaysWhy) {
  const auto container = device_->appGroupContainer("group.trainova.ai");
  std::filesystem::create_directories(container / "Library");
  // A plain file now has the name of the directory the store's database belongs in, so the
  // database can't be opened.
  std::ofstream(container / "Library" / "Preferences") << "in the way";
  EXPECT_EQ(run("WorkoutWidgetModule.saveDataToSharedStorage(['x'], 'k')"), "Called\n");
  EXPECT_THAT(console, HasSubstr("rejected error Failed to save data: device state " +
                                 (container / "Library" / "Preferences" / "group.trainova.ai.sqlite").string() +
                                 ": cannot open"));
  EXPECT_THAT(console, HasSubstr("NSCocoaErrorDomain"));
  EXPECT_TRUE(device_->widgets().reloads().empty());
}

TEST_F(SharedStorageTest, AStoreThatFailsRejectsAndKeepsTheEarlierValue) {
  // This save must succeed first: it creates the table the trigger is put on and the row that the
  // second save updates.
  run("WorkoutWidgetModule.saveDataToSharedStorage(['first'], 'k')");
  const auto file =
      foundation::UserDefaults::storeFile(device_->appGroupContainer("group.trainova.ai"), "group.trainova.ai");
  device::Database database(file, {});
  // The trigger is part of the database file, so it also stops writes made through other
  // connections. ABORT undoes the failed statement, which keeps the earlier value.
  database.execute("CREATE TRIGGER no_room BEFORE UPDATE ON defaults BEGIN SELECT RAISE(ABORT, 'no room'); END");

  EXPECT_EQ(run("WorkoutWidgetModule.saveDataToSharedStorage(['second'], 'k')"), "Called\n");
  EXPECT_THAT(console, HasSubstr("rejected error Failed to save data: device state " + file.string() +
                                 ": cannot read or write: no room NSCocoaErrorDomain"));
  EXPECT_EQ(stored("k"), R"(["first"])");
  EXPECT_EQ(device_->widgets().reloads()["TodaysWorkoutWidget"].count, 1) << "only the first reloaded";
}

}  // namespace
}  // namespace liftwright
