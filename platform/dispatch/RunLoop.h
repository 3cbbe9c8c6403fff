#pragma once
// The main run loop: the thread that adopts it (adoptMainThread) is the main thread and runs the
// main queue's work.

#include <chrono>
#include <functional>

namespace dispatch {

class RunLoop {
 public:
  // Makes the calling thread the main thread: the process entry's (UIApplicationMain, a test's
  // main) before it runs the loop.
  static void adoptMainThread();
  // Runs the main queue until stop() is called. Main thread.
  static void run();
  // Runs the main queue until done() holds, checking after each item and whenever other work
  // settles. Main thread. Returns false if the timeout passed first (a safety net, not a way to wait).
  static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Runs until no work is pending anywhere in the process (see WorkTracker).
  static bool runUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Makes run() return; safe from any thread.
  static void stop();
  // Wakes the main loop so runUntil re-checks its condition.
  static void wake();

  static bool isMainThread();
};

// Stops the thread pools; queued work that has not started is dropped. Call once at exit.
void shutdown();

}  // namespace dispatch
