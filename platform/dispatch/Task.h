#pragma once
// Unstructured background tasks on the shared pool of background threads.

#include <functional>

namespace dispatch {

class Task {
 public:
  // Starts work on the background pool and returns at once. Nobody waits for or cancels it;
  // it counts as pending work until it has finished.
  static void detached(std::function<void()> work);
  // True on a thread of the background pool.
  static bool isBackgroundThread();
};

}  // namespace dispatch
