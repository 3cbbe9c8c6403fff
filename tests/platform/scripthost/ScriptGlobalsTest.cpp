/*
 * Exercises what the host gives a script besides its modules: timers, console, microtasks, module
 * lookup objects and the reporting of uncaught errors. Bundles run in a real host while a manual
 * clock decides when timers come due, so deadlines are exact and no test sleeps through them.
 * Results come back as notes from the probe module, as captured standard error, or through an
 * error observer. Only the test of endless loops measures real time, since it is about stopping a
 * busy thread.
 */
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "platform/scripthost/JSConversion.h"
#include "platform/scripthost/Prelude.h"
#include "tests/platform/scripthost/ScriptHostTest.h"

namespace scripthost::testing {
namespace {

using foundation::Value;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ScriptGlobalsTest : public ScriptHostTest {
 protected:
  // Moves the clock, then waits until the script has noted `count` things in all.
  std::vector<Value> advanceUntilNotes(dispatch::Clock::duration by, std::size_t count) {
    // Moving the clock only makes timers due; their callbacks and the resulting notes arrive
    // through other queues, hence the wait. The five seconds are real time and merely bound a
    // failure. If the count is already reached, the wait has nothing to wait for.
    clock_->advance(by);
    EXPECT_TRUE(dispatch::RunLoop::runUntil([&] { return notes().size() >= count; }, 5s));
    return notes();
  }
};

TEST_F(ScriptGlobalsTest, TimersFireInDeadlineOrderAsTheClockMoves) {
  start(R"JS(
    const note = label => NativeModules.Probe.note([label]);
    setTimeout((a, b) => note(`timeout ${a}${b}`), 1000, 'x', 'y');
    setTimeout(() => note('half'), 500);
    clearTimeout(setTimeout(() => note('cleared'), 100));
    let ticks = 0;
    const interval = setInterval(() => {
      note(`tick ${++ticks}`);
      if (ticks === 3) clearInterval(interval);
    }, 300);
    setTimeout(() => note('zero'), 0);
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  // The steps add up to 0, 299, 300, 500, 600, 900 and 1000 ms. Ticks come due at 300, 600 and
  // 900, "half" at 500 and the timeout at 1000, so each step after the second brings exactly one
  // new note.
  EXPECT_EQ(advanceUntilNotes(0ms, 1), (std::vector<Value>{"zero"}));
  // One note is already there, so this does not wait for a wrong one to turn up. A timer that
  // fired early, or the cleared one due at 100 ms, would still upset the later checks of the last
  // note or the final count.
  EXPECT_EQ(advanceUntilNotes(299ms, 1).size(), 1u);
  EXPECT_EQ(advanceUntilNotes(1ms, 2).back(), "tick 1");
  EXPECT_EQ(advanceUntilNotes(200ms, 3).back(), "half");
  EXPECT_EQ(advanceUntilNotes(100ms, 4).back(), "tick 2");
  EXPECT_EQ(advanceUntilNotes(300ms, 5).back(), "tick 3");
  EXPECT_EQ(advanceUntilNotes(100ms, 6).back(), "timeout xy");
  // Everything has fired or been cleared: nothing keeps the app alive any more.
  drain();
  // The interval cleared itself on its third tick; had it survived, an hour would bring many more
  // ticks and break the count of six.
  clock_->advance(1h);
  drain();
  EXPECT_EQ(notes().size(), 6u);
}

TEST_F(ScriptGlobalsTest, AThrowingTimerIsReportedAndTheScriptKeepsRunning) {
  start(R"JS(
    let runs = 0;
    const interval = setInterval(() => {
      if (++runs === 3) clearInterval(interval);
      NativeModules.Probe.note([runs]);
      throw new Error(`tick ${runs} failed`);
    }, 10);
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  captureStandardError();
  // The clock moves one period at a time and each note is awaited before the next step, giving one
  // run per step. The callback notes and clears before it throws, so the error cannot prevent
  // either.
  advanceUntilNotes(10ms, 1);
  advanceUntilNotes(10ms, 2);
  advanceUntilNotes(10ms, 3);
  drain();
  const std::string output = captured();
  EXPECT_THAT(output, HasSubstr("[scripthost] Uncaught error in a timer: main.jsbundle:6: Error: tick 1 failed\n"));
  EXPECT_THAT(output, HasSubstr("tick 3 failed"));
  EXPECT_EQ(notes(), (std::vector<Value>{1.0, 2.0, 3.0}));
}

TEST_F(ScriptGlobalsTest, StoppingTheHostCancelsPendingTimers) {
  start(R"JS(
    setTimeout(() => NativeModules.Probe.note(['late']), 60000);
    setInterval(() => {}, 1000);
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  auto probe = this->probe();
  host_->stop();
  drain();  // would wait out its timeout if a script timer still counted as pending work
  clock_->advance(1h);
  drain();
  EXPECT_TRUE(probe->log.notes().empty());
}

// The engine asks the host at every check whether the script may go on, not only at the first:
// each loop here runs past several checks before the host stops.
TEST_F(ScriptGlobalsTest, StoppingEndsAScriptStuckInALoopHoweverLongItHasRun) {
  // Each outer loop catches whatever is thrown inside it and goes on, so an end that the script
  // could catch would not end it. The last two also note any unexpected error, which makes such a
  // catch visible. In the third, 17 strings of 1 MiB exceed the 16 MiB cap.
  const std::vector<std::string> loops = {
      "for (;;) { try { for (;;) {} } catch (e) {} }",
      // Ended inside a native call's argument: not turned into an error the script could catch.
      "const P = NativeModules.Probe;"
      "for (;;) { try { P.object({get x() { for (;;) {} }}); } catch (e) { P.note([String(e)]); } }",
      // Most of the time goes to converting 16 MiB of arguments, each call refused at the cap.
      "const P = NativeModules.Probe; const mb = 'x'.repeat(1 << 20);"
      "const big = Object.fromEntries(Array.from({length: 17}, (_, i) => ['k' + i, mb]));"
      "for (;;) { try { P.object(big); } catch (e) { if (!e.message.includes('too large')) P.note([String(e)]); } }",
  };
  for (const std::string& loop : loops) {
    SCOPED_TRACE(loop);
    // start() waits for the load to end, so the endless loop cannot be the bundle itself; it is
    // evaluated afterwards.
    start("AppRegistry.registerComponent('Test', () => () => {});");
    clockid_t jsThreadTime{};
    // The lambda writes to a local by reference. The drain below lets it finish before the clock
    // id is used.
    ASSERT_TRUE(host_->invokeOnJSThread([&](JSContextRef) { pthread_getcpuclockid(pthread_self(), &jsThreadTime); }));
    drain();
    // The loop is captured by value because this returns before the script has ended, and no drain
    // follows that could wait for it.
    ASSERT_TRUE(host_->invokeOnJSThread([loop](JSContextRef ctx) {
      JSStringRef script = makeJSString(loop);
      JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
      JSStringRelease(script);
    }));
    // The checks count the JS thread's own time, a quarter of a second each; polled, as no
    // event tells of them.
    auto spent = [&] {
      // This reads processor time used by the JS thread, not elapsed time, so a thread that was
      // starved on a busy machine is not mistaken for one that ran long.
      timespec time{};
      clock_gettime(jsThreadTime, &time);
      return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    // The limit uses the steady clock because the manual clock stands still here.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (spent() < 600ms && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    // With checks a quarter of a second apart, 600 ms lies beyond the second one at about 500 ms.
    ASSERT_GE(spent(), 600ms) << "the loop never ran";

    const auto stopping = std::chrono::steady_clock::now();
    // stop() runs on another thread so that this one can time it. The future's destructor would
    // wait for that thread, so simply failing the test could hang here; the branch below ends the
    // process instead.
    auto stopped = std::async(std::launch::async, [&] { host_->stop(); });  // joins the JS thread
    if (stopped.wait_for(10s) != std::future_status::ready) {
      std::fprintf(stderr, "FAILED: stop() did not end the loop `%s`\n", loop.c_str());
      std::abort();  // the JS thread can be neither joined nor left behind
    }
    // A quarter of a second of the thread's time; more on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_FALSE(host_->isRunning());
    // Holding the probe lets its log be read after the host is gone; notes() would need the host.
    auto probe = this->probe();
    host_.reset();
    drain();
    // The message is built only on failure, so the first note is not read from an empty list.
    EXPECT_TRUE(probe->log.notes().empty()) << "caught: " << probe->log.notes()[0].dump();
  }
}

TEST_F(ScriptGlobalsTest, ConsoleWritesEachCallAsOneLineOnStandardError) {
  captureStandardError();
  start(R"JS(
    const circular = {name: 'c'};
    circular.self = circular;
    console.log('sets', 5, true, null, undefined, {reps: [8, 8], 'odd key': 'x'});
    console.info('nested', {a: {b: {c: {d: {e: {f: 1}}}}}}, circular, function named() {});
    console.warn('careful');
    console.error(new Error('bad').message);
    console.debug(new Map([[1, 'one']]), new Set(['s']), Symbol('sym'), 12n, 'é\uD800');
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  EXPECT_EQ(captured(),
            "[script] sets 5 true null undefined { reps: [ 8, 8 ], \"odd key\": \"x\" }\n"
            "[script] nested { a: { b: { c: { d: { e: [Object] } } } } } { name: \"c\", self: [Circular] } "
            "[Function: named]\n"
            "[script] warning: careful\n"
            "[script] error: bad\n"
            "[script] Map(1) { 1 => \"one\" } Set(1) { \"s\" } Symbol(sym) 12n é\xEF\xBF\xBD\n");
}

TEST_F(ScriptGlobalsTest, MicrotasksRunAfterTheCodeThatQueuedThem) {
  start(R"JS(
    const note = label => NativeModules.Probe.note([label]);
    Promise.resolve().then(() => note('promise job'));
    queueMicrotask(() => note('microtask'));
    (async () => {
      await null;
      note('after await');
      const value = await NativeModules.Probe.settle('resolve');
      note(value);
    })();
    note('synchronous');
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  // Synchronous code finishes first, then the three queued jobs run in the order they were queued.
  // The settled value comes last because it has to travel through the module.
  EXPECT_EQ(notes(), (std::vector<Value>{"synchronous", "promise job", "microtask", "after await",
                                         Value::parse(R"({"ok": true})")}));
}

TEST_F(ScriptGlobalsTest, UnhandledRejectionsAreReportedWithTheirLine) {
  captureStandardError();
  start(R"JS(AppRegistry.registerComponent('Test', () => () => {});
    Promise.reject(new Error('nobody listens'));
    NativeModules.Probe.settle('resolve').then(() => {
      throw new Error('then broke');
    });
  )JS");
  drain();
  const std::string output = captured();
  EXPECT_THAT(output, HasSubstr("[scripthost] Uncaught error in a promise: main.jsbundle:2: Error: nobody listens\n"));
  EXPECT_THAT(output, HasSubstr("[scripthost] Uncaught error in a promise: main.jsbundle:4: Error: then broke\n"));
  EXPECT_EQ(host_->loadState(), LoadState::finished);
}

TEST_F(ScriptGlobalsTest, ReactNativesModuleLookupsFindTheSameModuleObjects) {
  start(R"JS(
    const note = value => NativeModules.Probe.note([value]);
    note(nativeModuleProxy.Probe === NativeModules.Probe && __turboModuleProxy('Probe') === NativeModules.Probe);
    note(Object.keys(nativeModuleProxy).join(' ') === Object.keys(NativeModules).join(' '));
    note(__turboModuleProxy('NoSuchModule'));
    nativeModuleProxy.Probe = 'replaced';
    note(typeof nativeModuleProxy.Probe.note);
    AppRegistry.registerComponent('Test', () => () => {});
  )JS");
  drain();
  // The unknown module arrives as null, and the assignment to the proxy neither throws nor
  // replaces the module.
  EXPECT_EQ(notes(), (std::vector<Value>{true, true, nullptr, "function"}));
}

TEST_F(ScriptGlobalsTest, UncaughtErrorsReachObserversOnTheMainQueueWithTheirStack) {
  captureStandardError();
  start(R"JS(AppRegistry.registerComponent('Test', () => () => {});
    function g() {
      throw new Error('deep');
    }
    function f() { g(); }
    setTimeout(function tick() { f(); }, 10);
    setTimeout(() => setTimeout('not a function', 1), 20);
    setTimeout(() => Promise.reject('a bare reason'), 30);
  )JS");
  std::vector<ScriptError> heard;
  // Registering after the load misses nothing, because the earliest timer waits for the clock to
  // reach 10 ms.
  host_->onUncaughtError([&](const ScriptError& error) {
    EXPECT_TRUE(dispatch::RunLoop::isMainThread());
    heard.push_back(error);
  });
  clock_->advance(30ms);
  drain();
  const std::string output = captured();
  ASSERT_EQ(heard.size(), 3u) << output;

  EXPECT_EQ(heard[0].description(), "main.jsbundle:3: Error: deep");
  ASSERT_EQ(heard[0].stack.size(), 3u) << heard[0].withStack();
  // The prefixes stop after the line number, leaving the column open. Frames run from the
  // innermost call outwards.
  EXPECT_THAT(heard[0].stack[0], ::testing::StartsWith("g (main.jsbundle:3:"));
  EXPECT_THAT(heard[0].stack[1], ::testing::StartsWith("f (main.jsbundle:5:"));
  EXPECT_THAT(heard[0].stack[2], ::testing::StartsWith("tick (main.jsbundle:6:"));
  EXPECT_THAT(output, HasSubstr("[scripthost] Uncaught error in a timer: " + heard[0].withStack() + "\n"));

  // Thrown by the host's own code for the script: placed where the script called it.
  EXPECT_EQ(heard[1].description(), "main.jsbundle:7: TypeError: setTimeout: the callback must be a function");
  ASSERT_EQ(heard[1].stack.size(), 1u) << heard[1].withStack();
  EXPECT_THAT(heard[1].stack[0], ::testing::StartsWith("main.jsbundle:7:"));

  EXPECT_EQ(heard[2].description(), "a bare reason");
  // The reason is a plain string rather than an Error, so there is no stack to take.
  EXPECT_TRUE(heard[2].stack.empty());

  // A stack the script wrote itself is shown in bounds.
  heard.clear();
  // The empty result says only that scheduling the timer threw nothing; the forged error is thrown
  // later, inside the callback.
  EXPECT_EQ(evaluate(R"JS(
    setTimeout(() => {
      const error = new Error('forged');
      error.stack = 'x@'.repeat(100000) + '\n' + 'f@main.jsbundle:1:1\n'.repeat(1000) + '@\n:\n (:1:1)\n';
      throw error;
    }, 0);
  )JS"),
            "");
  clock_->advance(1ms);
  drain();
  ASSERT_EQ(heard.size(), 1u);
  // 64 frames plus the closing line that counts the rest.
  ASSERT_EQ(heard[0].stack.size(), 65u);
  // The first forged frame is 200,000 characters long and must be cut.
  EXPECT_LE(heard[0].stack[0].size(), 520u);
  EXPECT_EQ(heard[0].stack[1], "f (main.jsbundle:1:1)");
  EXPECT_EQ(heard[0].stack.back(), "... 939 more");  // 1000 + 3 frames, 64 shown
  EXPECT_THAT(output, ::testing::Not(HasSubstr(detail::kPreludeURL)));
}

}  // namespace
}  // namespace scripthost::testing
