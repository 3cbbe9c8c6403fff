#include "platform/scripthost/EventEmitter.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/dispatch/ThreadChecker.h"
#include "platform/os/Logger.h"
#include "platform/scripthost/HostCore.h"

namespace scripthost {
namespace {

constexpr os::Logger emitterLog("scripthost");

void warnUnsupported(const std::string& name, const std::string& moduleName, const std::vector<std::string>& events) {
  std::string line = "\"" + name + "\" is not a supported event type for " + moduleName + ". Supported events are:";
  for (std::size_t i = 0; i < events.size(); ++i) line += (i ? ", \"" : " \"") + events[i] + "\"";
  emitterLog.warning(line + ".");
}

}  // namespace

bool EventEmitter::onMethodQueue() const {
  const auto queue = methodQueue();
  return !queue || queue->isCurrent();
}

void EventEmitter::sendEvent(const std::string& name, std::optional<foundation::Value> body) {
  const auto events = supportedEvents();
  if (std::find(events.begin(), events.end(), name) == events.end()) return warnUnsupported(name, moduleName(), events);
  auto core = host();
  if (!core || !core->isRunning())
    return emitterLog.warning("Sending \"" + name + "\" while the script host is not running.");
  if (listenerCount_.load() <= 0) return emitterLog.warning("Sending \"" + name + "\" with no listeners registered.");
  core->emitEvent(moduleName(), name, std::move(body));
}

void EventEmitter::sendEvent(const std::string& name) { sendEvent(name, std::nullopt); }

void EventEmitter::addListener(const std::optional<std::string>& eventName) {
  LW_VERIFY_THREAD(onMethodQueue(), "module queue");
  const auto events = supportedEvents();
  const std::string name = eventName.value_or("");
  if (std::find(events.begin(), events.end(), name) == events.end()) warnUnsupported(name, moduleName(), events);
  const int listeners = listenerCount_.fetch_add(1) + 1;
  // Events sent before this are dropped: whoever drives the app can wait for this line.
  if (emitterLog.isEnabled(os::LogLevel::debug))
    emitterLog.debug(moduleName() + ": a listener for \"" + name + "\" is added (" + std::to_string(listeners) +
                     " in all)");
}

void EventEmitter::removeListeners(std::optional<double> count) {
  LW_VERIFY_THREAD(onMethodQueue(), "module queue");
  if (!count || !(*count > 0)) return;
  const int removed = *count >= 1e9 ? 1000000000 : static_cast<int>(*count);
  int current = listenerCount_.load();
  while (!listenerCount_.compare_exchange_weak(current, std::max(0, current - removed))) {
  }
}

}  // namespace scripthost
