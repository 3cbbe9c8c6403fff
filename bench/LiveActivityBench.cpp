// startActivity for a held activity (the update path): from the call on the module queue until
// the new state is committed on the device and every task it started has finished. The burst
// case queues ten calls back to back, as a script does on quick taps, and times them until the
// last state is on the device: the activity tasks run one after another, in call order.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "module/WorkoutWidgetModule.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "simulator/device/Device.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

double percentile(const std::vector<double>& values, double p) {
  auto sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// A fresh device made current, the app's bundle, and the module with its queue.
struct ModuleOnADevice {
  ModuleOnADevice() {
    device::Device::setCurrent(std::make_shared<device::Device>(directory.path()));
    foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
  }
  ~ModuleOnADevice() { device::Device::setCurrent(nullptr); }

  testsupport::TemporaryDirectory directory;
  std::shared_ptr<liftwright::WorkoutWidgetModule> module = std::make_shared<liftwright::WorkoutWidgetModule>();
  std::shared_ptr<dispatch::DispatchQueue> queue = dispatch::DispatchQueue::makeSerial("WorkoutWidgetModule");
};

void startActivityUpdate(benchmark::State& state, const char* restingDuration) {
  ModuleOnADevice fixture;
  auto& module = fixture.module;
  auto& queue = fixture.queue;

  int set = 0;
  auto call = [&] {
    const auto currentSet = std::to_string(++set);
    queue->async([=] { module->startActivity("Push Day", "4", currentSet, "10", "60", restingDuration, true); });
    dispatch::RunLoop::runUntilIdle();
  };
  call();  // the new-activity path, once
  if (!module->currentActivity()) state.SkipWithError("no activity held");

  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

void startActivityBurst(benchmark::State& state) {
  ModuleOnADevice fixture;
  auto& module = fixture.module;
  auto& queue = fixture.queue;
  queue->async([=] { module->startActivity("Push Day", "4", "1", "10", "60", "0", true); });
  dispatch::RunLoop::runUntilIdle();
  if (!module->currentActivity()) state.SkipWithError("no activity held");

  constexpr int burst = 10;
  int round = 0;
  int wrong = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto name = "round " + std::to_string(++round);
    const auto start = std::chrono::steady_clock::now();
    for (int set = 1; set <= burst; ++set)
      queue->async([=] { module->startActivity(name, "4", std::to_string(set), "10", "60", "0", true); });
    dispatch::RunLoop::runUntilIdle();
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    // Checked outside the timed part: the last call's state must be the one shown.
    const auto shown = module->currentActivity()->content().state;
    if (shown.workoutName != name || shown.currentSet != std::to_string(burst)) ++wrong;
  }
  state.counters["earlier_state_shown"] = wrong;
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

BENCHMARK_CAPTURE(startActivityUpdate, activityOnly, "0")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(startActivityUpdate, withRestNotification, "90")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(startActivityBurst)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
