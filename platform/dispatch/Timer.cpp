/*
 * Takes a timer from armed to fired or cancelled, a step settle() lets happen only once. fire()
 * merely queues a closure and the state changes when that runs, so cancel() can win until then.
 * The winner alone ends the waiting count and empties work_.
 */
#include "platform/dispatch/Timer.h"

#include "platform/dispatch/WorkTracker.h"

namespace dispatch {

Timer::Timer(std::shared_ptr<DispatchQueue> queue, Clock::time_point deadline, DispatchQueue::Work work,
             bool keepsAlive)
    : queue_(std::move(queue)), deadline_(deadline), work_(std::move(work)), keepsAlive_(keepsAlive) {
  if (keepsAlive_) WorkTracker::beginWaiting();
}

Timer::~Timer() { cancel(); }

bool Timer::settle(State to) {
  State expected = State::armed;
  if (!state_.compare_exchange_strong(expected, to)) return false;
  if (keepsAlive_) WorkTracker::endWaiting();
  return true;
}

void Timer::cancel() {
  if (settle(State::cancelled)) work_ = nullptr;
}

void Timer::fire() {
  // The queued work is itself pending work, so queue it before the timer stops counting.
  if (state_.load() != State::armed) return;
  // Keeps the timer alive until the queued closure is done with it.
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->settle(State::fired)) {
      auto work = std::move(self->work_);
      work();
    }
  });
}

}  // namespace dispatch
