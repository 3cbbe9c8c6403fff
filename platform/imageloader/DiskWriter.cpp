#include "platform/imageloader/DiskWriter.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/dispatch/WorkTracker.h"

namespace imageloader {

DiskWriter::DiskWriter() : thread_([this] { run(); }) {}

DiskWriter::~DiskWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void DiskWriter::write(const DiskCache& cache, const std::string& key, Bytes bytes) {
  dispatch::WorkTracker::begin();
  {
    std::lock_guard lock(mutex_);
    auto path = cache.path(key).string();
    pending_[path] = bytes;
    queue_.push_back({cache, key, std::move(path), std::move(bytes)});
  }
  wake_.notify_one();
}

DiskWriter::Bytes DiskWriter::pending(const DiskCache& cache, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(cache.path(key).string());
  return found == pending_.end() ? nullptr : found->second;
}

void DiskWriter::run() {
  // Nice 10: about a tenth of a core against busy threads at the normal priority, all of an idle one.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.cache.write(job.key, *job.bytes);
    lock.lock();
    if (auto found = pending_.find(job.path); found != pending_.end() && found->second == job.bytes)
      pending_.erase(found);
    dispatch::WorkTracker::end();
  }
}

}  // namespace imageloader
