// A tap on a Live Activity control runs its intent, which reaches the script's listener through
// the newest emitter; the script answers by sending a new state to the Live Activity.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "intents/LiveActivityActions.h"
#include "intents/LiveActivityIntents.h"
#include "intents/WorkoutEventEmitter.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/appintents/IntentRunner.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/scripthost/ScriptHost.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DeviceTest.h"

namespace liftwright {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each event the script hears becomes the workout name of the Live Activity, prefixed by `tag`.
std::string listeningScript(const std::string& tag) {
  // The raw string is closed before the workout name and reopened after it so that `tag` lands
  // inside a quoted script literal; a tag holding a single quote would end that literal early.
  // `heard` grows for as long as the script lives, so the name shows order and repeats: two logSet
  // events under "A:" give "A:logSet,logSet". An event that arrives with a body is marked ':body'.
  // The empty duration keeps rest notifications out of these tests.
  return R"(
const { WorkoutWidgetModule, WorkoutEventEmitter } = NativeModules;
const emitter = new NativeEventEmitter(WorkoutEventEmitter);
const heard = [];
for (const event of ['increaseReps', 'decreaseReps', 'increaseWeight', 'decreaseWeight', 'logSet', 'loadHistory'])
  emitter.addListener(event, (body) => {
    heard.push(event + (body === undefined ? '' : ':body'));
    WorkoutWidgetModule.startActivity(')" +
         tag + R"(' + heard.join(','), '', '', '', '', '', false);
  });
AppRegistry.registerComponent('Liftwright', () => () => {});
)";
}

// Declares the six intents under their types' names, as the app does before it starts; once.
void declareIntents() {
  // A function-local static runs its initializer once per process, however many tests call this.
  // The guard is needed because the fixture calls it before each test and two plain tests call it
  // as well.
  static const bool declared = [] {
    for (auto& type : liveActivityIntentTypes()) appintents::IntentRunner::declare(std::move(type));
    return true;
  }();
  // Marks the variable as used; it exists only for its initializer.
  static_cast<void>(declared);
}

// Runs real scripts against the test device and taps intents as the system would. Hosts stay alive
// until the end of a test, so two can run at once and compete for the same event.
class LiveActivityIntentsTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    declareIntents();
  }

  // Loads `source` in a new host and returns once its listeners are in place. The bundle is
  // numbered by the hosts already started, bundle0.jsbundle and then bundle1.jsbundle, so a second
  // script does not overwrite the first. A failed load is only an EXPECT: the test fails but still
  // gets its host back.
  scripthost::ScriptHost& startHost(const std::string& source) {
    const auto bundle = directory_->path() / ("bundle" + std::to_string(hosts_.size()) + ".jsbundle");
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before the host reads it.
    std::ofstream(bundle) << source;
    hosts_.push_back(std::make_unique<scripthost::ScriptHost>(
        scripthost::Settings{bundle, "Liftwright", foundation::Value::object(), std::nullopt},
        std::vector{WorkoutWidgetModule::moduleClass(), WorkoutEventEmitter::moduleClass()}));
    // The start only sets the load going; drain() lets the queued work finish before the load
    // state is checked.
    hosts_.back()->start();
    drain();
    EXPECT_EQ(hosts_.back()->loadState(), scripthost::LoadState::finished);
    return *hosts_.back();
  }

  // Takes an action name or an intent type name. By the time it returns, drain() has let the
  // event, the script's answer and the activity update run. The ASSERT leaves only this helper, so
  // after an unknown action the calling test goes on.
  void tap(const std::string& action) {
    ASSERT_TRUE(appintents::IntentRunner::run(action));
    drain();
  }

  // Reads the last activity on the device, whether still active or ended. The text for an empty
  // list is one that no script here sends, so it can't be mistaken for a workout name.
  std::string shownWorkoutName() {
    auto all = device_->activities().all();
    if (all.empty()) return "(no activity)";
    return foundation::JSONDecoder()
        .decode<WorkoutWidgetExtensionAttributes::ContentState>(all.back().contentState)
        .workoutName;
  }

  // Hosts stop while the base fixture is still set up, since their scripts act on its device.
  void TearDown() override {
    for (auto& host : hosts_) host->stop();
    DeviceTest::TearDown();
  }

  // Held by pointer so that the reference startHost() returned earlier stays valid when the vector
  // grows.
  std::vector<std::unique_ptr<scripthost::ScriptHost>> hosts_;
};

// Runs first: no host has made an emitter yet in this process.
TEST_F(LiveActivityIntentsTest, ATapBeforeAnyEmitterExistsSendsNothingAndCompletes) {
  // This rests on GoogleTest running a suite's tests in the order they are defined; shuffled,
  // another test could have made an emitter first.
  ASSERT_EQ(WorkoutEventEmitter::shared(), nullptr);
  bool completed = false;
  // The callback writes to a local variable, so drain() has to run it before this body ends.
  ASSERT_TRUE(appintents::IntentRunner::run("increaseReps", [&](appintents::IntentResult) { completed = true; }));
  drain();
  EXPECT_TRUE(completed);
  EXPECT_EQ(shownWorkoutName(), "(no activity)");
}

TEST_F(LiveActivityIntentsTest, EachIntentSendsItsOwnEventOnceWithNoBody) {
  startHost(listeningScript("A:"));
  // One listener for each of the six addListener calls in the script's loop.
  EXPECT_EQ(WorkoutEventEmitter::shared()->listenerCount(), 6);
  // The first tap uses the type name and the last the action name of the same intent, so seven
  // taps must give seven entries, with increaseReps at both ends. An event sent twice would add an
  // entry.
  for (const char* action : {"IncreaseRepsIntent", "decreaseReps", "increaseWeight", "decreaseWeight", "logSet",
                             "loadHistory", "increaseReps"})
    tap(action);
  EXPECT_EQ(shownWorkoutName(),
            "A:increaseReps,decreaseReps,increaseWeight,decreaseWeight,logSet,loadHistory,increaseReps");
}

TEST_F(LiveActivityIntentsTest, AfterASecondEmitterEventsGoOnlyThroughTheNewest) {
  startHost(listeningScript("A:"));
  auto first = WorkoutEventEmitter::shared();
  startHost(listeningScript("B:"));
  EXPECT_NE(WorkoutEventEmitter::shared(), first);
  // Both scripts are still running and listen for the same events, so the tag in the name tells
  // which of them answered.
  tap("logSet");
  EXPECT_EQ(shownWorkoutName(), "B:logSet");
}

TEST_F(LiveActivityIntentsTest, WithoutListenersTheEventIsDroppedWithAWarning) {
  startHost("AppRegistry.registerComponent('Liftwright', () => () => {});");
  ::testing::internal::CaptureStderr();
  // tap() still expects the run to succeed: an event nobody hears is a warning, not a failed
  // intent.
  tap("increaseWeight");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("\"increaseWeight\" with no listeners"));
  EXPECT_EQ(shownWorkoutName(), "(no activity)");
}

TEST(LiveActivityIntents, TitlesPoliciesAndEventsAreTheDeclaredOnes) {
  declareIntents();
  struct Expected {
    const char* identifier;
    const char* title;
    appintents::IntentAuthenticationPolicy policy;
  };
  using Policy = appintents::IntentAuthenticationPolicy;
  // Read from the base intent type instead of being written out, so the four intents below are
  // checked for keeping the default, whatever it is.
  const Policy fallback = appintents::LiveActivityIntent::authenticationPolicy();
  // Titles can't be derived from type names: LoadHistoryIntent is titled "Log History".
  const Expected expected[] = {
      {"IncreaseRepsIntent", "Increase Reps", fallback},
      {"DecreaseRepsIntent", "Decrease Reps", fallback},
      {"IncreaseWeightIntent", "Increase Weight", fallback},
      {"DecreaseWeightIntent", "Decrease Weight", fallback},
      {"LogSetIntent", "Log Set", Policy::alwaysAllowed},
      {"LoadHistoryIntent", "Log History", Policy::alwaysAllowed},
  };
  for (const auto& [identifier, title, policy] : expected) {
    auto type = appintents::IntentRunner::find(identifier);
    ASSERT_TRUE(type) << identifier;
    EXPECT_EQ(type->title.key, title);
    EXPECT_EQ(type->title.defaultValue, title);
    EXPECT_EQ(type->authenticationPolicy, policy) << identifier;
  }
  // Compares addresses, not texts: title() must hand out the same object on each call.
  EXPECT_EQ(&LogSetIntent::title(), &LogSetIntent::title()) << "made once";
}

TEST(WorkoutEventEmitter, SupportsTheSixEventsInOrder) {
  EXPECT_THAT(WorkoutEventEmitter::create()->supportedEvents(),
              ElementsAre("increaseReps", "decreaseReps", "increaseWeight", "decreaseWeight", "logSet", "loadHistory"));
}

// Row by row, the emitter's events and the declared intents (identifier, title, and the action
// the runner finds them by) are the table's.
TEST(LiveActivityActions, TheEmitterAndTheDeclaredIntentsFollowTheTable) {
  declareIntents();
  const auto events = WorkoutEventEmitter::create()->supportedEvents();
  const auto types = liveActivityIntentTypes();
  // Both sizes are asserted first because the loop indexes the two lists by the table's row.
  ASSERT_EQ(events.size(), liveActivityActions.size());
  ASSERT_EQ(types.size(), liveActivityActions.size());
  for (std::size_t row = 0; row < liveActivityActions.size(); ++row) {
    const auto& action = liveActivityActions[row];
    EXPECT_EQ(events[row], action.name);
    EXPECT_EQ(types[row].identifier, action.intentType);
    EXPECT_EQ(types[row].title.key, action.title);
    EXPECT_EQ(types[row].title.defaultValue, action.title);
    // Looking up by action name must lead to the same row's type: "logSet" has to find the intent
    // whose identifier is "LogSetIntent".
    auto declared = appintents::IntentRunner::find(std::string(action.name));
    ASSERT_TRUE(declared) << action.name;
    EXPECT_EQ(declared->identifier, action.intentType);
  }
}

TEST(LiveActivityActions, FindActionTakesTheActionOrTheIntentTypeExactly) {
  // Fixes logSet as the fifth entry; moving it in the table breaks the build, not just this test.
  static_assert(findAction("logSet") == &liveActivityActions[4], "usable at compile time");
  for (const auto& action : liveActivityActions) {
    // Both names must give the table's own entry, hence the comparison of addresses.
    EXPECT_EQ(findAction(action.name), &action);
    EXPECT_EQ(findAction(action.intentType), &action);
  }
  // Near misses: the empty text, a title, wrong case, a type name without its suffix, an action
  // name with one, a trailing space, and an unrelated class.
  for (const char* other :
       {"", "Increase Reps", "increasereps", "IncreaseReps", "increaseRepsIntent", "logSet ", "WorkoutEventEmitter"})
    EXPECT_EQ(findAction(other), nullptr) << '"' << other << '"';
}

// The README's lists of the actions are the table's, in its order.
TEST(LiveActivityActions, TheReadmeListsThemInTheTablesOrder) {
  std::ifstream file(std::string(testsupport::build::sourceDir) + "/README.md");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that can't be opened also reads as empty, so it is caught here and not as a missing
  // list.
  ASSERT_FALSE(readme.empty());
  std::string names;
  for (const auto& action : liveActivityActions)
    names += (names.empty() ? "" : ", ") + ("`" + std::string(action.name) + "`");
  // The space after the names closes the list: a seventh event in the README would put a comma
  // there and the search would fail.
  EXPECT_NE(readme.find("| `WorkoutEventEmitter` | events " + names + " "), std::string::npos) << names;
  EXPECT_NE(readme.find("`tap` takes an action (" + names + ")"), std::string::npos) << names;
}

}  // namespace
}  // namespace liftwright
