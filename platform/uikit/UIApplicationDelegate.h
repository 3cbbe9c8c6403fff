#pragma once
// The application delegate: the object the app gives UIKit to hear about its own life cycle.
// UIKit calls every method on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace uikit {

class UIApplication;

// What the app was launched for: a dictionary keyed by the launch-option keys below. A plain
// start from the home screen has none.
using LaunchOptions = foundation::Value;

namespace LaunchOptionsKey {
// The URL the app was opened with (a string), as `liftwright-device open URL` will hand it over.
inline constexpr std::string_view url = "url";
}  // namespace LaunchOptionsKey

enum class UIBackgroundFetchResult { newData, noData, failed };

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  // The app has finished launching; false tells the system the launch options (a URL, say)
  // were not handled. By default: true.
  virtual bool didFinishLaunchingWithOptions(UIApplication& application,
                                             const std::optional<LaunchOptions>& launchOptions);

  // The system asks the app to open a URL of a scheme its bundle declares; true when the app
  // handled it. By default: false.
  virtual bool openURL(UIApplication& application, const std::string& url, const foundation::Value& options);

  // The answers to UIApplication::registerForRemoteNotifications. By default nothing happens.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application,
                                                                const std::vector<std::uint8_t>& deviceToken);
  virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                                const foundation::Error& error);

  // A remote notification for the app arrived. Whoever handles it calls `completion` once, with
  // what it fetched; the system waits for that before it suspends the app again. By default
  // nothing handles it.
  virtual void didReceiveRemoteNotification(UIApplication& application, const foundation::Value& userInfo,
                                            std::function<void(UIBackgroundFetchResult)> completion);
};

}  // namespace uikit
