#include "platform/dispatch/WorkTracker.h"

#include <atomic>

#include "platform/dispatch/RunLoop.h"

namespace dispatch {
namespace {
std::atomic<std::size_t> pendingWork{0};
}

void WorkTracker::begin() { pendingWork.fetch_add(1, std::memory_order_relaxed); }

void WorkTracker::end() {
  if (pendingWork.fetch_sub(1, std::memory_order_acq_rel) == 1) RunLoop::wake();
}

std::size_t WorkTracker::pending() { return pendingWork.load(std::memory_order_acquire); }

}  // namespace dispatch
