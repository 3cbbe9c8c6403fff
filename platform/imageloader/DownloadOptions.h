#pragma once
// The limits of one download.

#include <chrono>
#include <cstddef>

namespace imageloader {

struct DownloadOptions {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{30'000};
  long maxRedirects = 3;
  std::size_t maxBodyBytes = 20 * 1024 * 1024;
};

}  // namespace imageloader
