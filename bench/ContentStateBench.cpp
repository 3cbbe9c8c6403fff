/*
 * Times one content state's trip to JSON text and back, using a single encoder and decoder for all
 * iterations.
 */
#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <benchmark/benchmark.h>

namespace {

using liftwright::WorkoutWidgetExtensionAttributes;

// One Live Activity update: the state is encoded for the platform and decoded by the widget.
void BM_ContentStateRoundTrip(benchmark::State& state) {
  // The dash and the accented letter make the name longer in UTF-8 bytes than in characters, so
  // non-ASCII text is measured too.
  const WorkoutWidgetExtensionAttributes::ContentState content{
      .workoutName = "Upper Body Power — Día 2",
      .totalSets = "5",
      .currentSet = "3",
      .currentReps = "8",
      .currentWeight = "82.5",
      .restingDuration = "90",
      .isResting = true,
  };
  const foundation::JSONEncoder encoder;
  const foundation::JSONDecoder decoder;
  for (auto _ : state) {
    const std::string json = encoder.encode(content);
    auto decoded = decoder.decode<WorkoutWidgetExtensionAttributes::ContentState>(json);
    // Nothing reads the decoded state, so this keeps the compiler from discarding the work.
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_ContentStateRoundTrip);

}  // namespace
