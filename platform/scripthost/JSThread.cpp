#include "platform/scripthost/JSThread.h"

#include <pthread.h>

#include <stdexcept>

#include "platform/dispatch/WorkTracker.h"

namespace scripthost::detail {

JSThread::~JSThread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) stop();
}

void JSThread::start(std::function<void()> prologue, std::function<void()> epilogue) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) throw std::logic_error("the JS thread starts once");
  accepting_ = true;
  thread_ = std::thread([this, prologue = std::move(prologue), epilogue = std::move(epilogue)] {
    pthread_setname_np(pthread_self(), "JavaScript");
    loop(prologue, epilogue);
  });
}

void JSThread::stop() {
  if (thread_.get_id() == std::this_thread::get_id())
    throw std::logic_error("the script host cannot stop from its own JS thread");
  std::deque<Work> dropped;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    stopping_ = true;
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Each queued item was counted as pending when it was queued.
  for (std::size_t i = 0; i < dropped.size(); ++i) dispatch::WorkTracker::end();
}

bool JSThread::isAccepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}

void JSThread::post(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (accepting_) {
      queue_.push_back(std::move(work));
      wakeUp_.notify_one();
      return;
    }
  }
  dispatch::WorkTracker::end();
}

void JSThread::loop(const std::function<void()>& prologue, const std::function<void()>& epilogue) {
  prologue();
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      wakeUp_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    run(work);
  }
  epilogue();
}

}  // namespace scripthost::detail
