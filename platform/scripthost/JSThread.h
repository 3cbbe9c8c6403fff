#pragma once
// The JavaScript thread as a dispatch queue, so script timers can use asyncAfter and native
// work sent to the script counts as pending work like any other queued item.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"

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
  void loop(const std::function<void()>& prologue, const std::function<void()>& epilogue);

  mutable std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::deque<Work> queue_;
  bool accepting_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace scripthost::detail
