#pragma once
// Writes to the disk cache on a thread of its own at a lower priority: whoever waits for the
// downloaded images (thumbnails being made) goes first, and the files are written behind them.
// Until its file is written, an image's bytes can be read back from here. Each write counts as
// pending work (dispatch::WorkTracker), so tests and --until-idle wait for it. Private to
// platform/imageloader.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Thread.h"
#include "platform/imageloader/DiskCache.h"

namespace imageloader {

class DiskWriter {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

  DiskWriter();
  // Writes everything still queued, then ends the thread.
  ~DiskWriter();
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  void write(const DiskCache& cache, const std::string& key, Bytes bytes);
  // The bytes queued for that file and not yet written, or null.
  Bytes pending(const DiskCache& cache, const std::string& key) const;

 private:
  // What the writing thread owns: its lower priority.
  struct LowPriority {
    LowPriority();
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bytes> pending_;  // by file path; the latest bytes queued
  // Last, so it drains and joins while the map is still there.
  dispatch::Thread<LowPriority> thread_{"DiskWriter"};
};

}  // namespace imageloader
