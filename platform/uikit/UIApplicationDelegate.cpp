/*
 * Supplies the defaults that let a delegate override just the callbacks it needs. Launch counts as
 * handled, an opened URL does not, and the notification callbacks do nothing, so an override that
 * takes a remote notification has to call the completion itself.
 */
#include "platform/uikit/UIApplicationDelegate.h"

namespace uikit {

bool UIApplicationDelegate::didFinishLaunchingWithOptions(UIApplication&, const std::optional<LaunchOptions>&) {
  return true;
}

bool UIApplicationDelegate::openURL(UIApplication&, const std::string&, const foundation::Value&) { return false; }

void UIApplicationDelegate::didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                             const std::vector<std::uint8_t>&) {}

void UIApplicationDelegate::didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const foundation::Error&) {
}

void UIApplicationDelegate::didReceiveRemoteNotification(UIApplication&, const foundation::Value&,
                                                         std::function<void(UIBackgroundFetchResult)>) {}

}  // namespace uikit
