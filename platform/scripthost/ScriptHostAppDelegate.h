#pragma once
// The application-delegate base of a script-hosted app: at launch it starts a ScriptHost on the
// app's script bundle and shows the root component in a window that fills the screen. The app's
// delegate sets the settings below, then calls this class's launch callback.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The whole library, not json_fwd.hpp: RootView and the delegate hold Values, and a member needs its
// type complete.
#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "platform/scripthost/ScriptHost.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"

namespace scripthost {

// What the script's packages contribute natively, as the app lists it: the native module classes
// the host publishes beside its own.
class DependencyProvider {
 public:
  virtual ~DependencyProvider() = default;
  virtual std::vector<ModuleClass> moduleClasses() const { return {}; }
};

// The view the script's root component is shown in.
class RootView : public uikit::UIView {
 public:
  RootView(std::weak_ptr<ScriptHost> host, std::string moduleName, foundation::Value initialProperties,
           std::optional<foundation::Value> launchOptions)
      : host_(std::move(host)),
        moduleName_(std::move(moduleName)),
        initialProperties_(std::move(initialProperties)),
        launchOptions_(std::move(launchOptions)) {}

  std::shared_ptr<ScriptHost> host() const { return host_.lock(); }
  const std::string& moduleName() const { return moduleName_; }
  const foundation::Value& initialProperties() const { return initialProperties_; }
  const std::optional<foundation::Value>& launchOptions() const { return launchOptions_; }

 private:
  std::weak_ptr<ScriptHost> host_;
  std::string moduleName_;
  foundation::Value initialProperties_;
  std::optional<foundation::Value> launchOptions_;
};

class ScriptHostAppDelegate : public uikit::UIApplicationDelegate {
 public:
  // Stops the host, if it runs.
  ~ScriptHostAppDelegate() override;

  // Starts the host with the settings below, the module classes of the dependency provider (none
  // without one) and the source that sourceURLForHost names, shows the root view in a new key
  // window filling the main screen, and returns true. The host's load goes on after this
  // returns: its outcome reaches host()'s observers. A failed load and each error the script
  // leaves uncaught are recorded on `application` (UIApplication::recordFailure). Call once.
  bool didFinishLaunchingWithOptions(uikit::UIApplication& application,
                                     const std::optional<uikit::LaunchOptions>& launchOptions) override;

  // Hands the URL to the script through the Linking module's "url" event.
  bool openURL(uikit::UIApplication& application, const std::string& url, const foundation::Value& options) override;

  // Where the script bundle lies; none here, an app names its own.
  virtual std::optional<std::filesystem::path> bundleURL();
  // The source the host loads; `host` is the host that asks. The bundle by default.
  virtual std::optional<std::filesystem::path> sourceURLForHost(const ScriptHost& host);

  std::shared_ptr<DependencyProvider> dependencyProvider() const { return dependencyProvider_; }
  void setDependencyProvider(std::shared_ptr<DependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }
  // The name the script registers its root component under.
  const std::string& moduleName() const { return moduleName_; }
  void setModuleName(std::string name) { moduleName_ = std::move(name); }
  // Handed to the root component; a dictionary.
  const foundation::Value& initialProps() const { return initialProps_; }
  void setInitialProps(foundation::Value props) { initialProps_ = std::move(props); }

  // The host started at launch; null before.
  std::shared_ptr<ScriptHost> host() const { return host_; }
  // The window made at launch; null before.
  std::shared_ptr<uikit::UIWindow> window() const { return window_; }

 protected:
  // The steps of the launch that an app may change.
  virtual std::shared_ptr<uikit::UIView> createRootView(const std::shared_ptr<ScriptHost>& host,
                                                        const std::string& moduleName,
                                                        const foundation::Value& initialProps,
                                                        const std::optional<uikit::LaunchOptions>& launchOptions);
  virtual std::shared_ptr<uikit::UIViewController> createRootViewController();

 private:
  std::shared_ptr<DependencyProvider> dependencyProvider_;
  std::string moduleName_;
  foundation::Value initialProps_ = foundation::Value::object();
  std::shared_ptr<ScriptHost> host_;
  std::shared_ptr<uikit::UIWindow> window_;
};

}  // namespace scripthost
