#pragma once
// The running application as UIKit presents it to the app: its delegate, its key window and
// remote-notification registration. Main thread only, unless a method says otherwise.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/uikit/UIApplicationDelegate.h"

namespace uikit {

class UIWindow;

class UIApplication {
 public:
  static UIApplication& shared();
  // Whether the main bundle declares the URL's scheme (Info.json "urlSchemes"): the system hands
  // the app only URLs of such a scheme. Any thread.
  static bool declaresURLScheme(const std::string& url);

  std::shared_ptr<UIApplicationDelegate> delegate() const;
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);

  std::shared_ptr<UIWindow> keyWindow() const;

  // Asks for this device's remote-notification token. The answer reaches the delegate later, on
  // the main queue: the token (32 bytes made once per device and kept by it), or an error when
  // the device refuses (injected failure "remoteNotifications.register").
  void registerForRemoteNotifications();

  // True once the process driver wants the app to end: a termination signal, the time of
  // --run-for is up, or --until-idle found no work left. Waits inside app callbacks (the
  // splash screen's) check it, so a launch that never completes cannot keep the process alive.
  // Any thread.
  bool isTerminating() const;
  // Set by UIApplicationMain; none means never.
  void setTerminationCondition(std::function<bool()> condition);

  // What the process driver reads for the exit status (the stand-in's own; a phone has no such
  // thing). Any thread.
  // The app's code failed as a phone app crashes of it: its script did not load, or threw an
  // error that nothing caught. Told by the code that runs it, once per failure.
  void recordFailure();
  bool hasFailed() const;
  // Whether the launch screen (the splash screen the script takes away) still covers the app.
  void setLaunchScreenShown(bool shown);
  bool isLaunchScreenShown() const;

 private:
  friend class UIWindow;
  void setKeyWindow(const std::shared_ptr<UIWindow>& window);

  mutable std::mutex mutex_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::weak_ptr<UIWindow> keyWindow_;
  std::function<bool()> terminationCondition_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> launchScreenShown_{false};
};

}  // namespace uikit
