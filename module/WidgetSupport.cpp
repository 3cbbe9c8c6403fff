// What every widget-data method shares: the presence check, the thumbnail saver, the day stamp.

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

constexpr os::Logger widgetLog("module");

}  // namespace

void WorkoutWidgetModule::isWidgetConfigured(const std::string& kind, std::function<void(bool)> continuation) {
  widgetkit::WidgetCenter::shared().getCurrentConfigurations(
      [kind, continuation = std::move(continuation)](widgetkit::WidgetCenter::Configurations result) {
        const auto* widgets = std::get_if<std::vector<widgetkit::WidgetInfo>>(&result);
        bool found = false;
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

std::string WorkoutWidgetModule::dayStamp() const {
  return foundation::DateFormatter("dd-MM-yyyy").string(dispatch::Clock::current()->now());
}

void WorkoutWidgetModule::saveThumbnails(std::vector<foundation::URL> urls, std::string prefix, double width,
                                         double height, std::function<void(std::vector<std::string>)> completion) {
  saveThumbnailsByURL(std::move(urls), std::move(prefix), width, height,
                      [completion = std::move(completion)](std::vector<std::optional<std::string>> byURL) {
                        std::vector<std::string> names;
                        for (auto& name : byURL)
                          if (name) names.push_back(std::move(*name));
                        completion(std::move(names));
                      });
}

void WorkoutWidgetModule::saveThumbnailsByURL(std::vector<foundation::URL> urls, std::string prefix, double width,
                                              double height,
                                              std::function<void(std::vector<std::optional<std::string>>)> completion) {
  auto container = foundation::FileManager::defaultManager().containerURL(appGroupIdentifier);
  if (!container) return;

  std::vector<std::string> keys;
  for (const auto& url : urls) keys.push_back(url.absoluteString());
  imageloader::ImageLoader::shared().prefetch(
      keys, {},
      [keys, prefix = std::move(prefix), width, height, directory = *container, completion = std::move(completion)](
          unsigned, unsigned) mutable {
        dispatch::DispatchQueue::global(dispatch::QoS::userInitiated).async([=]() mutable {
          auto& loader = imageloader::ImageLoader::shared();
          std::vector<std::optional<std::string>> names(keys.size());
          int index = 0;
          for (std::size_t i = 0; i < keys.size(); ++i) {
            auto image = loader.cachedImage(keys[i]);
            if (!image) continue;
            auto resized = image->aspectFillResized({width, height});
            if (!resized) continue;
            // The name stands for the image even if encoding or writing fails, as the widget expects.
            names[i] = prefix + std::to_string(index++) + ".png";
            auto png = resized->pngData();
            if (!png || !foundation::FileManager::defaultManager().createFile(directory / *names[i], *png))
              widgetLog.warning("thumbnail " + *names[i] + " was not written; an earlier file of that name stays");
          }
          dispatch::DispatchQueue::main().async([completion = std::move(completion),
                                                 names = std::move(names)]() mutable { completion(std::move(names)); });
        });
      });
}

}  // namespace liftwright
