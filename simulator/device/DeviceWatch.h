#pragma once
// Wakes a reader of the device when its state may have changed: a write to any file in the device
// directory (the database and its write-ahead log among them), through inotify. A wake is a hint
// to look again, never a change by itself.

#include <chrono>
#include <filesystem>
#include <vector>

namespace device {

class DeviceWatch {
 public:
  // Throws DeviceError when the directory cannot be watched.
  explicit DeviceWatch(const std::filesystem::path& directory);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  enum class Wake { changed, other, timedOut, interrupted };

  // Waits for a change, for one of `readable` to be readable or hung up, for one of `broken` to
  // report an error or hang-up (an output whose reader left), or for `timeout` (max: for ever).
  // `interrupted` when a signal came (the caller looks at what it set).
  Wake wait(std::chrono::milliseconds timeout, const std::vector<int>& readable = {},
            const std::vector<int>& broken = {});
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace device
