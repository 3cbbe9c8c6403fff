/*
 * Answers which widgets are installed from the device's records, and hands it requests to reload a
 * kind. The query runs on the delivery queue, while a reload is recorded on the caller's thread
 * before the call returns.
 */
#include "platform/widgetkit/WidgetCenter.h"

#include "simulator/device/Device.h"

namespace widgetkit {

WidgetCenter::WidgetCenter() : queue_(dispatch::DispatchQueue::makeSerial("com.apple.widgetkit.delivery")) {}

WidgetCenter& WidgetCenter::shared() {
  // Never deleted, so the delivery queue lasts as long as the process.
  static auto* center = new WidgetCenter();
  return *center;
}

void WidgetCenter::getCurrentConfigurations(std::function<void(Configurations)> completion) {
  queue_->async([completion = std::move(completion)] {
    try {
      auto device = device::Device::current();
      // Looked up before the installed widgets are read; the return keeps the list from being
      // answered as well.
      if (auto injected = device->settings().injectedFailure(device::InjectedFailure::widgetConfigurations)) {
        completion(foundation::Error{"WidgetKit.WidgetCenter.Error", 1, *injected});
        return;
      }
      std::vector<WidgetInfo> widgets;
      // Only the kind is known here; the family keeps its default.
      for (auto& kind : device->widgets().installed()) widgets.push_back({kind});
      completion(std::move(widgets));
    } catch (const std::exception& failure) {
      completion(foundation::Error{"WidgetKit.WidgetCenter.Error", 2, failure.what()});
    }
  });
}

void WidgetCenter::reloadTimelines(const std::string& kind) {
  try {
    device::Device::current()->widgets().recordReload(kind, dispatch::Clock::current()->now());
  } catch (const std::exception&) {
    // The system takes the request or not; the app is never told.
  }
}

}  // namespace widgetkit
