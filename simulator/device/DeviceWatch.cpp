/*
 * Sleeps in one poll() on an inotify descriptor and the descriptors a caller adds, and reports
 * which kind of event ended the wait. The constructor sets up the watch that wait() then uses
 * again and again.
 */
#include "simulator/device/DeviceWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "simulator/device/Database.h"

namespace device {

DeviceWatch::DeviceWatch(const std::filesystem::path& directory) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
    const int error = errno;
    // The destructor does not run when a constructor throws, so the descriptor is closed here;
    // errno was saved first because close may change it.
    if (fd_ >= 0) ::close(fd_);
    throw DeviceError("device " + directory.string() + ": cannot watch it: " + std::strerror(error));
  }
}

DeviceWatch::~DeviceWatch() { ::close(fd_); }

DeviceWatch::Wake DeviceWatch::wait(std::chrono::milliseconds timeout, const std::vector<int>& readable,
                                    const std::vector<int>& broken) {
  std::vector<pollfd> fds{{fd_, POLLIN, 0}};
  for (int fd : readable) fds.push_back({fd, POLLIN, 0});
  // poll reports errors and hang-ups even when no events are asked for.
  for (int fd : broken) fds.push_back({fd, 0, 0});
  // Poll takes an int and waits for ever on a negative value, so negative timeouts become 0 and
  // long ones stop at 2^30 ms, about 12 days.
  const int ms = timeout == std::chrono::milliseconds::max()
                     ? -1
                     : static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1 << 30));
  const int n = ::poll(fds.data(), fds.size(), ms);
  if (n < 0) return errno == EINTR ? Wake::interrupted : Wake::other;
  if (n == 0) return Wake::timedOut;
  // The caller's descriptors win over a change; the change stays queued and ends the next wait at
  // once.
  for (std::size_t i = 1; i < fds.size(); ++i)
    if (fds[i].revents) return Wake::other;
  // What changed does not matter: the reader looks again.
  alignas(inotify_event) char buffer[4096];
  // Empties the queue, or the next poll would return at once for old events. The descriptor is
  // non-blocking, so the last read fails instead of hanging.
  while (::read(fd_, buffer, sizeof buffer) > 0) {
  }
  return Wake::changed;
}

}  // namespace device
