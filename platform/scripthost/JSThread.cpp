#include "platform/scripthost/JSThread.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "platform/dispatch/WorkTracker.h"

namespace scripthost::detail {

JSThread::Session::Session(const std::function<void()>& prologue, std::function<void()> epilogue)
    : epilogue_(std::move(epilogue)) {
  prologue();
}

JSThread::Session::~Session() { epilogue_(); }

JSThread::~JSThread() {
  // Joining fails only when the system does; a destructor reports that, not throws.
  try {
    if (running_.load() && !thread_->isCurrent()) stop();
  } catch (const std::exception& error) {
    std::cerr << "[scripthost] the JS thread did not stop: " << error.what() << '\n';
  }
}

void JSThread::start(std::function<void()> prologue, std::function<void()> epilogue) {
  if (started_.exchange(true)) throw std::logic_error("the JS thread starts once");
  thread_ = std::make_unique<dispatch::Thread<Session>>("JavaScript", prologue, std::move(epilogue));
  running_.store(true, std::memory_order_release);
}

void JSThread::stop() {
  if (!running_.load(std::memory_order_acquire)) {
    started_.store(true);  // a stopped queue does not start later
    return;
  }
  if (thread_->isCurrent()) throw std::logic_error("the script host cannot stop from its own JS thread");
  running_.store(false);
  thread_->stop();
}

bool JSThread::isAccepting() const { return running_.load(std::memory_order_acquire); }

void JSThread::post(Work work) {
  // async() counted the item; it ends when run() has run it, or when the thread drops it.
  if (!running_.load(std::memory_order_acquire) ||
      !thread_->mailbox().postCounted([this, work = std::move(work)] { run(work); }))
    dispatch::WorkTracker::end();
}

}  // namespace scripthost::detail
