#pragma once
// Writes to the disk cache on a thread of its own at a lower priority: whoever waits for the
// downloaded images (thumbnails being made) goes first, and the files are written behind them.
// Until its file is written, an image's bytes can be read back from here. Each write counts as
// pending work (dispatch::WorkTracker), so tests and --until-idle wait for it. Private to
// platform/imageloader.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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
  struct Job {
    DiskCache cache;
    std::string key;
    std::string path;
    Bytes bytes;
  };

  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::unordered_map<std::string, Bytes> pending_;  // by file path; the latest bytes queued
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace imageloader
