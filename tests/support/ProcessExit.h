#pragma once
// Waiting for a process to end, with a bound, for tests whose fault would be a process that hangs.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

// Waits until the process `pid` (a child of the test or not) has ended, at most `bound`; true if
// it has. It is not reaped.
inline bool exitsWithin(pid_t pid, std::chrono::milliseconds bound) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // gone already
  pollfd ended{fd, POLLIN, 0};
  const bool exited = ::poll(&ended, 1, static_cast<int>(bound.count())) == 1;
  ::close(fd);
  return exited;
}

}  // namespace testsupport
