// The main of the benchmark programs: the thread that runs the benchmarks is the main thread,
// as the app's process entry makes its own.
#include <benchmark/benchmark.h>

#include "platform/dispatch/RunLoop.h"

int main(int argc, char** argv) {
  dispatch::RunLoop::adoptMainThread();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
