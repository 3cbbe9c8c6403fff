/*
 * Runs work items on asio executors: the main queue on the main io_context, the global queues on
 * the shared pool, and serial queues on a strand over that pool. async() counts an item as pending
 * and hands it to the subclass's post(), whose handler comes back through run(). That marks the
 * queue as running on the thread, logs what the work throws and ends the count.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <array>
#include <exception>

#include "platform/dispatch/Runtime.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/os/Logger.h"

namespace dispatch {
namespace {

constexpr os::Logger queueLog("dispatch");

thread_local const DispatchQueue* runningQueue = nullptr;

class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("com.apple.main-thread") {}

 protected:
  void post(Work work) override {
    // A raw this is enough, because main() keeps this queue for the life of the process.
    asio::post(detail::Runtime::get().main, [this, work = std::move(work)] { run(work); });
  }
};

class GlobalQueue final : public DispatchQueue {
 public:
  explicit GlobalQueue(std::string label) : DispatchQueue(std::move(label)) {}

 protected:
  void post(Work work) override {
    asio::post(detail::Runtime::get().global, [this, work = std::move(work)] { run(work); });
  }
};

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label)
      : DispatchQueue(std::move(label)), strand_(asio::make_strand(detail::Runtime::get().global)) {}

 protected:
  void post(Work work) override {
    // The queue stays alive while it has work, as a dispatch queue does.
    asio::post(strand_,
               [self = shared_from_this(), work = std::move(work)] { static_cast<SerialQueue&>(*self).run(work); });
  }

 private:
  asio::strand<asio::thread_pool::executor_type> strand_;
};

}  // namespace

void DispatchQueue::async(Work work) {
  // Counted before posting, so the item cannot run and end its count before that count has begun.
  WorkTracker::begin();
  post(std::move(work));
}

void DispatchQueue::run(const Work& work) const {
  // Work on the main queue can call RunLoop::runUntil, which nests run(), so the outer queue is
  // put back afterwards.
  const DispatchQueue* outer = runningQueue;
  runningQueue = this;
  try {
    work();
  } catch (const std::exception& error) {
    queueLog.error("uncaught exception on " + label_ + ": " + error.what());
  } catch (...) {
    queueLog.error("uncaught exception on " + label_);
  }
  runningQueue = outer;
  WorkTracker::end();
}

std::shared_ptr<Timer> DispatchQueue::asyncAfter(Clock::time_point deadline, Work work, bool keepsAlive) {
  auto timer = std::make_shared<Timer>(shared_from_this(), deadline, std::move(work), keepsAlive);
  // The timer stays with the clock that is current on this thread now; a later setCurrent() does
  // not move it.
  Clock::current()->arm(timer);
  return timer;
}

bool DispatchQueue::isCurrent() const { return runningQueue == this; }

const DispatchQueue* DispatchQueue::currentQueue() { return runningQueue; }

// Process-wide queues are never destroyed: pool threads may run their work while static
// destructors run at exit. They are held by shared_ptr so that shared_from_this works.
DispatchQueue& DispatchQueue::main() {
  static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return **queue;
}

DispatchQueue& DispatchQueue::global(QoS qos) {
  static auto* queues = new std::array<std::shared_ptr<GlobalQueue>, 5>{
      std::make_shared<GlobalQueue>("com.apple.root.user-interactive-qos"),
      std::make_shared<GlobalQueue>("com.apple.root.user-initiated-qos"),
      std::make_shared<GlobalQueue>("com.apple.root.default-qos"),
      std::make_shared<GlobalQueue>("com.apple.root.utility-qos"),
      std::make_shared<GlobalQueue>("com.apple.root.background-qos"),
  };
  // The array must follow the order of QoS: utility has the value 3 and picks the fourth queue.
  return *queues->at(static_cast<std::size_t>(qos));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

}  // namespace dispatch
