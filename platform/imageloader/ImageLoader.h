#pragma once
// Downloads images into a memory cache and a disk cache, as the phone's image-loading library
// does for the app: prefetch a list of URLs, then look images up by key.
//
// Accepted URLs: http and https, and file URLs whose file lies inside the main bundle.
// Downloads run concurrently on one download thread (libcurl's multi interface) with a connect
// and a total time-out, a redirect limit and a body size limit; a downloaded file is kept only
// if it decodes (no truncated or damaged images, nothing over the pixel limit). Decoding runs on
// the global queue as each download finishes, so it overlaps the remaining downloads and uses
// every core; the disk cache is written behind it at a lower priority. Keys are the URL's
// absolute text.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/imageloader/DownloadOptions.h"
#include "platform/imageloader/UIImage.h"

namespace imageloader {

class ImageLoader {
 public:
  // The limits of each download, and of each file read back from the disk cache.
  struct Options : DownloadOptions {
    std::size_t memoryCapacityBytes = 128 * 1024 * 1024;
    DecodeOptions decode;
  };
  // Counts of the list's entries done so far, and its length.
  using Progress = std::function<void(unsigned finished, unsigned total)>;
  // `finished` counts every entry of the list; `skipped` those that yielded no image.
  using Completion = std::function<void(unsigned finished, unsigned skipped)>;

  // The loader the app uses, with the default options. Lives until the process ends.
  static ImageLoader& shared();

  ImageLoader();
  explicit ImageLoader(Options options);
  // Fails downloads still in flight; their prefetches still complete.
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // Loads every URL not yet cached into both caches. `completion` runs once, on the main queue,
  // after every entry has loaded or failed (for an empty list it is queued at once); `progress`,
  // if given, runs on the main queue after each entry. The prefetch counts as pending work
  // (dispatch::WorkTracker) until its completion has been queued. Callable from any thread.
  void prefetch(const std::vector<std::string>& urls, Progress progress, Completion completion);

  // The cached image for `key`: from memory, else from disk (then kept in memory too). Null when
  // neither has it. Synchronous; callable from any thread.
  std::shared_ptr<UIImage> cachedImage(const std::string& key);

  // Empties the memory cache; the disk cache stays.
  void clearMemoryCache();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace imageloader
