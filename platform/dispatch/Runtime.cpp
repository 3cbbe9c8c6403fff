#include "platform/dispatch/Runtime.h"

#include <algorithm>
#include <thread>

namespace dispatch::detail {

unsigned poolSize() { return std::max(2u, std::thread::hardware_concurrency()); }

Runtime::Runtime() : global(poolSize()), background(poolSize()) {}

Runtime& Runtime::get() {
  // Never destroyed: pool threads may still run work while static destructors run at exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace dispatch::detail
