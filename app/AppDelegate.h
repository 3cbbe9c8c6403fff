#pragma once
// The app's delegate: starts the services the script relies on and the script host, tells the
// host where the script bundle lies, and hands the remote-notification token on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/scripthost/ScriptHostAppDelegate.h"

namespace liftwright {

class AppDelegate : public scripthost::ScriptHostAppDelegate {
 public:
  // Returns once the script has hidden the splash screen or failed to load.
  bool didFinishLaunchingWithOptions(uikit::UIApplication& application,
                                     const std::optional<uikit::LaunchOptions>& launchOptions) override;

  // The resource "main" of type "jsbundle" in the main bundle, if the app has one.
  std::optional<std::filesystem::path> bundleURL() override;
  // Ignores the host: always the bundle.
  std::optional<std::filesystem::path> sourceURLForHost(const scripthost::ScriptHost& host) override;

  void didRegisterForRemoteNotificationsWithDeviceToken(uikit::UIApplication& application,
                                                        const std::vector<std::uint8_t>& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(uikit::UIApplication& application,
                                                        const foundation::Error& error) override;
  // The packages that handle remote notifications attach themselves to the delegate and call
  // the completion; this one does neither.
  void didReceiveRemoteNotification(uikit::UIApplication& application, const foundation::Value& userInfo,
                                    std::function<void(uikit::UIBackgroundFetchResult)> completion) override;
};

}  // namespace liftwright
