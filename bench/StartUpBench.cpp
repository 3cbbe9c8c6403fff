// Script start-up and the Live Activity action round trip, measured in process:
// - cold start: from making a script host on a 1 MB bundle to the bundle's first native call
//   (a fresh JavaScriptCore VM each time, the globals installed, the bundle read, parsed and run);
// - intent round trip: from the system running a Live Activity intent to the script's listener
//   calling back into native code.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "intents/LiveActivityIntents.h"
#include "intents/WorkoutEventEmitter.h"
#include "platform/appintents/IntentRunner.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/ScriptHost.h"
#include "simulator/device/Device.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

class Arrivals : public scripthost::NativeModule {
 public:
  static scripthost::ModuleClass moduleClass() {
    return scripthost::describeModule<Arrivals>({
        .className = "Arrivals",
        .methods = {scripthost::method("arrived", &Arrivals::arrived)},
    });
  }

  void arrived() {
    std::lock_guard lock(mutex());
    at() = Clock::now();
    ++count();
    signal().notify_all();
  }
  // Waits for the next arrival after `seen` and returns its moment.
  static Clock::time_point next(int& seen) {
    std::unique_lock lock(mutex());
    signal().wait(lock, [&] { return count() > seen; });
    seen = count();
    return at();
  }
  static int current() {
    std::lock_guard lock(mutex());
    return count();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& signal() {
    static std::condition_variable c;
    return c;
  }
  static Clock::time_point& at() {
    static Clock::time_point t;
    return t;
  }
  static int& count() {
    static int n = 0;
    return n;
  }
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// About 1 MB of a bundle's usual content: functions, string tables and object literals.
std::string megabyteBundle() {
  std::ostringstream out;
  out << "NativeModules.Arrivals.arrived();\n";
  for (int i = 0; out.tellp() < 1024 * 1024; ++i)
    out << "function screen" << i << "(props) { const label = 'Set ' + props.set + ' of ' + props.total;"
        << " return { type: 'View', key: " << i << ", children: [label, props.reps * " << i % 7 << "] }; }\n"
        << "const strings" << i << " = { title: 'Workout " << i << "', subtitle: 'Upper body, heavy day', "
        << "hint: 'Keep the bar path straight and breathe out on the way up' };\n";
  out << "AppRegistry.registerComponent('Liftwright', () => () => {});\n";
  return out.str();
}

void coldStartToFirstNativeCall(benchmark::State& state) {
  testsupport::TemporaryDirectory directory;
  const auto bundle = directory.path() / "main.jsbundle";
  std::ofstream(bundle) << megabyteBundle();
  std::vector<double> millis;
  for (auto _ : state) {
    int seen = Arrivals::current();
    const auto start = Clock::now();
    // The emitter too: an app's host makes and publishes more than one module of its own.
    scripthost::ScriptHost host({bundle, "Liftwright", foundation::Value::object(), std::nullopt},
                                {Arrivals::moduleClass(), liftwright::WorkoutEventEmitter::moduleClass()});
    host.start();
    const auto arrived = Arrivals::next(seen);
    const double elapsed = std::chrono::duration<double>(arrived - start).count();
    state.SetIterationTime(elapsed);
    millis.push_back(elapsed * 1e3);
    state.PauseTiming();
    dispatch::RunLoop::runUntilIdle();
    host.stop();
    state.ResumeTiming();
  }
  state.counters["median_ms"] = percentile(millis, 0.5);
  state.counters["p99_ms"] = percentile(millis, 0.99);
  state.counters["bundle_kB"] = static_cast<double>(std::filesystem::file_size(bundle)) / 1024;
}

void intentToScriptListener(benchmark::State& state) {
  testsupport::TemporaryDirectory directory;
  device::Device::setCurrent(std::make_shared<device::Device>(directory.path() / "device"));
  const auto bundle = directory.path() / "main.jsbundle";
  std::ofstream(bundle) << "new NativeEventEmitter(NativeModules.WorkoutEventEmitter)"
                           ".addListener('increaseReps', () => NativeModules.Arrivals.arrived());\n"
                           "AppRegistry.registerComponent('Liftwright', () => () => {});\n";
  // Declared as the app declares it; a second run finds it declared.
  appintents::IntentRunner::declare<liftwright::IncreaseRepsIntent>("IncreaseRepsIntent");
  scripthost::ScriptHost host({bundle, "Liftwright", foundation::Value::object(), std::nullopt},
                              {Arrivals::moduleClass(), liftwright::WorkoutEventEmitter::moduleClass()});
  host.start();
  dispatch::RunLoop::runUntilIdle();
  std::vector<double> micros;
  for (auto _ : state) {
    int seen = Arrivals::current();
    const auto start = Clock::now();
    appintents::IntentRunner::run("increaseReps");
    const double elapsed = std::chrono::duration<double>(Arrivals::next(seen) - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  dispatch::RunLoop::runUntilIdle();
  host.stop();
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  device::Device::setCurrent(nullptr);
}

BENCHMARK(coldStartToFirstNativeCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(intentToScriptListener)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
