#pragma once
// The JavaScript thread as a dispatch queue, so script timers can use asyncAfter and native
// work sent to the script counts as pending work like any other queued item.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"

namespace scripthost::detail {

class JSThread final : public dispatch::DispatchQueue {
 public:
  explicit JSThread(std::string label) : DispatchQueue(std::move(label)) {}
  ~JSThread() override;

  // Starts the thread: runs prologue, then queued work in order; on stop, epilogue runs on the
  // thread after the item in progress. Work posted before start or after stop is dropped.
  void start(std::function<void()> prologue, std::function<void()> epilogue);
  // Joins the thread; work not yet run is dropped. Not from the thread itself.
  void stop();
  bool isAccepting() const;

 protected:
  void post(Work work) override;

 private:
  // What the thread owns while it runs: made with the prologue, destroyed with the epilogue.
  class Session {
   public:
    Session(const std::function<void()>& prologue, std::function<void()> epilogue);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    std::function<void()> epilogue_;
  };

  std::atomic<bool> started_{false};
  // Set once by start(), before `running_` says so; kept until the queue goes.
  std::unique_ptr<dispatch::Thread<Session>> thread_;
  std::atomic<bool> running_{false};
};

}  // namespace scripthost::detail
