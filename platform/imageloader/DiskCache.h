#pragma once
// Downloaded files as they came, one file per key, named by the key's SHA-256. Writes are atomic
// (foundation::replaceFileAtomically), so readers never see a torn file and a killed writer leaves
// nothing behind for good. Private to platform/imageloader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imageloader {

class DiskCache {
 public:
  explicit DiskCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // "ImageCache" in the caches directory of the current device; nothing when no device is set.
  static std::optional<DiskCache> forCurrentDevice();

  std::filesystem::path path(const std::string& key) const;
  // Nothing when there is no file, or it holds more than maxBytes.
  std::optional<std::vector<std::uint8_t>> read(const std::string& key, std::size_t maxBytes) const;
  // A whole regular file of at most maxBytes; none otherwise.
  static std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& file, std::size_t maxBytes);
  bool write(const std::string& key, std::span<const std::uint8_t> bytes) const;
  void remove(const std::string& key) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace imageloader
