#include "platform/dispatch/Thread.h"

#include <pthread.h>

#include <asio.hpp>
#include <exception>
#include <future>
#include <iostream>
#include <mutex>

#include "platform/dispatch/Task.h"
#include "platform/dispatch/WorkTracker.h"

namespace dispatch {

struct Mailbox::State {
  std::string name;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning{io->get_executor()};
  // Orders every post against the end of accepting, so nothing lands in a loop that has stopped.
  std::mutex mutex;
  bool accepting = true;
  std::function<void()> destroy;
};

namespace {

// The loop the calling thread runs, if it is one of these threads.
thread_local const void* runningLoop = nullptr;

enum Counting { begins, alreadyCounted, notCounted };

// One queued item. Holds its pending count until it runs, or until it is destroyed unrun because
// the thread stopped. Work that ends its own count takes it over when it starts.
class Message {
 public:
  Message(Mailbox::Work work, const std::string* name, bool holdsCount, bool endsWhenRun)
      : work_(std::move(work)), name_(name), holdsCount_(holdsCount), endsWhenRun_(endsWhenRun) {}
  Message(Message&& other) noexcept
      : work_(std::move(other.work_)),
        name_(other.name_),
        holdsCount_(std::exchange(other.holdsCount_, false)),
        endsWhenRun_(other.endsWhenRun_) {}
  Message& operator=(Message&&) = delete;
  ~Message() {
    if (holdsCount_) WorkTracker::end();
  }

  void operator()() {
    const bool endAfterRun = std::exchange(holdsCount_, false) && endsWhenRun_;
    try {
      work_();
    } catch (const std::exception& error) {
      std::cerr << "[dispatch] uncaught exception on " << *name_ << ": " << error.what() << '\n';
    } catch (...) {
      std::cerr << "[dispatch] uncaught exception on " << *name_ << '\n';
    }
    // What the work holds goes before the work counts as done.
    work_ = nullptr;
    if (endAfterRun) WorkTracker::end();
  }

 private:
  Mailbox::Work work_;
  const std::string* name_;
  bool holdsCount_;
  bool endsWhenRun_;
};

}  // namespace

bool Mailbox::enqueue(Work work, int counting) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->accepting) {
    if (counting == alreadyCounted) WorkTracker::end();
    return false;
  }
  if (counting == begins) WorkTracker::begin();
  asio::post(*state_->io, Message(std::move(work), &state_->name, counting != notCounted, counting == begins));
  return true;
}

bool Mailbox::post(Work work) const { return enqueue(std::move(work), begins); }
bool Mailbox::postCounted(Work work) const { return enqueue(std::move(work), alreadyCounted); }
bool Mailbox::schedule(Work work) const { return enqueue(std::move(work), notCounted); }

bool Mailbox::isCurrent() const { return runningLoop == state_.get(); }

asio::io_context& Mailbox::context() const { return *state_->io; }

namespace detail {

ThreadLoop::ThreadLoop(std::string name, std::function<void(const Mailbox&)> construct, std::function<void()> destroy) {
  mailbox_.state_ = std::make_shared<Mailbox::State>();
  mailbox_.state_->name = std::move(name);
  mailbox_.state_->destroy = std::move(destroy);
  std::promise<void> made;
  auto madeFuture = made.get_future();
  thread_ = std::thread([mailbox = mailbox_, &construct, &made] {
    auto& state = *mailbox.state_;
    pthread_setname_np(pthread_self(), state.name.substr(0, 15).c_str());
    runningLoop = &state;
    try {
      construct(mailbox);
    } catch (...) {
      {
        std::lock_guard lock(state.mutex);
        state.accepting = false;
      }
      state.destroy = nullptr;
      made.set_exception(std::current_exception());
      return;
    }
    made.set_value();  // `construct` and `made` are gone from here on
    state.io->run();
    std::exchange(state.destroy, nullptr)();
    // Work left in the loop is dropped now (its pending counts end), not when the owner goes.
    std::unique_ptr<asio::io_context> io;
    {
      std::lock_guard lock(state.mutex);
      state.keepRunning.reset();
      io = std::move(state.io);
    }
    io.reset();
    runningLoop = nullptr;
  });
  try {
    madeFuture.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

ThreadLoop::~ThreadLoop() { stop(true); }

void ThreadLoop::stop(bool drain) {
  auto& state = *mailbox_.state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.accepting) {
      state.accepting = false;
      state.keepRunning.reset();
      if (drain)
        asio::post(*state.io, [io = state.io.get()] { io->stop(); });
      else
        state.io->stop();
    }
  }
  if (!thread_.joinable()) return;
  if (thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
    return;
  }
  // Ending from the thread itself (its owner let go in the thread's own work): the thread cannot
  // join itself, so a background task does once the loop has ended.
  struct Joiner {
    std::thread thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  };
  auto joiner = std::make_shared<Joiner>();
  joiner->thread = std::move(thread_);
  Task::detached([joiner] { joiner->thread.join(); });
}

}  // namespace detail
}  // namespace dispatch
