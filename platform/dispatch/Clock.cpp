/*
 * Supplies the time that timers and other readers see, from one process-wide clock that a thread
 * can override for itself. DispatchQueue::asyncAfter hands each Timer to the current clock's
 * arm(), and that clock calls fire() when the deadline comes: after a real-time wait, on a jump of
 * the offset, or when a test moves the time. The two clocks that keep a timer list guard it with a
 * mutex and fire timers only after releasing it.
 */
#include "platform/dispatch/Clock.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <vector>

#include "platform/dispatch/Runtime.h"
#include "platform/dispatch/Timer.h"

namespace dispatch {
namespace {

std::mutex clockMutex;
// The pointer is never freed, so threads still running during static destruction can read the
// clock. Callers hold clockMutex.
std::shared_ptr<Clock>& installedClock() {
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *clock;
}

thread_local std::shared_ptr<Clock> threadClock;

}  // namespace

std::shared_ptr<Clock> Clock::current() {
  if (threadClock) return threadClock;
  std::lock_guard lock(clockMutex);
  return installedClock();
}

// Moving out of threadClock leaves it null until the body sets it. Overrides nest, so they must
// end in reverse order, on the thread that made them.
Clock::ThreadOverride::ThreadOverride(std::shared_ptr<Clock> clock) : previous_(std::move(threadClock)) {
  threadClock = std::move(clock);
}

Clock::ThreadOverride::~ThreadOverride() { threadClock = std::move(previous_); }

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(clockMutex);
  installedClock() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

Clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

void SystemClock::arm(std::shared_ptr<Timer> timer) {
  auto waiter = std::make_shared<asio::system_timer>(detail::Runtime::get().global, timer->deadline());
  // The handler holds the waiter because destroying an asio timer cancels its wait.
  waiter->async_wait([waiter, timer](const asio::error_code&) { timer->fire(); });
}

// A timer armed on the device clock waits in real time on the pool; the first of that wait and an
// advance past its deadline fires it. The wait holds it weakly: the clock's list owns it.
struct DeviceClock::Armed {
  std::shared_ptr<Timer> timer;
  asio::system_timer waiter;  // touched only under the clock's mutex
  std::atomic<bool> fired{false};

  explicit Armed(std::shared_ptr<Timer> t) : timer(std::move(t)), waiter(detail::Runtime::get().global) {}
  void fire() {
    if (!fired.exchange(true)) timer->fire();
  }
  // (Re)starts the real-time wait; a wait in progress ends without firing.
  void wait(duration offset, const std::shared_ptr<Armed>& self) {
    // The deadline is device time but the wait is system time: with an offset of one hour, a 12:00
    // deadline is waited for until 11:00.
    waiter.expires_at(timer->deadline() - offset);
    // A strong pointer here would make a cycle, since Armed owns the waiter that owns this
    // handler.
    waiter.async_wait([weak = std::weak_ptr<Armed>(self)](const asio::error_code& error) {
      if (error) return;
      if (auto armed = weak.lock()) armed->fire();
    });
  }
};

DeviceClock::DeviceClock(duration offset) : offset_(offset) {}

DeviceClock::~DeviceClock() {
  // Locking and cancelling fail only when the system does; a destructor reports that, not throws.
  try {
    std::lock_guard lock(mutex_);
    for (auto& [deadline, armed] : timers_) armed->waiter.cancel();
  } catch (const std::exception& error) {
    std::cerr << "[dispatch] the device clock's timers were not cancelled: " << error.what() << '\n';
  }
}

Clock::time_point DeviceClock::now() const { return std::chrono::system_clock::now() + offset(); }

Clock::duration DeviceClock::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

void DeviceClock::setOffset(duration offset) {
  std::vector<std::shared_ptr<Armed>> due;
  {
    std::lock_guard lock(mutex_);
    offset_ = offset;
    // upper_bound counts a deadline equal to the new time as due.
    const auto end = timers_.upper_bound(std::chrono::system_clock::now() + offset_);
    for (auto it = timers_.begin(); it != end; ++it) {
      it->second->waiter.cancel();
      due.push_back(it->second);
    }
    timers_.erase(timers_.begin(), end);
    // A new offset shifts the real moment of the remaining deadlines, so their waits start again.
    for (auto& [deadline, armed] : timers_) armed->wait(offset_, armed);
  }
  // Fired without the lock, so that work reached from fire() can arm a timer on this clock without
  // deadlocking on mutex_.
  for (auto& armed : due) armed->fire();
}

void DeviceClock::arm(std::shared_ptr<Timer> timer) {
  auto armed = std::make_shared<Armed>(std::move(timer));
  {
    std::lock_guard lock(mutex_);
    // Timers that fired in real time leave the list here, earliest first.
    while (!timers_.empty() && timers_.begin()->second->fired.load()) timers_.erase(timers_.begin());
    const auto deadline = armed->timer->deadline();
    if (deadline > std::chrono::system_clock::now() + offset_) {
      armed->wait(offset_, armed);
      timers_.emplace(deadline, std::move(armed));
      return;
    }
  }
  armed->fire();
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
    // An earlier time is ignored: at 10:00, set(9:00) leaves the clock at 10:00.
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
    // A deadline equal to now_ is already due and fires below, on the calling thread, before arm()
    // returns.
    if (timer->deadline() > now_) {
      timers_.emplace(timer->deadline(), std::move(timer));
      return;
    }
  }
  timer->fire();
}

}  // namespace dispatch
