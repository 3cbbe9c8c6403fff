/*
 * Checks how a host makes its native modules, which queue or thread their methods run on, and what
 * becomes of queued work around start and stop. The fixture adds three modules to the base set:
 * one made on the main queue, one that blocks its queue until opened, and one whose methods run on
 * the JS thread. Scripts call them and leave notes through Probe, which the tests read after
 * waiting. A gate that a call is waiting on must be opened before drain, or the queue stays
 * blocked.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/scripthost/JSConversion.h"
#include "platform/scripthost/Linking.h"
#include "tests/platform/scripthost/ScriptHostTest.h"

namespace scripthost::testing {
namespace {

using foundation::Value;
using namespace std::chrono_literals;

// Asks to be made on the main queue and notes where that happened.
class MainSetupModule : public NativeModule {
 public:
  MainSetupModule() : madeOnMainThread(dispatch::RunLoop::isMainThread()) {}
  // Fixed during construction, so the test can read it later without a lock.
  const bool madeOnMainThread;
};

// Holds its queue until the test opens it.
class GateModule : public NativeModule {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a call through at once if the gate is already open, and guards against
    // spurious wakeups. Nothing closes the gate again, so one open() releases later calls too.
    opened_.wait(lock, [&] { return open_; });
    // Counts calls that got through the gate, not calls that are still held.
    ++waited;
  }
  void open() {
    std::lock_guard lock(mutex_);
    // Set under the mutex that wait() checks it with, so a waiter cannot miss the change between
    // its check and its sleep.
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;

 public:
  // Atomic because the module's queue increments it while the test reads it from another thread.
  std::atomic<int> waited{0};
};

ModuleClass gateClass() {
  return describeModule<GateModule>(
      {.className = "GateModule", .scriptName = "Gate", .methods = {method("wait", &GateModule::wait)}});
}

// Runs its methods on the JS thread and says where it ran.
class JSThreadModule : public NativeModule {
 public:
  void where(Promise promise) {
    promise.resolve(Value{{"onItsQueue", methodQueue()->isCurrent()}, {"onMain", dispatch::RunLoop::isMainThread()}});
  }
  // Throws to show that a native exception is logged and the calling script carries on.
  void fail() { throw std::runtime_error("the method failed"); }
};

ModuleClass jsThreadClass() {
  return describeModule<JSThreadModule>({
      .className = "JSThreadModule",
      .scriptName = "OnJS",
      .methodQueue = MethodQueue::javaScriptThread,
      .methods = {method("where", &JSThreadModule::where), method("fail", &JSThreadModule::fail)},
  });
}

class ModuleHostingTest : public ScriptHostTest {
 protected:
  std::vector<ModuleClass> moduleClasses() const override {
    auto classes = ScriptHostTest::moduleClasses();
    // Without a scriptName, the script sees this module under its class name, as the sorted key
    // list further down shows.
    classes.push_back(
        describeModule<MainSetupModule>({.className = "MainSetupModule", .requiresMainQueueSetup = true}));
    classes.push_back(gateClass());
    classes.push_back(jsThreadClass());
    return classes;
  }

  // Opens the gate before the base teardown, so a test that ended early leaves no call blocked.
  // The host may already be gone, hence the check.
  void TearDown() override {
    if (host_)
      if (auto gate = host_->module<GateModule>()) gate->open();
    ScriptHostTest::TearDown();
  }
};

constexpr const char* kEmptyApp = "AppRegistry.registerComponent('Test', () => () => {});";

TEST_F(ModuleHostingTest, EveryHostMakesItsOwnInstanceOfEachModuleWithItsOwnQueue) {
  start(kEmptyApp);
  drain();
  auto first = probe();
  ASSERT_TRUE(first);
  // Looking up by type and by script name must give the same instance.
  EXPECT_EQ(host_->module("Probe"), first);
  EXPECT_EQ(host_->module("ProbeModule"), nullptr) << "published under its declared name only";
  EXPECT_EQ(first->moduleName(), "Probe");
  EXPECT_EQ(first->methodQueue()->label(), "com.liftwright.ProbeQueue");
  EXPECT_EQ(host_->module("TestEmitter")->methodQueue()->label(), "com.liftwright.TestEmitterQueue");
  EXPECT_NE(host_->module("TestEmitter")->methodQueue(), first->methodQueue());
  EXPECT_TRUE(host_->module<MainSetupModule>()->madeOnMainThread);

  // Same settings and module classes, yet the second host must build its own instances, and
  // stopping the first must leave them connected.
  ScriptHost second(host_->settings(), moduleClasses());
  second.start();
  drain();
  EXPECT_NE(second.module<ProbeModule>(), first);
  EXPECT_TRUE(first->isHostConnected());
  host_->stop();
  EXPECT_FALSE(first->isHostConnected());
  EXPECT_TRUE(second.module<ProbeModule>()->isHostConnected());
}

TEST_F(ModuleHostingTest, CallsReturnAtOnceAndABusyModuleHoldsUpOnlyItsOwnQueue) {
  // The gate is held from the first call on, yet the script must go on. These methods return
  // undefined at once, and text.call(null) shows that they do not depend on their receiver.
  start(R"JS(
    const results = [NativeModules.Gate.wait(), NativeModules.Probe.text('after')];
    NativeModules.Probe.note([[results.map(r => typeof r), typeof NativeModules.Probe.text,
                               NativeModules.Probe.text.name, Object.keys(NativeModules).sort()]]);
    NativeModules.Probe.text.call(null, 'called');
    NativeModules.Probe.note(['done']);
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  // Waits for the two notes rather than draining, because the Gate call is still pending.
  ASSERT_TRUE(dispatch::RunLoop::runUntil([&] { return notes().size() == 2; }, 10s))
      << "the Gate module's queue held up the script or another module";
  EXPECT_EQ(notes()[0], Value::parse(R"([["undefined", "undefined"], "function", "text",
                                          ["Gate", "Linking", "MainSetupModule", "OnJS", "Probe", "SourceCode", "TestEmitter"]])"));
  const auto calls = probe()->log.calls();
  // The log holds calls in order: text('after') is 0, the first note 1, text('called') 2 and the
  // last note 3.
  EXPECT_EQ(calls.at(0).arguments, Value::parse(R"(["after"])"));
  EXPECT_EQ(calls.at(2).arguments, Value::parse(R"(["called"])"));
  host_->module<GateModule>()->open();
  drain();
}

TEST_F(ModuleHostingTest, AModuleOfTheJSThreadRunsAtTheCallAndSettlesAfterTheCallersTurn) {
  captureStandardError();
  // The method runs during the call itself, but a then callback waits for the current turn to end.
  // The note of settled is therefore false and comes before the resolved object.
  start(R"JS(
    let settled = false;
    const where = NativeModules.OnJS.where().then(w => { settled = true; return w; });
    NativeModules.OnJS.fail();
    NativeModules.Probe.note([settled]);
    where.then(w => NativeModules.Probe.note([w]));
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  EXPECT_EQ(notes(), (std::vector<Value>{false, Value{{"onItsQueue", true}, {"onMain", false}}}));
  EXPECT_NE(captured().find("[scripthost] uncaught exception in OnJS.fail: the method failed"), std::string::npos)
      << captured();
  // Linking shares the JS thread's queue, while Probe has one of its own.
  EXPECT_EQ(host_->module("Linking")->methodQueue(), host_->module("OnJS")->methodQueue());
  EXPECT_NE(host_->module("Probe")->methodQueue(), host_->module("OnJS")->methodQueue());
}

TEST_F(ModuleHostingTest, CallsQueuedWhenTheHostGoesAwayStillRun) {
  start("NativeModules.Gate.wait(); NativeModules.Gate.wait();\n" + std::string(kEmptyApp));
  // Taken before the reset, since the gate can no longer be looked up once the host is gone.
  auto gate = host_->module<GateModule>();
  host_.reset();  // the second call, held up behind the first, outlives the host and its classes
  gate->open();
  drain();
  EXPECT_EQ(gate->waited.load(), 2);
}

TEST_F(ModuleHostingTest, InvokeOnJSThreadRunsQueuedWorkOnlyWhileTheHostRuns) {
  ScriptHost host(Settings{.bundleURL = std::nullopt});
  // Returns false before start, and the work is dropped rather than kept for later.
  EXPECT_FALSE(host.invokeOnJSThread([](JSContextRef) { ADD_FAILURE() << "ran before start"; }));

  start(kEmptyApp);
  // Shared ownership keeps the counter and thread id alive for as long as any queued task holds
  // them.
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto thread = std::make_shared<std::thread::id>();
  // fetch_add returns the old value, so comparing it with i demands the order 0, 1, 2.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(host_->invokeOnJSThread([ran, thread, i](JSContextRef ctx) {
      // In order, on one thread that is neither the caller's nor the main thread.
      EXPECT_EQ(ran->fetch_add(1), i);
      EXPECT_FALSE(dispatch::RunLoop::isMainThread());
      *thread = std::this_thread::get_id();
      JSStringRef source = makeJSString("NativeModules.Probe.note(['from native'])");
      JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
      JSStringRelease(source);
    }));
  drain();  // the work counts as pending until it has run
  EXPECT_EQ(ran->load(), 3);
  EXPECT_NE(*thread, std::this_thread::get_id());
  EXPECT_EQ(notes().size(), 3u);

  // Kept from before the stop to check that a module refuses work just as its host does.
  auto probe = this->probe();
  host_->stop();
  EXPECT_FALSE(host_->invokeOnJSThread([](JSContextRef) { ADD_FAILURE() << "ran after stop"; }));
  EXPECT_FALSE(probe->invokeOnJSThread([](JSContextRef) { ADD_FAILURE() << "ran after stop"; }));
  host_->stop();  // a second stop is harmless
  drain();
}

TEST_F(ModuleHostingTest, ANameAlreadyTakenIsRefused) {
  captureStandardError();
  // Clashes are settled in the constructor, so the messages are complete before start. The first
  // class to claim a name keeps it, and the host's own Linking comes ahead of the list passed in.
  ScriptHost host(Settings{},
                  {gateClass(), describeModule<MainSetupModule>({.className = "OtherGate", .scriptName = "Gate"}),
                   describeModule<GateModule>({.className = "MyLinking", .scriptName = "Linking"})});
  EXPECT_EQ(captured(),
            "[scripthost] A module named Gate is already registered (by GateModule); OtherGate is ignored.\n"
            "[scripthost] A module named Linking is already registered (by Linking); MyLinking is ignored.\n");
  // These settings name no bundle, so the load fails; its report is captured and discarded. The
  // modules are made all the same.
  captureStandardError();
  host.start();
  drain();
  captured();
  EXPECT_FALSE(host.module<MainSetupModule>()) << "the refused class is not made";
  // The cast tells which class holds the name, which a non-null lookup alone would not.
  EXPECT_TRUE(std::dynamic_pointer_cast<GateModule>(host.module("Gate")));
  EXPECT_TRUE(std::dynamic_pointer_cast<Linking>(host.module("Linking"))) << "the host's own module keeps its name";
}

}  // namespace
}  // namespace scripthost::testing
