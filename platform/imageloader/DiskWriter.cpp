#include "platform/imageloader/DiskWriter.h"

#include <sys/resource.h>
#include <unistd.h>

namespace imageloader {

DiskWriter::LowPriority::LowPriority() {
  // Nice 10: about a tenth of a core against busy threads at the normal priority, all of an idle one.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

DiskWriter::DiskWriter() = default;

DiskWriter::~DiskWriter() = default;

void DiskWriter::write(const DiskCache& cache, const std::string& key, Bytes bytes) {
  auto path = cache.path(key).string();
  {
    std::lock_guard lock(mutex_);
    pending_[path] = bytes;
  }
  // Counts as pending work until written (see dispatch::Mailbox::post).
  thread_.post([this, cache, key, path = std::move(path), bytes = std::move(bytes)] {
    cache.write(key, *bytes);
    std::lock_guard lock(mutex_);
    if (auto found = pending_.find(path); found != pending_.end() && found->second == bytes) pending_.erase(found);
  });
}

DiskWriter::Bytes DiskWriter::pending(const DiskCache& cache, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(cache.path(key).string());
  return found == pending_.end() ? nullptr : found->second;
}

}  // namespace imageloader
