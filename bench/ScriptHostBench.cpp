// Script → native method dispatch: from the moment the script makes the call to the moment the
// method starts on its module queue. The script stamps the call with the same steady clock the
// method reads, so the hop to the JS thread that starts each round is not counted. Also what a
// call costs the JS thread, and awaited calls on a module's own queue beside one on the JS thread.
// The hop's floor, a plain wake of one sleeping thread by another, runs beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/scripthost/JSConversion.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/ScriptHost.h"

namespace {

double nowNanoseconds() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

class BenchModule : public scripthost::NativeModule {
 public:
  void ping(std::optional<double> calledAt) {
    const double latency = nowNanoseconds() - calledAt.value_or(0);
    std::lock_guard lock(mutex_);
    latencies_.push_back(latency);
    arrived_.notify_all();
  }
  void record(const std::optional<scripthost::Object>&) {}
  void echo(std::optional<double> value, scripthost::Promise promise) { promise.resolve(value.value_or(0)); }

  // Waits until `count` pings have arrived since the last take, and returns their latencies.
  std::vector<double> take(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return latencies_.size() >= count; });
    return std::exchange(latencies_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<double> latencies_;
};

scripthost::ModuleClass benchModuleClass() {
  return scripthost::describeModule<BenchModule>({
      .className = "BenchModule",
      .scriptName = "Bench",
      .methods = {scripthost::method("ping", &BenchModule::ping), scripthost::method("record", &BenchModule::record),
                  scripthost::method("echo", &BenchModule::echo)},
  });
}

// The same method on the JS thread, as Linking's.
class JSThreadBenchModule : public BenchModule {};
scripthost::ModuleClass jsThreadBenchModuleClass() {
  return scripthost::describeModule<JSThreadBenchModule>({
      .className = "JSThreadBenchModule",
      .scriptName = "BenchOnJS",
      .methodQueue = scripthost::MethodQueue::javaScriptThread,
      .methods = {scripthost::method("echo", &JSThreadBenchModule::echo)},
  });
}

constexpr const char* kBundle = R"JS(
const B = NativeModules.Bench;
globalThis.fire = () => B.ping(benchNow());
globalThis.burst = n => { for (let i = 0; i < n; ++i) B.ping(benchNow()); };
// Awaits n calls in a row and reports the time through done(ms), checking every answer.
globalThis.awaited = async (module, n) => {
  const start = benchNow();
  for (let i = 0; i < n; ++i)
    if ((await module.echo(i)) !== i) throw new Error('echo ' + i + ' came back wrong');
  done((benchNow() - start) / 1e6);
};
globalThis.cost = n => {
  const set = {workoutName: 'Upper Body Power', totalSets: 5, reps: [8, 8, 6], isResting: true};
  const start = benchNow();
  for (let i = 0; i < n; ++i) B.record(set);
  return (benchNow() - start) / n;
};
AppRegistry.registerComponent('Bench', () => () => {});
)JS";

JSValueRef benchNow(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeNumber(ctx, nowNanoseconds());
}

// One host for the whole run: starting JavaScriptCore is not what is measured here.
struct Fixture {
  Fixture() {
    const auto path = std::filesystem::temp_directory_path() / "scripthost_bench.jsbundle";
    std::ofstream(path) << kBundle;
    host =
        std::make_unique<scripthost::ScriptHost>(scripthost::Settings{.bundleURL = path, .rootComponentName = "Bench"},
                                                 std::vector{benchModuleClass(), jsThreadBenchModuleClass()});
    host->start();
    dispatch::RunLoop::runUntil([&] { return host->loadState() != scripthost::LoadState::loading; });
    module = host->module<BenchModule>();
    evaluate("void 0", [](JSContextRef ctx, JSValueRef) {
      JSStringRef name = scripthost::makeJSString("benchNow");
      JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name,
                          JSObjectMakeFunctionWithCallback(ctx, name, benchNow), kJSPropertyAttributeNone, nullptr);
      JSStringRelease(name);
    });
  }

  // Runs the script on the JS thread and waits for it there.
  void evaluate(const std::string& source, const std::function<void(JSContextRef, JSValueRef)>& then = {}) const {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    host->invokeOnJSThread([&](JSContextRef ctx) {
      JSStringRef script = scripthost::makeJSString(source);
      JSValueRef result = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
      JSStringRelease(script);
      if (then) then(ctx, result);
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }

  std::unique_ptr<scripthost::ScriptHost> host;
  std::shared_ptr<BenchModule> module;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void reportPercentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["median_us"] = at(0.50) / 1000;
  state.counters["p99_us"] = at(0.99) / 1000;
  state.counters["max_us"] = samples.back() / 1000;
}

// One call at a time into an idle module queue.
void BM_DispatchLatency(benchmark::State& state) {
  auto& f = fixture();
  std::vector<double> all;
  for (auto _ : state) {
    f.host->invokeOnJSThread([](JSContextRef ctx) {
      JSStringRef script = scripthost::makeJSString("fire()");
      JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
      JSStringRelease(script);
    });
    const double latency = f.module->take(1).front();
    state.SetIterationTime(latency / 1e9);
    all.push_back(latency);
  }
  reportPercentiles(state, std::move(all));
}
BENCHMARK(BM_DispatchLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// The floor of the hop above, in the same run: one thread wakes another that sleeps on a
// condition variable, and the woken thread reads the clock. No script, no queue, no engine.
void BM_ThreadHopFloor(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake, back;
  double sentAt = 0;
  std::vector<double> all;
  bool sent = false, stop = false;
  std::thread sleeper([&] {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return sent || stop; });
      if (stop) return;
      all.push_back(nowNanoseconds() - sentAt);
      sent = false;
      back.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    // As a module queue that has gone idle: its thread sleeps before each call.
    back.wait(lock, [&] { return !sent; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    lock.lock();
    sentAt = nowNanoseconds();
    sent = true;
    wake.notify_one();
    back.wait(lock, [&] { return !sent; });
    state.SetIterationTime(all.back() / 1e9);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_one();
  sleeper.join();
  reportPercentiles(state, std::move(all));
}
BENCHMARK(BM_ThreadHopFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// A burst of calls from one loop: later calls wait behind earlier ones on the module queue.
void BM_DispatchLatencyInBursts(benchmark::State& state) {
  auto& f = fixture();
  const auto burst = static_cast<std::size_t>(state.range(0));
  std::vector<double> all;
  for (auto _ : state) {
    f.host->invokeOnJSThread([burst](JSContextRef ctx) {
      JSStringRef script = scripthost::makeJSString("burst(" + std::to_string(burst) + ")");
      JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
      JSStringRelease(script);
    });
    auto latencies = f.module->take(burst);
    double sum = 0;
    for (double latency : latencies) sum += latency;
    state.SetIterationTime(sum / latencies.size() / 1e9);
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  reportPercentiles(state, std::move(all));
}
BENCHMARK(BM_DispatchLatencyInBursts)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// What a call costs the JS thread itself: checking and copying a small object, then queueing.
void BM_ScriptSideCallCost(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    double perCall = 0;
    f.evaluate("cost(1000)",
               [&](JSContextRef ctx, JSValueRef result) { perCall = JSValueToNumber(ctx, result, nullptr); });
    state.SetIterationTime(perCall / 1e9);
    dispatch::RunLoop::runUntilIdle();
  }
}
BENCHMARK(BM_ScriptSideCallCost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// 10 000 awaited promise calls in a row: on the module's own queue, each is a hop there and one
// back to the JS thread; on the JS thread (arg 1), only the settlement's turn.
void BM_AwaitedCalls(benchmark::State& state) {
  auto& f = fixture();
  const bool onJSThread = state.range(0) == 1;
  constexpr int kCalls = 10000;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<double> ms;
    std::string failure;
    f.evaluate("void 0", [&](JSContextRef ctx, JSValueRef) {
      auto* context = new std::function<void(double)>([&](double value) {
        std::lock_guard lock(mutex);
        ms = value;
        finished.notify_all();
      });
      JSClassDefinition definition = kJSClassDefinitionEmpty;
      definition.finalize = [](JSObjectRef object) {
        delete static_cast<std::function<void(double)>*>(JSObjectGetPrivate(object));
      };
      definition.callAsFunction = [](JSContextRef c, JSObjectRef function, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef*) -> JSValueRef {
        (*static_cast<std::function<void(double)>*>(JSObjectGetPrivate(function)))(
            argc ? JSValueToNumber(c, argv[0], nullptr) : -1);
        return JSValueMakeUndefined(c);
      };
      JSClassRef doneClass = JSClassCreate(&definition);
      JSObjectRef done = JSObjectMake(ctx, doneClass, context);
      JSClassRelease(doneClass);
      JSStringRef name = scripthost::makeJSString("done");
      JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, done, kJSPropertyAttributeNone, nullptr);
      JSStringRelease(name);
      const std::string call = std::string("awaited(NativeModules.") + (onJSThread ? "BenchOnJS" : "Bench") + ", " +
                               std::to_string(kCalls) + ").catch(e => done(-1))";
      JSStringRef script = scripthost::makeJSString(call);
      JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
      JSStringRelease(script);
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return ms.has_value(); });
    if (*ms < 0) {
      state.SkipWithError("an awaited call came back wrong");
      break;
    }
    state.SetIterationTime(*ms / 1000 / kCalls);
  }
}
BENCHMARK(BM_AwaitedCalls)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
