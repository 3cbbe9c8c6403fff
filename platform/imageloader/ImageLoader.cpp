/*
 * Serves images by key from a memory cache, then a disk cache, and fills both from downloads or
 * bundle files. A prefetch call gives each list entry a callback into a shared Batch; Core runs
 * load, start and store, and finish then answers everyone waiting for the key. Each path out of
 * start has to reach finish, or the key stays in the loading table and later requests for it wait
 * forever. Queued work holds a shared reference to Core, so it can outlast the ImageLoader.
 */
#include "platform/imageloader/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/imageloader/BundleFile.h"
#include "platform/imageloader/DiskCache.h"
#include "platform/imageloader/DiskWriter.h"
#include "platform/imageloader/Downloader.h"
#include "platform/imageloader/ImageDecoder.h"
#include "platform/imageloader/MemoryCache.h"
#include "platform/os/Logger.h"

namespace imageloader {
namespace {

constexpr os::Logger loaderLog("imageloader");

dispatch::DispatchQueue& workQueue() { return dispatch::DispatchQueue::global(dispatch::QoS::userInitiated); }

}  // namespace

struct ImageLoader::Core : std::enable_shared_from_this<Core> {
  using Done = std::function<void(bool loaded)>;

  // The cast hands the downloader just the DownloadOptions part of the options; the memory
  // capacity and decode limits stay here.
  explicit Core(Options chosen)
      : options(chosen),
        memory(chosen.memoryCapacityBytes),
        downloader(std::make_shared<Downloader>(static_cast<const DownloadOptions&>(chosen))) {}

  const Options options;
  MemoryCache memory;
  DiskWriter diskWriter;
  std::shared_ptr<Downloader> downloader;
  // Guards the loading table alone.
  std::mutex mutex;
  // Keys being loaded, with everyone waiting for them: a URL is fetched once however many ask.
  std::unordered_map<std::string, std::vector<Done>> loading;

  // Why bytes that did not decode were refused.
  std::string refusal(const std::vector<std::uint8_t>& bytes) const {
    // Probed without a pixel limit, so that an oversized picture still yields its dimensions
    // instead of looking like an unknown format.
    const auto info = probeImage(bytes, std::numeric_limits<std::uint64_t>::max());
    if (!info) return std::to_string(bytes.size()) + " bytes that are no image of a format shown";
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
    const auto pixels = std::uint64_t(info->width) * std::uint64_t(info->height);
    if (pixels > options.decode.maxPixels)
      return std::to_string(info->width) + " x " + std::to_string(info->height) + " pixels, over the limit of " +
             std::to_string(options.decode.maxPixels);
    return "a damaged or truncated image";
  }

  std::shared_ptr<UIImage> decode(std::vector<std::uint8_t> bytes) const {
    return UIImage::fromData(std::move(bytes), 1.0, options.decode);
  }

  // A memory hit calls done at once on the caller's thread; otherwise done runs later from finish,
  // on another thread.
  void load(const std::string& key, Done done) {
    if (memory.get(key)) {
      done(true);
      return;
    }
    {
      std::lock_guard lock(mutex);
      // Only the caller that creates the entry starts the work; later ones just add their callback
      // to it.
      auto [entry, first] = loading.try_emplace(key);
      entry->second.push_back(std::move(done));
      if (!first) return;
    }
    workQueue().async([self = shared_from_this(), key] { self->start(key); });
  }

  // On the work queue.
  void start(const std::string& key) {
    // May be empty, in which case the disk is neither read nor written. The same cache is passed
    // on to store.
    const auto disk = DiskCache::forCurrentDevice();
    if (disk && fromDisk(*disk, key)) {
      finish(key, true);
      return;
    }
    if (isFileURL(key)) {
      const auto path = bundleFilePath(key);
      // A refused path and an unreadable or oversized file both end up as empty bytes, and so as a
      // failed load.
      auto bytes = path ? DiskCache::readFile(*path, options.maxBodyBytes) : std::nullopt;
      if (bytes) {
        store(key, std::move(*bytes), disk);
      } else {
        loaderLog.warning(redactedURL(key) + ": not loaded: no readable file inside the app bundle");
        finish(key, false);
      }
      return;
    }
    downloader->fetch(key, [self = shared_from_this(), key, disk](std::optional<std::vector<std::uint8_t>> body) {
      if (!body) {
        self->finish(key, false);
        return;
      }
      // Moves decoding off the thread that delivers the body.
      workQueue().async(
          [self, key, disk, body = std::move(*body)]() mutable { self->store(key, std::move(body), disk); });
    });
  }

  // On the work queue: keeps the bytes only if they decode.
  void store(const std::string& key, std::vector<std::uint8_t> bytes, const std::optional<DiskCache>& disk) {
    // Shared so that the bytes are still there for refusal when decoding fails.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    auto image = UIImage::fromData(shared, 1.0, options.decode);
    if (!image) {
      loaderLog.warning(redactedURL(key) + ": not loaded: " + refusal(*shared));
      finish(key, false);
      return;
    }
    // Has to come before the insert, which moves the image away.
    if (disk) diskWriter.write(*disk, key, image->data());
    memory.insert(key, std::move(image));
    finish(key, true);
  }

  // Removes the key under the lock but runs the callbacks after releasing it, so a callback may
  // call load again without deadlocking.
  void finish(const std::string& key, bool loaded) {
    std::vector<Done> waiting;
    {
      std::lock_guard lock(mutex);
      auto entry = loading.find(key);
      if (entry == loading.end()) return;
      waiting = std::move(entry->second);
      loading.erase(entry);
    }
    for (auto& done : waiting) done(loaded);
  }

  // Never downloads and does not join a load in progress.
  std::shared_ptr<UIImage> cached(const std::string& key) {
    if (auto image = memory.get(key)) return image;
    const auto disk = DiskCache::forCurrentDevice();
    return disk ? fromDisk(*disk, key) : nullptr;
  }

  // The image from the disk cache, or from bytes still on their way there; kept in memory too.
  std::shared_ptr<UIImage> fromDisk(const DiskCache& disk, const std::string& key) {
    std::shared_ptr<UIImage> image;
    // Bytes still queued for writing are checked first, since the file may not exist yet.
    if (auto bytes = diskWriter.pending(disk, key)) {
      image = UIImage::fromData(std::move(bytes), 1.0, options.decode);
    } else {
      auto stored = disk.read(key, options.maxBodyBytes);
      if (!stored) return nullptr;
      image = decode(std::move(*stored));
      // Damaged on disk: a later prefetch downloads it again.
      if (!image) disk.remove(key);
    }
    if (image) memory.insert(key, image);
    return image;
  }
};

namespace {

// One prefetch call: counts its entries down and completes once.
struct Batch {
  std::mutex mutex;
  unsigned total = 0;
  unsigned remaining = 0;
  unsigned skipped = 0;
  ImageLoader::Progress progress;
  ImageLoader::Completion completion;
  dispatch::WorkTracker::Token pending;

  // Called once per list entry, from whichever thread finished it. With 3 entries of which one
  // failed, the last call sees remaining go from 1 to 0 and reports finished 3, skipped 1.
  void entryDone(bool loaded) {
    unsigned finished, skippedNow;
    bool last;
    {
      std::lock_guard lock(mutex);
      if (!loaded) ++skipped;
      --remaining;
      finished = total - remaining;
      skippedNow = skipped;
      last = remaining == 0;
      // Queued while counting, so the reports reach the main queue in the order of their counts.
      if (progress)
        dispatch::DispatchQueue::main().async(
            [progress = progress, finished, total = total] { progress(finished, total); });
    }
    // True for a single call, so moving the completion out is sound; it is queued after the last
    // progress report.
    if (last && completion)
      dispatch::DispatchQueue::main().async(
          [completion = std::move(completion), finished, skippedNow] { completion(finished, skippedNow); });
  }
};

}  // namespace

ImageLoader& ImageLoader::shared() {
  // Never destroyed: work on other threads may use it until the process ends.
  static ImageLoader* loader = new ImageLoader();
  return *loader;
}

ImageLoader::ImageLoader() : ImageLoader(Options{}) {}

ImageLoader::ImageLoader(Options options) : core_(std::make_shared<Core>(options)) {}

ImageLoader::~ImageLoader() { core_->downloader->shutdown(); }

void ImageLoader::prefetch(const std::vector<std::string>& urls, Progress progress, Completion completion) {
  // With no entries entryDone would never run, so the completion is queued here.
  if (urls.empty()) {
    if (completion) dispatch::DispatchQueue::main().async([completion = std::move(completion)] { completion(0, 0); });
    return;
  }
  auto batch = std::make_shared<Batch>();
  // Set before the first load, because a memory hit counts down during the loop. A URL listed
  // twice counts twice.
  batch->total = batch->remaining = static_cast<unsigned>(urls.size());
  batch->progress = std::move(progress);
  batch->completion = std::move(completion);
  for (const auto& url : urls) core_->load(url, [batch](bool loaded) { batch->entryDone(loaded); });
}

std::shared_ptr<UIImage> ImageLoader::cachedImage(const std::string& key) { return core_->cached(key); }

void ImageLoader::clearMemoryCache() { core_->memory.removeAll(); }

}  // namespace imageloader
