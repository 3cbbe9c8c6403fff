/*
 * Carries the app through launch, then answers the later callbacks about the script bundle and
 * remote notifications. Launch first puts the module provider, module name and initial properties
 * on the delegate, then runs the base class's launch, and last sets up messaging and the splash
 * screen. The shared messaging client configured there is the one that later receives the device
 * token.
 */
#include "app/AppDelegate.h"

#include <nlohmann/json.hpp>

#include "app/AppDependencyProvider.h"
#include "platform/foundation/Bundle.h"
#include "platform/services/BackendClient.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/MessagingClient.h"
#include "platform/services/SplashScreen.h"

namespace liftwright {

bool AppDelegate::didFinishLaunchingWithOptions(uikit::UIApplication& application,
                                                const std::optional<uikit::LaunchOptions>& launchOptions) {
  // The base launch below is passed only the application and its options, so whatever else it is
  // to use from this delegate has to be set before that call.
  setDependencyProvider(std::make_shared<AppDependencyProvider>());
  services::CrashReporter::start();
  services::BackendClient::configure();
  setModuleName("Liftwright");
  setInitialProps(foundation::Value::object());

  // The result is held until the end: a false return does not skip the messaging and splash steps.
  const bool launched = ScriptHostAppDelegate::didFinishLaunchingWithOptions(application, launchOptions);

  auto& messaging = services::MessagingClient::shared();
  // With no configuration in the main bundle, neither setter is called and the launch still goes
  // on.
  if (auto configuration = services::MessagingConfiguration::fromBundle(*foundation::Bundle::main())) {
    messaging.setApiKey(configuration->apiKey);
    messaging.setAppId(configuration->appId);
  }

  // host() is dereferenced, so it must not be null by this point.
  services::SplashScreen::show(*host());
  return launched;
}

std::optional<std::filesystem::path> AppDelegate::bundleURL() {
  return foundation::Bundle::main()->pathForResource("main", "jsbundle");
}

std::optional<std::filesystem::path> AppDelegate::sourceURLForHost(const scripthost::ScriptHost& host) {
  (void)host;
  return bundleURL();
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(uikit::UIApplication& application,
                                                                   const std::vector<std::uint8_t>& deviceToken) {
  (void)application;
  services::MessagingClient::shared().setDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(uikit::UIApplication& application,
                                                                   const foundation::Error& error) {
  (void)application;
  (void)error;
}

void AppDelegate::didReceiveRemoteNotification(uikit::UIApplication& application, const foundation::Value& userInfo,
                                               std::function<void(uikit::UIBackgroundFetchResult)> completion) {
  (void)application;
  (void)userInfo;
  (void)completion;
}

}  // namespace liftwright
