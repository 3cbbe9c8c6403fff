#pragma once
// A native module that sends named events to the script's NativeEventEmitter listeners.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Value.h"
#include "platform/scripthost/NativeModule.h"

namespace scripthost {

// What became of one event an emitter sent.
struct EventDelivery {
  std::string module;  // the emitter's published name
  std::string event;
  // The names of the script's listeners that heard it, in the order they ran ("(anonymous)" for
  // a function without one); none when nobody did or it was dropped.
  std::vector<std::string> listeners;
};

// The host adds two methods to every emitter's table: addListener(eventName) and
// removeListeners(count), which the script's NativeEventEmitter calls as it subscribes and
// unsubscribes; they keep listenerCount() in step on the module queue.
class EventEmitter : public NativeModule {
 public:
  // The names this emitter may send; others are dropped with a warning.
  virtual std::vector<std::string> supportedEvents() const = 0;

  // Delivers the event to the script's listeners for `name` on the JS thread; no body arrives as
  // undefined. Dropped with a warning on standard error when the event is not supported, the
  // emitter is not attached to a running host, or the script has no listener. Any thread.
  void sendEvent(const std::string& name, std::optional<foundation::Value> body);
  void sendEvent(const std::string& name);

  // Hears what became of every event any emitter of the process sends, until the returned handle
  // is released: on the JS thread once the listeners ran, or on the sending thread when the event
  // is dropped. For whoever drives the app and wants to know who heard what it set off.
  static std::shared_ptr<void> observeDeliveries(std::function<void(const EventDelivery&)> observer);

  // Listeners the script has registered on this emitter (all event names together).
  int listenerCount() const { return listenerCount_.load(); }

  // The exported listener-counting methods, run on the module queue.
  void addListener(const std::optional<std::string>& eventName);
  void removeListeners(std::optional<double> count);

 private:
  bool onMethodQueue() const;

  std::atomic<int> listenerCount_{0};
};

}  // namespace scripthost
