#pragma once
// The process driver: UIApplicationMain turns the delegate's class name into an instance,
// launches the app on the simulated device and runs the main run loop until the app ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/uikit/UIApplicationDelegate.h"

namespace uikit {

using DelegateFactory = std::function<std::shared_ptr<UIApplicationDelegate>()>;

// A delegate class by name, as the app lists the classes of its image.
struct DelegateClass {
  std::string name;
  DelegateFactory factory;
};
template <class T>
DelegateClass delegateClass(std::string name) {
  static_assert(std::is_base_of_v<UIApplicationDelegate, T>, "a delegate class derives from UIApplicationDelegate");
  return {std::move(name), [] { return std::make_shared<T>(); }};
}

// Makes a delegate class known by name, as a class is known to the runtime once its image is
// loaded: the process entry hands over the app's list before UIApplicationMain runs.
// Refuses (false) a name that is taken. Any thread.
bool registerDelegateClass(std::string className, DelegateFactory factory);
template <class T>
bool registerDelegateClass(std::string className) {
  static_assert(std::is_base_of_v<UIApplicationDelegate, T>, "a delegate class derives from UIApplicationDelegate");
  return registerDelegateClass(std::move(className), [] { return std::make_shared<T>(); });
}
// A new instance of the class registered under `className`; null when there is none.
std::shared_ptr<UIApplicationDelegate> makeDelegate(std::string_view className);

// Runs the app and returns the process's exit status (simulator::ExitStatus). The calling thread
// becomes the main thread. The simulator's flags (simulator::LaunchFlags) choose the device and
// how long the app runs; the simulator around the run (simulator::AppSession) takes the device,
// serves its commands and ends the app on a signal. Without --until-idle or --run-for, the app
// runs until SIGINT or SIGTERM. A failure of the app's code (UIApplication::recordFailure) ends it
// at once. Flags and values are checked before the device is touched.
//
// principalClassName: none or "UIApplication". delegateClassName: a registered delegate class.
int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName);

}  // namespace uikit
