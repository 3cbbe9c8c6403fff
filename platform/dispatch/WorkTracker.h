#pragma once
// Counts the work the process still has to do: queued items, running tasks, timers that keep the
// app alive, downloads in flight. Tests wait on it instead of sleeping, and --until-idle exits on it.
//
// Work is busy (it runs or will run as soon as a thread is free) or waiting (a timer whose time
// has not come). The process is idle when neither is left, and settled when nothing is busy: what
// a command set off has run to its end, and only timers are left.

#include <chrono>
#include <cstddef>
#include <functional>

namespace dispatch {

class WorkTracker {
 public:
  static void begin();
  static void end();
  // A timer that keeps the process alive, from its arming until it fires or is cancelled.
  static void beginWaiting();
  static void endWaiting();

  // Busy and waiting work together.
  static std::size_t pending();
  static std::size_t busy();

  // Runs `then` once nothing is busy: at once on the calling thread when nothing is, otherwise on
  // the thread that ends the last busy work, right after it. `then` must be short and must not
  // wait for other work. Until it has run, it counts as waiting work: the process is not idle, so
  // what `then` starts (and counts as work) follows before an exit on idle. Any thread.
  static void whenSettled(std::function<void()> then);

  // RAII form for work that does not go through a queue (a download).
  class Token {
   public:
    Token() { begin(); }
    ~Token() { end(); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
  };
};

}  // namespace dispatch
