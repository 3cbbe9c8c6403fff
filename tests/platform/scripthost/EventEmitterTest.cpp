/*
 * Sends events from a native emitter and checks which script listeners receive them, and what
 * standard error says when an event goes nowhere. Subscribing in the script raises the native
 * listener count and removing lowers it; sendEvent then delivers by event name. The tests load a
 * script, drain the queued work, act from native code and drain again before reading the notes
 * that listeners left through the Probe module. Warnings are seen only if capture starts before
 * the send that causes them.
 */
#include "tests/platform/scripthost/ScriptHostTest.h"

namespace scripthost::testing {
namespace {

using foundation::Value;
using ::testing::HasSubstr;
using ::testing::Not;

class EventEmitterTest : public ScriptHostTest {
 protected:
  std::shared_ptr<TestEmitter> emitter() const { return host_->module<TestEmitter>(); }
};

// note([x]) turns up in notes() as x, so the doubled brackets record a whole array as one value.
// The second listener is a function rather than an arrow because an arrow would ignore the context
// object passed as third argument. The globals let later evaluate calls reach the subscriptions.
constexpr const char* kListening = R"JS(
const P = NativeModules.Probe;
const emitter = new NativeEventEmitter(NativeModules.TestEmitter);
globalThis.subscriptions = {
  first: emitter.addListener('ping', body => P.note([['first', body === undefined ? 'undefined' : body]])),
  second: emitter.addListener('ping', function (body) { P.note([['second', this && this.tag]]); }, {tag: 'context'}),
  pong: emitter.addListener('pong', body => P.note([['pong', body === undefined ? 'undefined' : body]])),
};
globalThis.emitter = emitter;
AppRegistry.registerComponent('Test', () => () => {});
)JS";

TEST_F(EventEmitterTest, SubscribingAndUnsubscribingReachTheNativeListenerCount) {
  start(kListening);
  drain();
  // Counts subscriptions, not event names: two for ping plus one for pong.
  EXPECT_EQ(emitter()->listenerCount(), 3);

  EXPECT_EQ(evaluate("subscriptions.pong.remove(); subscriptions.pong.remove();"), "");
  EXPECT_EQ(emitter()->listenerCount(), 2) << "a second remove() counts nothing";

  // A failed check throws inside the script, so the empty result means that both held. Removing by
  // name must take both ping listeners off the native count, 2 to 0.
  EXPECT_EQ(evaluate("if (emitter.listenerCount('ping') !== 2) throw new Error('js count');"
                     "emitter.removeAllListeners('ping');"
                     "if (emitter.listenerCount('ping') !== 0) throw new Error('js count after');"),
            "");
  EXPECT_EQ(emitter()->listenerCount(), 0);
}

TEST_F(EventEmitterTest, EventsReachEveryListenerForTheirNameWithTheBody) {
  start(kListening);
  drain();
  // The literal is split after \xFF because a following b would be read as another hex digit. That
  // byte arrives as U+FFFD.
  emitter()->sendEvent("ping", Value{{"reps", 8},
                                     {"text", "Día é"},
                                     {"broken",
                                      "a\xFF"
                                      "b"}});
  emitter()->sendEvent("pong");
  drain();
  EXPECT_EQ(notes(), (std::vector<Value>{
                         Value::parse(R"(["first", {"reps": 8.0, "text": "Día é", "broken": "a\uFFFDb"}])"),
                         Value::parse(R"(["second", "context"])"),
                         Value::parse(R"(["pong", "undefined"])"),
                     }));
}

TEST_F(EventEmitterTest, WithoutListenersOrHostOrSupportTheEventIsDroppedWithAWarning) {
  auto standalone = std::make_shared<TestEmitter>();
  captureStandardError();
  standalone->sendEvent("ping");
  start(R"JS(
    const e = new NativeEventEmitter(NativeModules.TestEmitter);
    e.addListener('pong', () => NativeModules.Probe.note(['pong']));
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  emitter()->sendEvent("ping");  // listeners exist, but none for ping: delivered to nobody, no warning
  emitter()->sendEvent("loadHistory");
  EXPECT_EQ(emitter()->listenerCount(), 1);
  // Held across stop() so the same emitter can be used once its host has stopped.
  auto kept = emitter();
  host_->stop();
  kept->sendEvent("pong");
  drain();
  const std::string warnings = captured();
  EXPECT_THAT(warnings, HasSubstr("[scripthost] Sending \"ping\" while the script host is not running.\n"));
  EXPECT_THAT(warnings, HasSubstr("[scripthost] \"loadHistory\" is not a supported event type for TestEmitter. "
                                  "Supported events are: \"ping\", \"pong\".\n"));
  EXPECT_THAT(warnings, HasSubstr("[scripthost] Sending \"pong\" while the script host is not running.\n"));
  // The pong listener keeps the total at 1, so the ping nobody hears must not trigger this
  // warning.
  EXPECT_THAT(warnings, Not(HasSubstr("no listeners")));
  EXPECT_TRUE(notes().empty());
}

TEST_F(EventEmitterTest, NoListenersLeftMeansNoDelivery) {
  start(R"JS(
    new NativeEventEmitter(NativeModules.TestEmitter).addListener('ping', () => NativeModules.Probe.note(['ping'])).remove();
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  // Starts after loading, since the whole output is compared below.
  captureStandardError();
  emitter()->sendEvent("ping");
  drain();
  EXPECT_EQ(captured(), "[scripthost] Sending \"ping\" with no listeners registered.\n");
  EXPECT_TRUE(notes().empty());
}

TEST_F(EventEmitterTest, AThrowingListenerIsReportedAndTheOthersStillRun) {
  start(R"JS(
    const e = new NativeEventEmitter(NativeModules.TestEmitter);
    e.addListener('ping', () => {
      throw new Error('listener broke');
    });
    e.addListener('ping', () => NativeModules.Probe.note(['survivor']));
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  captureStandardError();
  emitter()->sendEvent("ping");
  emitter()->sendEvent("ping");
  drain();
  const std::string output = captured();
  EXPECT_THAT(
      output,
      HasSubstr("[scripthost] Uncaught error in a listener for \"ping\": main.jsbundle:4: Error: listener broke\n"));
  EXPECT_EQ(notes(), (std::vector<Value>{"survivor", "survivor"}));
  EXPECT_TRUE(host_->isRunning());
}

}  // namespace
}  // namespace scripthost::testing
