#pragma once
// The thread rules that comments state ("JS thread only", "on the module queue", "main thread
// only") are checked in debug builds: LW_VERIFY_THREAD(condition, rule) ends the process with
// the rule and the place when the condition does not hold. NDEBUG builds compile it out.

#include <thread>

namespace dispatch {

// Remembers the thread it was made on, for state bound to that thread.
class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}
  bool isOnThread() const { return owner_ == std::this_thread::get_id(); }

 private:
  std::thread::id owner_;
};

[[noreturn]] void threadRuleBroken(const char* rule, const char* file, int line);

}  // namespace dispatch

#ifdef NDEBUG
#define LW_VERIFY_THREAD(condition, rule) static_cast<void>(0)
#else
#define LW_VERIFY_THREAD(condition, rule) \
  ((condition) ? static_cast<void>(0) : ::dispatch::threadRuleBroken(rule, __FILE__, __LINE__))
#endif
