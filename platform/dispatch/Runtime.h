#pragma once
// The process's threads: the main io_context and the two pools. Private to platform/dispatch.

#include <asio.hpp>

namespace dispatch::detail {

struct Runtime {
  asio::io_context main;
  asio::executor_work_guard<asio::io_context::executor_type> mainGuard{main.get_executor()};
  asio::thread_pool global;      // global queues, serial queues, system-clock timers
  asio::thread_pool background;  // detached tasks

  Runtime();
  static Runtime& get();
};

// The pool size: every core, and at least two so a blocked item cannot starve the rest.
unsigned poolSize();

}  // namespace dispatch::detail
