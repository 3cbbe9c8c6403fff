/*
 * Pairs a list in order of use with an index of iterators into it, so lookup, reordering and
 * eviction need no search; both change together under one mutex.
 */
#include "platform/imageloader/MemoryCache.h"

namespace imageloader {

std::shared_ptr<UIImage> MemoryCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Moves the node to the front without invalidating the iterator in the index.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->image;
}

void MemoryCache::insert(const std::string& key, std::shared_ptr<UIImage> image) {
  if (!image) return;
  const std::size_t cost = image->cost();
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    total_ -= found->second->cost;
    entries_.erase(found->second);
    index_.erase(found);
  }
  // Checked after the old entry is gone, so an oversized replacement leaves the key absent.
  if (cost > capacity_) return;
  entries_.push_front({key, std::move(image), cost});
  index_.emplace(key, entries_.begin());
  total_ += cost;
  evictLocked();
}

void MemoryCache::removeAll() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  index_.clear();
  total_ = 0;
}

std::size_t MemoryCache::totalCost() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// Expects the mutex held. With capacity 100, adding 40 to 60 and 30 gives 130; dropping the
// oldest, 60, leaves 70.
void MemoryCache::evictLocked() {
  while (total_ > capacity_ && !entries_.empty()) {
    total_ -= entries_.back().cost;
    // Erased first, as the key lives in the entry.
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

}  // namespace imageloader
