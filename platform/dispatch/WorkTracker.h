#pragma once
// Counts the work the process still has to do: queued items, running tasks, timers that keep the
// app alive, downloads in flight. Tests wait on it instead of sleeping, and --until-idle exits on it.

#include <chrono>
#include <cstddef>

namespace dispatch {

class WorkTracker {
 public:
  static void begin();
  static void end();
  static std::size_t pending();

  // RAII form for work that does not go through a queue (a download, a script timer).
  class Token {
   public:
    Token() { begin(); }
    ~Token() { end(); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
  };
};

}  // namespace dispatch
