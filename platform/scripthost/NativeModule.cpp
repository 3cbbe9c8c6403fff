/*
 * Ties a native module to its host and lets any thread ask about that tie. attach() stores the
 * host, name and queue under bindingMutex_, and the accessors copy them out under the same mutex.
 * Calls towards the script go through host(), which turns the weak reference into a strong one for
 * the length of the call.
 */
#include "platform/scripthost/NativeModule.h"

#include <nlohmann/json.hpp>

#include "platform/scripthost/HostCore.h"

namespace scripthost {

foundation::Value NativeModule::constantsToExport() const { return foundation::Value::object(); }

std::string NativeModule::moduleName() const {
  std::lock_guard lock(bindingMutex_);
  return moduleName_;
}

std::shared_ptr<dispatch::DispatchQueue> NativeModule::methodQueue() const {
  std::lock_guard lock(bindingMutex_);
  return methodQueue_;
}

bool NativeModule::isHostConnected() const {
  // host() has released bindingMutex_ by the time the core is called, so the core may use this
  // module's accessors without deadlock. The answer can be out of date as soon as it is returned.
  auto core = host();
  return core && core->isRunning();
}

bool NativeModule::invokeOnJSThread(std::function<void(JSContextRef)> work) const {
  auto core = host();
  // Without a host the work is destroyed unrun and the result is false; otherwise the core's own
  // answer is passed on.
  return core && core->invoke(std::move(work));
}

void NativeModule::attach(std::weak_ptr<detail::HostCore> host, std::string name,
                          std::shared_ptr<dispatch::DispatchQueue> queue) {
  // One lock covers all three fields, but a caller that reads the name and then the queue locks
  // twice, so attach() can fall between the two reads.
  std::lock_guard lock(bindingMutex_);
  // Weak, so that a module somebody still holds does not keep the host's core alive.
  host_ = std::move(host);
  moduleName_ = std::move(name);
  methodQueue_ = std::move(queue);
}

std::shared_ptr<detail::HostCore> NativeModule::host() const {
  std::lock_guard lock(bindingMutex_);
  // Null both before attach() and once the core is gone; callers cannot tell the two apart.
  return host_.lock();
}

}  // namespace scripthost
