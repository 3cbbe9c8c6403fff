// The shared defaults suite: one record written and flushed, as every widget-data method does.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/device/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

void writeAndFlush(benchmark::State& state) {
  testsupport::TemporaryDirectory directory;
  device::Device::setCurrent(std::make_shared<device::Device>(directory.path()));
  const std::string record =
      R"({"workoutName":"Push Day","totalExercises":5,"thumbnailURLs":["workout_widget_thumbnail0.png",)"
      R"("workout_widget_thumbnail1.png"],"days":3,"kind":"workout","timestamp":"15-12-2026"})";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto suite = foundation::UserDefaults::suite("group.trainova.ai");
    suite->set(foundation::dataValue(foundation::Data(record.begin(), record.end())), "com.trainova.ai.workout.widget");
    suite->synchronize();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[static_cast<std::size_t>(0.99 * static_cast<double>(micros.size() - 1))];
  device::Device::setCurrent(nullptr);
}

BENCHMARK(writeAndFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
