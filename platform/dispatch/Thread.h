#pragma once
// A named thread with a run loop of its own that owns one object, as an actor: the object is made
// on the thread, every call to it is a message queued to that thread, and it is destroyed there.
// Others never touch the object directly, so it needs no lock of its own. The loop is an
// asio::io_context, so the object may also keep Asio I/O objects (sockets, signals) on it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace asio {
class io_context;
}

namespace dispatch {

namespace detail {
class ThreadLoop;
}

// Queues work on one Thread's loop. Copies are cheap; the owned object may keep one (it is given
// one as its first constructor argument when it takes one). Every call is safe from any thread;
// work queued once the thread stops is dropped, and the calls then return false.
class Mailbox {
 public:
  using Work = std::function<void()>;

  // The work counts as pending (WorkTracker) until it has run or been dropped.
  bool post(Work work) const;
  // Work the caller has already counted as pending and that ends its count itself when it runs;
  // the count is ended here if the work is dropped.
  bool postCounted(Work work) const;
  // Work that is not pending work of the process: a loop's own next turn.
  bool schedule(Work work) const;

  // True on the thread itself.
  bool isCurrent() const;
  // The thread's run loop, for Asio I/O objects owned by the thread's object. Use it on the thread.
  asio::io_context& context() const;

 private:
  friend class detail::ThreadLoop;
  struct State;
  bool enqueue(Work work, int counting) const;
  std::shared_ptr<State> state_;
};

namespace detail {

// The untyped part of Thread: the OS thread and its loop.
class ThreadLoop {
 public:
  // Starts the thread, which names itself `name` (the OS keeps 15 bytes), runs `construct`, then
  // its loop, and `destroy` once the loop has stopped. Returns once `construct` has run; rethrows
  // what it threw.
  ThreadLoop(std::string name, std::function<void(const Mailbox&)> construct, std::function<void()> destroy);
  ~ThreadLoop();
  ThreadLoop(const ThreadLoop&) = delete;
  ThreadLoop& operator=(const ThreadLoop&) = delete;

  const Mailbox& mailbox() const { return mailbox_; }
  // drain: work queued so far runs first; otherwise only the item in progress finishes.
  void stop(bool drain);

 private:
  Mailbox mailbox_;
  std::thread thread_;
};

}  // namespace detail

template <class Object>
class Thread {
 public:
  using Work = Mailbox::Work;

  // Starts the thread named `name` and makes the object on it from `args` (preceded by the
  // thread's Mailbox when Object takes one). Returns once the object is made; rethrows what its
  // constructor threw.
  template <class... Args>
  explicit Thread(std::string name, Args&&... args)
      : object_(std::make_shared<std::optional<Object>>()),
        loop_(
            std::move(name),
            // Runs before the constructor returns, so the arguments may be taken by reference.
            [object = object_.get(), &args...](const Mailbox& mailbox) {
              if constexpr (std::is_constructible_v<Object, Mailbox, Args&&...>)
                object->emplace(mailbox, std::forward<Args>(args)...);
              else
                object->emplace(std::forward<Args>(args)...);
            },
            [object = object_] { object->reset(); }) {}

  // As finish(). From the thread itself (its owner let go in its own work) nothing waits: the
  // thread goes on as finish() says, the object still goes on it, and a background task joins it.
  ~Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Calls fn(object, args...) on the thread: a member function of Object or anything taking an
  // Object&. Counts as pending work until it has run or been dropped.
  template <class Fn, class... Args>
  bool invoke(Fn fn, Args&&... args) {
    return mailbox().post([object = object_.get(), fn, ... args = std::forward<Args>(args)]() mutable {
      std::invoke(fn, **object, std::move(args)...);
    });
  }
  bool post(Work work) { return mailbox().post(std::move(work)); }

  // Ends the thread after the item in progress: work still queued is dropped, the object is
  // destroyed on its thread, and the thread is joined. Not from the thread itself.
  void stop() { loop_.stop(false); }
  // Runs the work queued so far, then ends as stop() does. Later calls of either only join.
  void finish() { loop_.stop(true); }

  bool isCurrent() const { return mailbox().isCurrent(); }
  const Mailbox& mailbox() const { return loop_.mailbox(); }

 private:
  std::shared_ptr<std::optional<Object>> object_;
  detail::ThreadLoop loop_;
};

}  // namespace dispatch
