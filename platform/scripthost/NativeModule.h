#pragma once
// The base of every native module that the script host creates.

#include <JavaScriptCore/JSBase.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Value.h"

namespace dispatch {
class DispatchQueue;
}

namespace scripthost {

namespace detail {
class HostCore;
}

// A module is made by its class's factory (see ModuleClass.h), one instance per host, and
// is then attached to that host: its name and method queue are known from then on. Exported
// methods run on methodQueue(), one at a time.
class NativeModule : public std::enable_shared_from_this<NativeModule> {
 public:
  NativeModule() = default;
  virtual ~NativeModule() = default;

  // Values the script finds as plain properties of the module object, fixed when the host
  // publishes the module (on the JS thread, once attached). None by default.
  virtual foundation::Value constantsToExport() const;
  NativeModule(const NativeModule&) = delete;
  NativeModule& operator=(const NativeModule&) = delete;

  // The name the script sees; empty until attached. Any thread.
  std::string moduleName() const;
  // The queue the host runs this module's methods on (its own serial queue, or the JS thread when
  // its class says so); null until attached. Any thread.
  std::shared_ptr<dispatch::DispatchQueue> methodQueue() const;
  // True while attached to a host whose JS thread is running. Any thread.
  bool isHostConnected() const;

  // The one seam for native-to-script calls: queues work for the JS thread of this module's
  // host, counted as pending work until it has run. Returns false, and drops the work, when the
  // module is not attached to a running host. Any thread.
  bool invokeOnJSThread(std::function<void(JSContextRef)> work) const;

 protected:
  // The host this module is attached to, if it still exists.
  std::shared_ptr<detail::HostCore> host() const;

 private:
  friend class detail::HostCore;
  void attach(std::weak_ptr<detail::HostCore> host, std::string name, std::shared_ptr<dispatch::DispatchQueue> queue);

  mutable std::mutex bindingMutex_;
  std::weak_ptr<detail::HostCore> host_;
  std::string moduleName_;
  std::shared_ptr<dispatch::DispatchQueue> methodQueue_;
};

}  // namespace scripthost
