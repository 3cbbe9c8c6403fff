#pragma once
// The application delegate: the object the app gives UIKit to hear about its own life cycle.
// UIKit calls every method on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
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
  // were not handled.
  virtual bool didFinishLaunchingWithOptions(UIApplication& application,
                                             const std::optional<LaunchOptions>& launchOptions) {
    (void)application;
    (void)launchOptions;
    return true;
  }

  // The system asks the app to open a URL of a scheme its bundle declares; true when the app
  // handled it.
  virtual bool openURL(UIApplication& application, const std::string& url, const foundation::Value& options) {
    (void)application;
    (void)url;
    (void)options;
    return false;
  }

  // The answers to UIApplication::registerForRemoteNotifications.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication& application,
                                                                const std::vector<std::uint8_t>& deviceToken) {
    (void)application;
    (void)deviceToken;
  }
  virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                                const foundation::Error& error) {
    (void)application;
    (void)error;
  }

  // A remote notification for the app arrived. Whoever handles it calls `completion` once, with
  // what it fetched; the system waits for that before it suspends the app again.
  virtual void didReceiveRemoteNotification(UIApplication& application, const foundation::Value& userInfo,
                                            std::function<void(UIBackgroundFetchResult)> completion) {
    (void)application;
    (void)userInfo;
    (void)completion;
  }
};

}  // namespace uikit
