/*
 * Turns an emitter's named events into calls on the JS thread and tells process-wide observers
 * what became of them. sendEvent passes an event through three gates (a supported name, a running
 * host, a registered listener) before handing it to the host core. The count behind the last gate
 * is kept by addListener and removeListeners on the module queue and is atomic because sendEvent
 * may read it from another thread. Observers are held weakly in one mutex-guarded list shared by
 * all emitters.
 */
#include "platform/scripthost/EventEmitter.h"

#include <algorithm>
#include <mutex>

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

using DeliveryObserver = std::function<void(const EventDelivery&)>;

std::mutex observersMutex;
std::vector<std::weak_ptr<DeliveryObserver>> observers;  // guarded by observersMutex

// The observers run after the lock is released, so one may call observeDeliveries without
// deadlock. The strong copies keep each alive through its call even if its handle is dropped
// meanwhile.
void tellObservers(const EventDelivery& delivery) {
  std::vector<std::shared_ptr<DeliveryObserver>> live;
  {
    std::lock_guard lock(observersMutex);
    std::erase_if(observers, [](const auto& observer) { return observer.expired(); });
    for (const auto& observer : observers)
      if (auto held = observer.lock()) live.push_back(std::move(held));
  }
  for (const auto& observer : live) (*observer)(delivery);
}

bool anyObserver() {
  std::lock_guard lock(observersMutex);
  return std::any_of(observers.begin(), observers.end(), [](const auto& observer) { return !observer.expired(); });
}

}  // namespace

std::shared_ptr<void> EventEmitter::observeDeliveries(std::function<void(const EventDelivery&)> observer) {
  auto held = std::make_shared<DeliveryObserver>(std::move(observer));
  std::lock_guard lock(observersMutex);
  observers.push_back(held);
  return held;
}

bool EventEmitter::onMethodQueue() const {
  const auto queue = methodQueue();
  return !queue || queue->isCurrent();
}

void EventEmitter::sendEvent(const std::string& name, std::optional<foundation::Value> body) {
  const auto events = supportedEvents();
  if (std::find(events.begin(), events.end(), name) == events.end()) return warnUnsupported(name, moduleName(), events);
  auto core = host();
  const auto dropped = [&](const std::string& why) {
    emitterLog.warning("Sending \"" + name + "\" " + why + ".");
    tellObservers({moduleName(), name, {}});
  };
  if (!core || !core->isRunning()) return dropped("while the script host is not running");
  if (listenerCount_.load() <= 0) return dropped("with no listeners registered");
  std::function<void(std::vector<std::string>)> delivered;
  // Listener names are gathered only when somebody observes; an observer added after this check
  // does not hear of this event.
  if (anyObserver())
    delivered = [module = moduleName(), name](std::vector<std::string> listeners) {
      tellObservers({module, name, std::move(listeners)});
    };
  core->emitEvent(moduleName(), name, std::move(body), std::move(delivered));
}

void EventEmitter::sendEvent(const std::string& name) { sendEvent(name, std::nullopt); }

void EventEmitter::addListener(const std::optional<std::string>& eventName) {
  LW_VERIFY_THREAD(onMethodQueue(), "module queue");
  const auto events = supportedEvents();
  const std::string name = eventName.value_or("");
  // An unsupported name is still counted below, since removeListeners gets only a number and could
  // not tell it apart.
  if (std::find(events.begin(), events.end(), name) == events.end()) warnUnsupported(name, moduleName(), events);
  const int listeners = listenerCount_.fetch_add(1) + 1;
  // Events sent before this are dropped: whoever drives the app can wait for this line.
  if (emitterLog.isEnabled(os::LogLevel::debug))
    emitterLog.debug(moduleName() + ": a listener for \"" + name + "\" is added (" + std::to_string(listeners) +
                     " in all)");
}

void EventEmitter::removeListeners(std::optional<double> count) {
  LW_VERIFY_THREAD(onMethodQueue(), "module queue");
  // Written as a negation so that NaN is turned away along with zero and negatives.
  if (!count || !(*count > 0)) return;
  // Capped before the cast, as converting a double beyond int's range is undefined.
  const int removed = *count >= 1e9 ? 1000000000 : static_cast<int>(*count);
  int current = listenerCount_.load();
  // Retries with the fresh count if another thread changed it; removing 5 from 2 leaves 0, not -3.
  while (!listenerCount_.compare_exchange_weak(current, std::max(0, current - removed))) {
  }
}

}  // namespace scripthost
