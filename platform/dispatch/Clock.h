#pragma once
// Wall-clock time for the whole process, replaceable by tests.
//
// Everything that the device persists (notification due times, activity dates) is an absolute
// wall-clock moment, so the clock is the system clock. Tests install a ManualClock and move it
// forward themselves; timers armed on it fire when it passes their deadline.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace dispatch {

class DispatchQueue;
class Timer;

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  using duration = std::chrono::system_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;

  // The clock every component reads. Thread-safe; replacing it affects timers armed later.
  static std::shared_ptr<Clock> current();
  static void setCurrent(std::shared_ptr<Clock> clock);

  // While it lives, current() answers `clock` on the calling thread only: a drawing made for
  // another moment reads it there, and the rest of the process keeps the clock it has.
  class ThreadOverride {
   public:
    explicit ThreadOverride(std::shared_ptr<Clock> clock);
    ~ThreadOverride();
    ThreadOverride(const ThreadOverride&) = delete;
    ThreadOverride& operator=(const ThreadOverride&) = delete;

   private:
    std::shared_ptr<Clock> previous_;
  };

 protected:
  friend class DispatchQueue;
  // Calls timer->fire() once now() has reached timer->deadline().
  virtual void arm(std::shared_ptr<Timer> timer) = 0;
};

class SystemClock final : public Clock {
 public:
  time_point now() const override;

 protected:
  void arm(std::shared_ptr<Timer> timer) override;
};

// The simulated phone's clock: the system clock plus an offset the device keeps, so that time can
// be moved forward. A timer follows it: it fires at its deadline in real time, or at once when
// an advance carries the clock past it.
class DeviceClock final : public Clock {
 public:
  explicit DeviceClock(duration offset = {});
  ~DeviceClock() override;

  time_point now() const override;
  duration offset() const;
  // Takes a new offset and fires every armed timer that has come due, earliest first. An offset
  // that moves time back leaves fired timers fired.
  void setOffset(duration offset);

 protected:
  void arm(std::shared_ptr<Timer> timer) override;

 private:
  struct Armed;

  mutable std::mutex mutex_;
  duration offset_;
  std::multimap<time_point, std::shared_ptr<Armed>> timers_;
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = std::chrono::system_clock::now());

  time_point now() const override;
  // Moves time forward and fires every timer that has come due, earliest first.
  void advance(duration by);
  void set(time_point to);
  // Number of armed, not yet fired timers (cancelled ones included until their deadline).
  std::size_t armedTimers() const;

 protected:
  void arm(std::shared_ptr<Timer> timer) override;

 private:
  mutable std::mutex mutex_;
  time_point now_;
  std::multimap<time_point, std::shared_ptr<Timer>> timers_;
};

}  // namespace dispatch
