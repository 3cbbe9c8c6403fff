#pragma once
// A one-shot timer: runs its work on a queue once the clock it was armed on reaches the deadline.

#include <atomic>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace dispatch {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  // Use DispatchQueue::asyncAfter.
  Timer(std::shared_ptr<DispatchQueue> queue, Clock::time_point deadline, DispatchQueue::Work work, bool keepsAlive);
  ~Timer();

  Clock::time_point deadline() const { return deadline_; }
  // The work will not run if it has not started yet. Safe from any thread, more than once.
  void cancel();
  bool isCancelled() const { return state_.load() == State::cancelled; }

  // Called by the clock once the deadline is reached.
  void fire();

 private:
  enum class State { armed, fired, cancelled };
  bool settle(State to);

  std::shared_ptr<DispatchQueue> queue_;
  Clock::time_point deadline_;
  DispatchQueue::Work work_;
  bool keepsAlive_;
  std::atomic<State> state_{State::armed};
};

}  // namespace dispatch
