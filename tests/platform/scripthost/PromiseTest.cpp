/*
 * Checks how a native module's promise reaches the script: which settlement wins, what a rejection
 * carries, and what happens when the settlement comes late or not at all. The script calls the
 * probe module's settle method and reports what it saw through note. The test drains the pending
 * work first and then compares the notes with expected JSON, so nothing is read while calls are
 * still under way.
 */
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "tests/platform/scripthost/ScriptHostTest.h"

namespace scripthost::testing {
namespace {

using foundation::Value;

class PromiseTest : public ScriptHostTest {
 protected:
  // Each mode's outcome as the script saw it, keyed by mode.
  std::map<std::string, Value> outcomes() const {
    std::map<std::string, Value> result;
    // A note here is the pair [mode, outcome]. A second note for the same mode would overwrite the
    // first, so the map alone cannot show a double settlement.
    for (const Value& note : notes()) result[note[0].get<std::string>()] = note[1];
    return result;
  }
};

constexpr const char* kSettleAll = R"JS(
const P = NativeModules.Probe;
for (const how of ['resolve', 'resolveNull', 'twice', 'rejectAfterResolve', 'reject', 'race', 'keep', 'drop']) {
  const promise = P.settle(how);
  if (!(promise instanceof Promise)) throw new Error('not a promise');
  promise.then(
    value => P.note([[how, {fulfilled: value}]]),
    error => P.note([[how, {rejected: {isError: error instanceof Error, message: error.message, code: error.code,
                                       nativeError: error.nativeError === undefined ? 'absent' : error.nativeError}}]]));
}
AppRegistry.registerComponent('Test', () => () => {});
)JS";

TEST_F(PromiseTest, EachPromiseIsSettledOnceWithWhatTheModuleGaveFirst) {
  start(kSettleAll);
  drain();
  const auto seen = outcomes();
  EXPECT_EQ(seen.at("resolve"), Value::parse(R"({"fulfilled": {"ok": true}})"));
  EXPECT_EQ(seen.at("resolveNull"), Value::parse(R"({"fulfilled": null})"));
  EXPECT_EQ(seen.at("twice"), Value::parse(R"({"fulfilled": 1.0})"));
  EXPECT_EQ(seen.at("rejectAfterResolve"), Value::parse(R"({"fulfilled": "first"})"));
  EXPECT_EQ(seen.at("reject"), Value::parse(R"({"rejected": {
      "isError": true, "message": "Failed to encode data", "code": "error",
      "nativeError": {"domain": "NSCocoaErrorDomain", "code": 3851.0,
                      "localizedDescription": "Invalid type in JSON write"}}})"));
  ASSERT_TRUE(seen.contains("race"));
  const Value& race = seen.at("race");
  // Comparing the two booleans with != is an exclusive or: either side may win, but exactly one
  // must.
  EXPECT_TRUE(race.contains("fulfilled") != race.contains("rejected")) << race.dump();
  // Never settled: still pending in the script, whether the module keeps it or drops it.
  EXPECT_FALSE(seen.contains("keep"));
  EXPECT_FALSE(seen.contains("drop"));
  // Eight modes less the two that stay pending leave six notes; a promise that reported twice
  // would make it seven.
  EXPECT_EQ(notes().size(), 6u);
}

TEST_F(PromiseTest, ARejectionWithoutANativeErrorCarriesCodeAndMessageOnly) {
  start(R"JS(
    NativeModules.Probe.settle('keep').catch(e => NativeModules.Probe.note([[e.code, e.message, 'nativeError' in e]]));
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  auto probe = this->probe();
  // The drain has left the module queue idle, so the test thread can read what that queue stored.
  ASSERT_EQ(probe->kept.size(), 1u);
  probe->kept[0].reject("E_NOPE", "nope");
  drain();
  EXPECT_EQ(notes(), (std::vector<Value>{Value::parse(R"(["E_NOPE", "nope", false])")}));
}

TEST_F(PromiseTest, SettlingAfterTheHostStoppedIsDropped) {
  start(R"JS(
    NativeModules.Probe.settle('keep').then(v => NativeModules.Probe.note([v]));
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  auto probe = this->probe();
  host_->stop();
  probe->kept.at(0).resolve("late");
  // The promise counts as settled even though its handler never runs, as the empty notes below
  // confirm.
  EXPECT_TRUE(probe->kept[0].isSettled());
  drain();
  EXPECT_TRUE(notes().empty());
}

}  // namespace
}  // namespace scripthost::testing
