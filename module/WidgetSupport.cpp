// What every widget-data method shares: the presence check, the thumbnail saver, the day stamp.

#include <atomic>
#include <filesystem>
#include <variant>

#include "module/AppGroup.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/imageloader/ImageLoader.h"
#include "platform/os/Logger.h"
#include "platform/widgetkit/WidgetCenter.h"

namespace liftwright {
namespace {

// Gives the widget writers their common steps: asking whether a widget is placed, making
// thumbnails and stamping the day. The thumbnail saver is a chain of asynchronous stages that
// share one Batch: prefetch, resize and encode, name, write files, then report on the main queue.
// A countdown in the batch lets the last task of a stage start the next, so no thread blocks
// waiting for another.
constexpr os::Logger widgetLog("module");

}  // namespace

// Writers put all their work in the continuation, since the answer arrives after this method has
// returned.
void WorkoutWidgetModule::isWidgetConfigured(const std::string& kind, std::function<void(bool)> continuation) {
  widgetkit::WidgetCenter::shared().getCurrentConfigurations(
      [kind, continuation = std::move(continuation)](widgetkit::WidgetCenter::Configurations result) {
        const auto* widgets = std::get_if<std::vector<widgetkit::WidgetInfo>>(&result);
        bool found = false;
        // On a failed query this pointer is null and `found` stays false, so an error also stops
        // the write.
        if (widgets)
          for (const auto& widget : *widgets)
            if (widget.kind == kind) {
              found = true;
              break;
            }
        // Skipped without a word to the script; the developer should still hear of it.
        if (const auto* error = std::get_if<foundation::Error>(&result))
          widgetLog.info("the placed widgets could not be read (" + error->localizedDescription + "): the " + kind +
                         " widget's data is not written");
        else if (!found)
          widgetLog.info("no " + kind + " widget is on the home screen: its data is not written");
        continuation(found);
      });
}

// The clock is read at each call; 5 March 2024 gives "05-03-2024" under a Gregorian calendar.
std::string WorkoutWidgetModule::dayStamp() const {
  return foundation::DateFormatter("dd-MM-yyyy").string(dispatch::Clock::current()->now());
}

// Drops the URLs that gave no image, so a position in the result no longer matches one in `urls`.
// If the second of three fails, the completion gets two names, and the second belongs to the third
// URL. Use saveThumbnailsByURL where the pairing matters.
void WorkoutWidgetModule::saveThumbnails(const std::vector<foundation::URL>& urls, std::string prefix, double width,
                                         double height, std::function<void(std::vector<std::string>)> completion) {
  saveThumbnailsByURL(urls, std::move(prefix), width, height,
                      [completion = std::move(completion)](std::vector<std::optional<std::string>> byURL) {
                        std::vector<std::string> names;
                        for (auto& name : byURL)
                          if (name) names.push_back(std::move(*name));
                        completion(std::move(names));
                      });
}

void WorkoutWidgetModule::saveThumbnailsByURL(const std::vector<foundation::URL>& urls, std::string prefix,
                                              double width, double height,
                                              std::function<void(std::vector<std::optional<std::string>>)> completion) {
  auto container = foundation::FileManager::defaultManager().containerURL(appGroupIdentifier);
  if (!container) return;

  // One batch: each image is resized and encoded, then each file written, as tasks of their own
  // on the global queue, so that every core takes a share; the names are given in between, in the
  // list's order.
  struct Batch {
    // One index i means the same image in `keys`, `names`, `pngs` and `made`.
    std::vector<std::string> keys;
    std::string prefix;
    double width, height;
    std::filesystem::path directory;
    std::function<void(std::vector<std::optional<std::string>>)> completion;
    std::vector<std::optional<std::string>> names;
    std::vector<std::optional<std::vector<std::uint8_t>>> pngs;
    // Bytes and not vector<bool>, whose packed bits would make tasks writing neighbouring entries
    // race.
    std::vector<std::uint8_t> made;  // a thumbnail was made: it gets a name even if encoding fails
    // Counts the unfinished tasks of the current stage; the resize stage and the write stage use
    // it in turn.
    std::atomic<std::size_t> remaining{0};
  };
  auto batch = std::make_shared<Batch>();
  for (const auto& url : urls) batch->keys.push_back(url.absoluteString());
  batch->prefix = std::move(prefix);
  batch->width = width;
  batch->height = height;
  batch->directory = *container;
  batch->completion = std::move(completion);
  const std::size_t count = batch->keys.size();
  // The vectors get their full size before any task starts, so each task writes its own slot
  // without a lock or a reallocation.
  batch->names.resize(count);
  batch->pngs.resize(count);
  batch->made.resize(count);

  auto& queue = dispatch::DispatchQueue::global(dispatch::QoS::userInitiated);
  // Moves the names out of the batch, so it must run only once per batch.
  auto complete = [batch] {
    dispatch::DispatchQueue::main().async([batch] { batch->completion(std::move(batch->names)); });
  };
  // Runs once, after the last resize task, so it can assign names without a lock. Numbers go to
  // finished images only: if the second of three failed, the first gets index 0 and the third
  // index 1.
  auto write = [batch, complete, &queue] {
    std::vector<std::size_t> named;
    int index = 0;
    for (std::size_t i = 0; i < batch->keys.size(); ++i)
      if (batch->made[i]) {
        batch->names[i] = batch->prefix + std::to_string(index++) + ".png";
        named.push_back(i);
      }
    // With no files to write, no task would bring the countdown to zero, so the completion is
    // started here.
    if (named.empty()) return complete();
    // Set before the first task is queued; otherwise a fast task could count down from a stale
    // value.
    batch->remaining = named.size();
    for (std::size_t i : named)
      queue.async([batch, complete, i] {
        const auto& png = batch->pngs[i];
        if (!png || !foundation::FileManager::defaultManager().createFile(batch->directory / *batch->names[i], *png))
          widgetLog.warning("thumbnail " + *batch->names[i] + " was not written; an earlier file of that name stays");
        // Frees the encoded image now instead of holding it until the whole batch is released.
        batch->pngs[i].reset();
        // The decrement is atomic and yields the new value, so exactly one task sees zero.
        if (--batch->remaining == 0) complete();
      });
  };
  // The prefetch counts are ignored; whether an image arrived is decided per key by looking in the
  // cache.
  imageloader::ImageLoader::shared().prefetch(batch->keys, {}, [batch, write, &queue](unsigned, unsigned) {
    if (batch->keys.empty()) return write();
    batch->remaining = batch->keys.size();
    for (std::size_t i = 0; i < batch->keys.size(); ++i)
      queue.async([batch, write, i] {
        if (auto image = imageloader::ImageLoader::shared().cachedImage(batch->keys[i]))
          if (auto resized = image->aspectFillResized({batch->width, batch->height})) {
            batch->made[i] = true;
            batch->pngs[i] = resized->pngData();
          }
        if (--batch->remaining == 0) write();
      });
  });
}

}  // namespace liftwright
