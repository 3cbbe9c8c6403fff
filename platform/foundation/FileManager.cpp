/*
 * Resolves app group containers through the current device and writes files whole. The one shared
 * manager holds no state, so calls need no order. Failures to get a container come back as none,
 * and a failed write as false with no event recorded.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/foundation/AtomicFile.h"
#include "simulator/device/Device.h"

namespace foundation {

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<std::filesystem::path> FileManager::containerURL(const std::string& identifier) const {
  // Turns away an empty identifier, one with a slash and one with a leading dot, such as "../x",
  // before the device is asked for a path.
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.starts_with("."))
    return std::nullopt;
  try {
    auto device = device::Device::current();
    if (device->settings().injectedFailure(device::InjectedFailure::appGroupContainer)) return std::nullopt;
    auto container = device->appGroupContainer(identifier);
    std::error_code error;
    std::filesystem::create_directories(container, error);
    // Decides the outcome in place of the creation's result: a directory that was already there
    // counts as success, a plain file in its place does not.
    if (!std::filesystem::is_directory(container, error)) return std::nullopt;
    return container;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool FileManager::createFile(const std::filesystem::path& path, const Data& contents) const {
  if (!replaceFileAtomically(path, contents)) return false;
  // Once it is in place under its name: a file the event names is there.
  device::recordEvent("file.written",
                      {{"name", path.filename().string()}, {"path", path.string()}, {"size", contents.size()}});
  return true;
}

}  // namespace foundation
