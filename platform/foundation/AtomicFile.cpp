#include "platform/foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace foundation {
namespace {

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Removes the aside names of earlier writes of this file whose writer is gone: nobody holds their
// lock. A live writer locks its file before the file has a name, so it is never taken for one.
void removeAbandoned(const std::filesystem::path& directory, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

std::string randomSuffix() {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix(6, 'X');
  for (auto& c : suffix) c = letters[random() % (sizeof letters - 1)];
  return suffix;
}

// Gives the unnamed file a name; false when the system allows neither way.
bool nameUnnamed(int fd, const std::string& aside) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, aside.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  return ::linkat(fd, "", AT_FDCWD, aside.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto directory = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string prefix = "." + path.filename().string() + ".";
  removeAbandoned(directory, prefix);

  std::string aside;
  bool named = false;
  int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // No unnamed files on this file system: a named one from the start, locked at once.
    aside = (directory / (prefix + "XXXXXX")).string();
    fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) return false;
    named = true;
  }
  ::flock(fd, LOCK_EX);
  bool complete = writeAll(fd, bytes) && ::fchmod(fd, 0644) == 0;
  for (int attempt = 0; complete && !named && attempt < 8; ++attempt) {
    aside = (directory / (prefix + randomSuffix())).string();
    named = nameUnnamed(fd, aside);
    if (!named && errno != EEXIST) break;
  }
  complete = complete && named && ::rename(aside.c_str(), path.c_str()) == 0;
  if (!complete && named) ::unlink(aside.c_str());
  // Closed last: the lock holds until the aside name is gone.
  if (::close(fd) != 0) complete = false;
  return complete;
}

}  // namespace foundation
