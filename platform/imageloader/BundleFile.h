#pragma once
// File URLs the loader accepts: those whose file, with every symbolic link resolved, lies inside
// the main bundle. Private to platform/imageloader.

#include <filesystem>
#include <optional>
#include <string_view>

namespace imageloader {

// True for a URL whose scheme is "file" (any case).
bool isFileURL(std::string_view url);

// The real path of the regular file a file URL names, or nothing when the URL is malformed,
// names no file, or leads outside the main bundle.
std::optional<std::filesystem::path> bundleFilePath(std::string_view url);

}  // namespace imageloader
