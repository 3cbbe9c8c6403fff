#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace foundation {

class FileManager {
 public:
  static FileManager& defaultManager();

  // The shared container directory of an app group, made on first use; none when the device
  // has no such container for this app.
  std::optional<std::filesystem::path> containerURL(const std::string& securityApplicationGroupIdentifier) const;

  // Writes the whole file aside and renames it into place, so readers and a crash never see a
  // torn file and a failed write leaves an earlier file of that name as it was.
  bool createFile(const std::filesystem::path& path, const Data& contents) const;
};

}  // namespace foundation
