// The workout Live Activity's lock-screen card from a content state to pixels: StatusView's
// view tree, its layout at the card's width, and the PNG at 3x or the SVG; and the two parts of
// a PNG frame apart: drawing the laid-out tree (into a fresh straight-RGBA bitmap, which the PNG
// path does not need) and encoding such a bitmap. The figure that matters is the median time
// per PNG frame (target: under 5 ms).
//
//   presentation_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/FontRegistry.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Renderer.h"
#include "presentation/StatusView.h"
#include "tests/support/BuildPaths.h"

namespace {

using liftwright::StatusView;
using State = liftwright::WorkoutWidgetExtensionAttributes::ContentState;

constexpr double cardWidth = 418;

const State typical{"Upper Body Power", "4", "2", "12", "80", "90", false};
// Two lines of name, the most sets that still read, a rest over an hour.
const State busy{
    "Upper Body Power: Bench Press, Incline Dumbbell Press and Seated Rows", "12", "7", "8", "102.5", "3725", true};
// Nearly the most state the phone keeps (4096 bytes), all in one word of reps that wraps to
// hundreds of lines.
const State longest{"Upper Body Power", "4", "2", std::string(3950, '8'), "80", "90", false};

ui::LayoutTree layOut(const State& state) {
  return ui::layout(StatusView({}, state).body(), {cardWidth, std::nullopt});
}

void BM_BuildAndLayout(benchmark::State& run, const State& state) {
  for (auto _ : run) benchmark::DoNotOptimize(layOut(state));
}

void BM_PNG3x(benchmark::State& run, const State& state) {
  std::size_t bytes = 0;
  for (auto _ : run) {
    const auto tree = layOut(state);
    auto png = ui::renderPNG(tree, {.scale = 3, .background = tree.activityBackgroundTint()});
    bytes = png.size();
    benchmark::DoNotOptimize(png);
  }
  run.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SVG(benchmark::State& run, const State& state) {
  for (auto _ : run) {
    const auto tree = layOut(state);
    benchmark::DoNotOptimize(ui::renderSVG(tree, {.scale = 3, .background = tree.activityBackgroundTint()}));
  }
}

void BM_DrawToBitmap3x(benchmark::State& run, const State& state) {
  const auto tree = layOut(state);
  for (auto _ : run)
    benchmark::DoNotOptimize(ui::renderBitmap(tree, {.scale = 3, .background = tree.activityBackgroundTint()}));
}

void BM_EncodeBitmap3x(benchmark::State& run, const State& state) {
  const auto tree = layOut(state);
  const auto bitmap = ui::renderBitmap(tree, {.scale = 3, .background = tree.activityBackgroundTint()});
  std::size_t bytes = 0;
  for (auto _ : run) {
    auto png = ui::encodePNG(bitmap);
    bytes = png.size();
    benchmark::DoNotOptimize(png);
  }
  run.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(BM_BuildAndLayout, typical, typical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG3x, typical, typical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SVG, typical, typical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawToBitmap3x, typical, typical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeBitmap3x, typical, typical)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildAndLayout, busy, busy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PNG3x, busy, busy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SVG, busy, busy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildAndLayout, longest, longest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
  // A still clock keeps the countdown's text, and so the work per frame, the same every frame.
  dispatch::Clock::setCurrent(std::make_shared<dispatch::ManualClock>());
  // Fonts are checked once per process, as the widget process does at start; not per frame.
  ui::FontRegistry::shared();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
