/*
 * Launches an app whose interface is driven by a script, and passes opened URLs to that script.
 * The launch callback builds the host from the delegate's settings, gives it a bundle URL and
 * observers, starts it, then puts up the window while the load goes on. Settings, provider and
 * overrides must be in place before that callback, because it reads them once. The source, root
 * view and controller come from virtual methods that an app can replace one at a time.
 */
#include "platform/scripthost/ScriptHostAppDelegate.h"

#include <nlohmann/json.hpp>

#include "platform/scripthost/Linking.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "simulator/device/EventLog.h"

namespace scripthost {

ScriptHostAppDelegate::~ScriptHostAppDelegate() {
  // host() hands out strong references, so dropping host_ might leave the script running. The
  // pointer is null if the app never launched.
  if (host_) host_->stop();
}

bool ScriptHostAppDelegate::didFinishLaunchingWithOptions(uikit::UIApplication& application,
                                                          const std::optional<uikit::LaunchOptions>& launchOptions) {
  // The name and properties are copied here, so calling the setters after launch does not change
  // what the host runs with.
  Settings settings{
      .bundleURL = std::nullopt,
      .rootComponentName = moduleName_,
      .initialProperties = initialProps_,
      .launchOptions = launchOptions,
  };
  host_ = std::make_shared<ScriptHost>(
      std::move(settings), dependencyProvider_ ? dependencyProvider_->moduleClasses() : std::vector<ModuleClass>{});
  // The URL cannot go into the settings above, since sourceURLForHost() wants the host as its
  // argument. It has to be set before start(), after which setBundleURL() ignores it.
  host_->setBundleURL(sourceURLForHost(*host_));
  // A phone app dies of these: the simulator's driver decides what ends the run.
  host_->onLoadFinished([] { device::recordEvent("script.started", {}); });
  // The device's log keeps why the script failed, so that whoever drives the device sees it.
  const auto failed = [&application](const ScriptError& error) {
    device::recordEvent("script.failed",
                        {{"message", error.description()}, {"kind", error.kind}, {"stack", error.stack}});
    application.recordFailure();
  };
  host_->onLoadFailed(failed);
  // Registered before start() because an uncaught-error observer hears only errors that come after
  // it. The load observers could be added later and would still learn the outcome.
  host_->onUncaughtError(failed);
  // Returns at once, so the view and window below are built without knowing whether the bundle
  // loads; a failed load still leaves a window on screen.
  host_->start();

  auto rootView = createRootView(host_, moduleName_, initialProps_, launchOptions);
  auto controller = createRootViewController();
  controller->setView(std::move(rootView));
  // Kept in a member so that the window outlives this call and window() can return it.
  window_ = std::make_shared<uikit::UIWindow>(uikit::UIScreen::main().bounds());
  // The controller already has its view and becomes the window's root before the window is shown,
  // so the window does not first appear empty.
  window_->setRootViewController(std::move(controller));
  window_->makeKeyAndVisible();
  return true;
}

bool ScriptHostAppDelegate::openURL(uikit::UIApplication& application, const std::string& url,
                                    const foundation::Value& options) {
  (void)application;
  (void)options;
  // Null before launch, and also while the host has not yet made its Linking instance. The URL is
  // then not kept for later; the false result is all the caller gets.
  auto linking = host_ ? host_->module<Linking>() : nullptr;
  if (!linking) return false;
  linking->handleOpenURL(url);
  // True means that the Linking module was given the URL, not that a listener in the script heard
  // it.
  return true;
}

// With no path the load fails, so an app overrides either this or sourceURLForHost().
std::optional<std::filesystem::path> ScriptHostAppDelegate::bundleURL() { return std::nullopt; }

std::optional<std::filesystem::path> ScriptHostAppDelegate::sourceURLForHost(const ScriptHost& host) {
  (void)host;
  // A virtual call, so an app that overrides only bundleURL() is still served here.
  return bundleURL();
}

std::shared_ptr<uikit::UIView> ScriptHostAppDelegate::createRootView(
    const std::shared_ptr<ScriptHost>& host, const std::string& moduleName, const foundation::Value& initialProps,
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  // RootView stores the host weakly, so a view that outlives the delegate does not keep the host
  // alive, and its host() can then return null.
  return std::make_shared<RootView>(host, moduleName, initialProps, launchOptions);
}

std::shared_ptr<uikit::UIViewController> ScriptHostAppDelegate::createRootViewController() {
  return std::make_shared<uikit::UIViewController>();
}

}  // namespace scripthost
