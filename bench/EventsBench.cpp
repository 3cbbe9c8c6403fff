// The device's event log: what it adds to a change (a startActivity update, a defaults write and
// flush), beside the same change with no event written (one run, both cases); and how soon
// `liftwright-device events --follow` prints a change made by another process's connection.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "module/WorkoutWidgetModule.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/device/Device.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;

void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[static_cast<std::size_t>(0.99 * static_cast<double>(micros.size() - 1))];
}

// Argument 1: events written; 0: none.
void startActivityUpdate(benchmark::State& state) {
  device::EventLog::setRecording(state.range(0) != 0);
  testsupport::TemporaryDirectory directory;
  auto phone = std::make_shared<device::Device>(directory.path());
  device::Device::setCurrent(phone);
  foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
  auto module = std::make_shared<liftwright::WorkoutWidgetModule>();
  auto queue = dispatch::DispatchQueue::makeSerial("WorkoutWidgetModule");
  int set = 0;
  auto call = [&] {
    const auto currentSet = std::to_string(++set);
    queue->async([=] { module->startActivity("Push Day", "4", currentSet, "10", "60", "0", true); });
    dispatch::RunLoop::runUntilIdle();
  };
  call();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, micros);
  const auto logged = phone->events().lastId();
  if ((state.range(0) != 0) != (logged > 0)) state.SkipWithError("the log does not match the setting");
  device::Device::setCurrent(nullptr);
  device::EventLog::setRecording(true);
}

void defaultsWrite(benchmark::State& state) {
  device::EventLog::setRecording(state.range(0) != 0);
  testsupport::TemporaryDirectory directory;
  auto phone = std::make_shared<device::Device>(directory.path());
  device::Device::setCurrent(phone);
  auto suite = foundation::UserDefaults::suite("group.trainova.ai");
  std::vector<double> micros;
  int days = 0;
  for (auto _ : state) {
    // A new value each time: SQLite skips rewriting a value it already holds, and so would skip
    // the file's sync that a real change costs.
    const auto record =
        R"({"workoutName":"Push Day","totalExercises":5,"kind":"workout","days":)" + std::to_string(++days) + "}";
    const auto start = std::chrono::steady_clock::now();
    suite->set(foundation::dataValue(foundation::Data(record.begin(), record.end())), "com.trainova.ai.workout.widget");
    suite->synchronize();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, micros);
  if ((state.range(0) != 0) != (phone->events().lastId() > 0))
    state.SkipWithError("the log does not match the setting");
  device::Device::setCurrent(nullptr);
  device::EventLog::setRecording(true);
}

// From the commit of a change to its line on the follower's standard output.
void followLatency(benchmark::State& state) {
  testsupport::TemporaryDirectory directory;
  device::Device phone(directory.path());
  testsupport::Subprocess follow(testsupport::build::deviceTool,
                                 {"--device", directory.path().string(), "events", "--follow", "--json"});
  phone.widgets().recordReload("warm-up", {});
  if (!follow.waitForOutput("warm-up", 30s)) state.SkipWithError("the follower printed nothing");
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    const auto widget = "W" + std::to_string(++n);
    const auto start = std::chrono::steady_clock::now();
    phone.widgets().recordReload(widget, {});
    if (!follow.waitForOutput("\"widget\":\"" + widget + "\"", 30s)) {
      state.SkipWithError("a change was not printed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (!micros.empty()) report(state, micros);
}

BENCHMARK(startActivityUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(defaultsWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(followLatency)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
