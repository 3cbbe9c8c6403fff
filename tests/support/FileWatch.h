#pragma once
// Waits for changes of files in a directory (inotify), so that a test acts on what a process
// does to its files, not after a sleep.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

class FileWatch {
 public:
  // Watches `directory` for the inotify events in `mask` (IN_MOVED_TO: a file renamed into it,
  // the last step of an atomic write; IN_MODIFY: a write to a file).
  FileWatch(const std::filesystem::path& directory, std::uint32_t mask) : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, directory.c_str(), mask) < 0)
      throw std::runtime_error("inotify: " + std::string(std::strerror(errno)));
  }
  ~FileWatch() { ::close(fd_); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // True once `count` events on names ending in `suffix` have come since the watch began; false
  // after `timeout`. Returns as soon as the last of them is read.
  bool waitFor(int count, const std::string& suffix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen_ < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd poller{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) <= 0) return false;
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).ends_with(suffix)) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

 private:
  int fd_;
  int seen_ = 0;
};

}  // namespace testsupport
