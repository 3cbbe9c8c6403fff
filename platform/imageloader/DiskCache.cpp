/*
 * Maps a key to a file name by hashing it, and reads, replaces or unlinks that file, with no state
 * but the directory. Reading, writing and removal share one path function, so they agree on the
 * name. Removal is the only one of them that does not report failure.
 */
#include "platform/imageloader/DiskCache.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/foundation/AtomicFile.h"
#include "simulator/device/Device.h"

namespace imageloader {

std::optional<DiskCache> DiskCache::forCurrentDevice() {
  try {
    return DiskCache(device::Device::current()->cachesDirectory() / "ImageCache");
  } catch (const device::DeviceError&) {
    return std::nullopt;
  }
}

std::filesystem::path DiskCache::path(const std::string& key) const {
  // The digest is 64 hexadecimal digits, so a long key or one with slashes still gives a valid
  // file name.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.data(), static_cast<gssize>(key.size()));
  std::string name(digest);
  g_free(digest);
  return directory_ / name;
}

std::optional<std::vector<std::uint8_t>> DiskCache::read(const std::string& key, std::size_t maxBytes) const {
  return readFile(path(key), maxBytes);
}

std::optional<std::vector<std::uint8_t>> DiskCache::readFile(const std::filesystem::path& file, std::size_t maxBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> result;
  struct stat status {};
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && std::size_t(status.st_size) <= maxBytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 means the file shrank after fstat; `done` then falls short and nothing is
      // returned. An empty file skips the loop and yields an empty vector.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done == bytes.size()) result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

bool DiskCache::write(const std::string& key, std::span<const std::uint8_t> bytes) const {
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  return foundation::replaceFileAtomically(path(key), bytes);
}

void DiskCache::remove(const std::string& key) const { ::unlink(path(key).c_str()); }

}  // namespace imageloader
