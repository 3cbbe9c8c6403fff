#pragma once
// Images by key, the least recently used dropped first once their bytes pass the capacity.
// Safe from any thread. Private to platform/imageloader.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/imageloader/UIImage.h"

namespace imageloader {

class MemoryCache {
 public:
  explicit MemoryCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

  std::shared_ptr<UIImage> get(const std::string& key);
  // An image larger than the whole capacity is not kept.
  void insert(const std::string& key, std::shared_ptr<UIImage> image);
  void removeAll();
  std::size_t totalCost() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<UIImage> image;
    std::size_t cost;
  };

  void evictLocked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t total_ = 0;
};

}  // namespace imageloader
