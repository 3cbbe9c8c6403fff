/*
 * Drives the main queue from the thread recorded by adoptMainThread(), which must be called first.
 * run() and runUntilIdle() are both runUntil() with a condition of their own: it runs one item at
 * a time and tests the condition in between, until that holds or the time is up.
 */
#include "platform/dispatch/RunLoop.h"

#include <atomic>
#include <thread>

#include "platform/dispatch/Runtime.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/dispatch/WorkTracker.h"

namespace dispatch {
namespace {

std::atomic<std::thread::id> mainThread{};
std::atomic<bool> stopRequested{false};

}  // namespace

void RunLoop::adoptMainThread() { mainThread.store(std::this_thread::get_id()); }

void RunLoop::run() {
  // The exchange clears the request, so a later run() starts afresh; a stop() made before run()
  // ends it at once.
  runUntil([] { return stopRequested.exchange(false); }, std::chrono::milliseconds::max());
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  LW_VERIFY_THREAD(isMainThread(), "main thread");
  auto& main = detail::Runtime::get().main;
  const auto start = std::chrono::steady_clock::now();
  // Conditions that do not come from work this process tracks (another process writing the
  // device, say) are re-checked at this pace.
  constexpr auto recheck = std::chrono::milliseconds(20);
  while (!done()) {
    auto left = recheck;
    if (timeout != std::chrono::milliseconds::max()) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (elapsed >= timeout) return false;
      // With a timeout of 50 ms and 45 ms gone, this waits 5 ms rather than 20.
      left = std::min(recheck, timeout - elapsed);
    }
    main.run_one_for(left);
    if (main.stopped()) main.restart();
  }
  return true;
}

bool RunLoop::runUntilIdle(std::chrono::milliseconds timeout) {
  return runUntil([] { return WorkTracker::pending() == 0; }, timeout);
}

void RunLoop::stop() {
  stopRequested.store(true);
  wake();
}

void RunLoop::wake() {
  // An empty item is enough to end run_one_for early.
  asio::post(detail::Runtime::get().main, [] {});
}

bool RunLoop::isMainThread() { return mainThread.load() == std::this_thread::get_id(); }

void shutdown() {
  auto& runtime = detail::Runtime::get();
  // Both pools stop before either is joined, as join() alone would wait for queued work.
  runtime.global.stop();
  runtime.background.stop();
  runtime.global.join();
  runtime.background.join();
}

}  // namespace dispatch
