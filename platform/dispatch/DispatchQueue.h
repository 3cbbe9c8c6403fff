#pragma once
// Queues that run work on the process's threads, as the phone's dispatch queues do:
// the main queue (run by the main run loop), concurrent global queues, and serial queues.

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace dispatch {

class Timer;

enum class QoS { userInteractive, userInitiated, defaultQoS, utility, background };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Work = std::function<void()>;

  virtual ~DispatchQueue() = default;

  // Queues work and returns at once. The work counts as pending until it has run
  // (see WorkTracker), so tests and --until-idle can wait for it.
  void async(Work work);

  // Runs work on this queue once Clock::current() reaches the deadline. A timer made with
  // keepsAlive counts as pending work while it waits (script timers do; notification timers
  // do not, the device delivers those on its own when the app is gone).
  std::shared_ptr<Timer> asyncAfter(Clock::time_point deadline, Work work, bool keepsAlive = false);

  const std::string& label() const { return label_; }

  // True when called from work that this queue is running.
  bool isCurrent() const;
  // The queue whose work the calling thread is running, or null.
  static const DispatchQueue* currentQueue();

  static DispatchQueue& main();
  static DispatchQueue& global(QoS qos = QoS::defaultQoS);
  // A new serial queue: its work runs one item at a time, in order, on the global pool.
  static std::shared_ptr<DispatchQueue> makeSerial(std::string label);

 protected:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
  virtual void post(Work work) = 0;
  void run(const Work& work) const;

 private:
  std::string label_;
};

}  // namespace dispatch
