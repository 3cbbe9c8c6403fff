#include "platform/dispatch/Clock.h"

#include <vector>

#include "platform/dispatch/Runtime.h"
#include "platform/dispatch/Timer.h"

namespace dispatch {
namespace {

std::mutex clockMutex;
std::shared_ptr<Clock>& installedClock() {
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *clock;
}

}  // namespace

std::shared_ptr<Clock> Clock::current() {
  std::lock_guard lock(clockMutex);
  return installedClock();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(clockMutex);
  installedClock() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

Clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

void SystemClock::arm(std::shared_ptr<Timer> timer) {
  auto waiter = std::make_shared<asio::system_timer>(detail::Runtime::get().global, timer->deadline());
  waiter->async_wait([waiter, timer](const asio::error_code&) { timer->fire(); });
}

ManualClock::ManualClock(time_point start) : now_(start) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::advance(duration by) { set(now() + by); }

void ManualClock::set(time_point to) {
  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard lock(mutex_);
    if (to > now_) now_ = to;
    auto end = timers_.upper_bound(now_);
    for (auto it = timers_.begin(); it != end; ++it) due.push_back(it->second);
    timers_.erase(timers_.begin(), end);
  }
  for (auto& timer : due) timer->fire();
}

std::size_t ManualClock::armedTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void ManualClock::arm(std::shared_ptr<Timer> timer) {
  {
    std::lock_guard lock(mutex_);
    if (timer->deadline() > now_) {
      timers_.emplace(timer->deadline(), std::move(timer));
      return;
    }
  }
  timer->fire();
}

}  // namespace dispatch
