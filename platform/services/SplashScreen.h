#pragma once
// The splash screen: it covers the root view from launch until the script is ready to be seen.
// The script hides it through the native module "SplashScreen":
//
//   NativeModules.SplashScreen.hide();

#include <atomic>

#include "platform/scripthost/NativeModule.h"

namespace scripthost {
class ScriptHost;
struct ModuleClass;
}  // namespace scripthost

namespace services {

class SplashScreen : public scripthost::NativeModule {
 public:
  // Published as "SplashScreen", made on any thread, with the one method hide.
  static scripthost::ModuleClass moduleClass();

  // Shows the splash screen of `host`'s app and returns once the script has hidden it, the host
  // has reported that the script failed to load, the host is not running, or the app is
  // terminating. The main run loop keeps turning meanwhile, so the script runs while this
  // waits. While it is shown the application's launch screen is shown
  // (UIApplication::isLaunchScreenShown), and stays so when the app ends before the script hid
  // it. Main thread.
  static void show(scripthost::ScriptHost& host);

  // Exported: hides the splash screen (on the main queue, as the screen is the main thread's).
  void hide();

  bool isVisible() const { return visible_.load(); }
  bool isHidden() const { return hidden_.load(); }

 private:
  std::atomic<bool> visible_{false};
  std::atomic<bool> hidden_{false};
};

}  // namespace services
