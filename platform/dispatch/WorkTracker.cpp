#include "platform/dispatch/WorkTracker.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/RunLoop.h"

namespace dispatch {
namespace {

// Both counts in one word, so that a reader never sees one half of a hand-over (a timer that
// fires queues its work before it stops waiting).
constexpr std::uint64_t oneWaiting = std::uint64_t{1} << 32;
constexpr std::uint64_t busyMask = oneWaiting - 1;
std::atomic<std::uint64_t> counts{0};

std::mutex settledMutex;
std::vector<std::function<void()>> settledWaiters;  // guarded by settledMutex
std::atomic<bool> anySettledWaiter{false};

void runSettledWaiters() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(settledMutex);
    // Work may have begun again since the count reached zero: then its end runs them.
    if ((counts.load(std::memory_order_acquire) & busyMask) != 0) return;
    ready.swap(settledWaiters);
    anySettledWaiter.store(false, std::memory_order_relaxed);
  }
  for (auto& waiter : ready) {
    waiter();
    WorkTracker::endWaiting();
  }
}

}  // namespace

void WorkTracker::begin() { counts.fetch_add(1, std::memory_order_relaxed); }

void WorkTracker::end() {
  const auto before = counts.fetch_sub(1, std::memory_order_acq_rel);
  if ((before & busyMask) != 1) return;
  if (before == 1) RunLoop::wake();
  if (anySettledWaiter.load(std::memory_order_acquire)) runSettledWaiters();
}

void WorkTracker::beginWaiting() { counts.fetch_add(oneWaiting, std::memory_order_relaxed); }

void WorkTracker::endWaiting() {
  if (counts.fetch_sub(oneWaiting, std::memory_order_acq_rel) == oneWaiting) RunLoop::wake();
}

std::size_t WorkTracker::pending() {
  const auto now = counts.load(std::memory_order_acquire);
  return static_cast<std::size_t>((now & busyMask) + (now >> 32));
}

std::size_t WorkTracker::busy() { return static_cast<std::size_t>(counts.load(std::memory_order_acquire) & busyMask); }

void WorkTracker::whenSettled(std::function<void()> then) {
  {
    std::lock_guard lock(settledMutex);
    if ((counts.load(std::memory_order_acquire) & busyMask) != 0) {
      // A waiter keeps the process from being idle, so that what it does next (a reply) is not
      // cut short by an exit at the moment nothing is busy.
      beginWaiting();
      settledWaiters.push_back(std::move(then));
      anySettledWaiter.store(true, std::memory_order_release);
      return;
    }
  }
  then();
}

}  // namespace dispatch
