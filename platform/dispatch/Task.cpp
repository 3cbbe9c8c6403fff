/*
 * Posts work to the background pool, counted as pending from before it is queued, and logs a
 * std::exception it throws.
 */
#include "platform/dispatch/Task.h"

#include <exception>

#include "platform/dispatch/Runtime.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/os/Logger.h"

namespace dispatch {
namespace {

constexpr os::Logger taskLog("dispatch");
thread_local bool onBackgroundPool = false;
}  // namespace

void Task::detached(std::function<void()> work) {
  WorkTracker::begin();
  asio::post(detail::Runtime::get().background, [work = std::move(work)] {
    // Set by each item and never cleared, as the flag describes the thread, not the item.
    onBackgroundPool = true;
    try {
      work();
    } catch (const std::exception& error) {
      taskLog.error(std::string("uncaught exception in a background task: ") + error.what());
    }
    WorkTracker::end();
  });
}

bool Task::isBackgroundThread() { return onBackgroundPool; }

}  // namespace dispatch
