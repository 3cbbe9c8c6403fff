#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/device/Device.h"

namespace foundation {

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<std::filesystem::path> FileManager::containerURL(const std::string& identifier) const {
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.starts_with("."))
    return std::nullopt;
  try {
    auto device = device::Device::current();
    if (device->settings().injectedFailure(device::InjectedFailure::appGroupContainer)) return std::nullopt;
    auto container = device->appGroupContainer(identifier);
    std::error_code error;
    std::filesystem::create_directories(container, error);
    if (!std::filesystem::is_directory(container, error)) return std::nullopt;
    return container;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool FileManager::createFile(const std::filesystem::path& path, const Data& contents) const {
  std::string aside = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(aside.data());
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < contents.size()) {
    const auto n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  fchmod(fd, 0644);
  bool complete = written == contents.size();
  if (::close(fd) != 0) complete = false;
  if (complete && std::rename(aside.c_str(), path.c_str()) == 0) return true;
  ::unlink(aside.c_str());
  return false;
}

}  // namespace foundation
