#include "platform/services/SplashScreen.h"

#include <chrono>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/os/Logger.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/ScriptHost.h"
#include "platform/uikit/UIApplication.h"

namespace services {

namespace {

constexpr os::Logger splashLog("splash");

}  // namespace

scripthost::ModuleClass SplashScreen::moduleClass() {
  return scripthost::describeModule<SplashScreen>({
      .className = "SplashScreen",
      .methods = {scripthost::method("hide", &SplashScreen::hide)},
  });
}

void SplashScreen::hide() {
  dispatch::DispatchQueue::main().async([self = std::static_pointer_cast<SplashScreen>(shared_from_this())] {
    const bool wasVisible = self->visible_.exchange(false);
    self->hidden_.store(true);
    if (wasVisible) uikit::UIApplication::shared().setLaunchScreenShown(false);
  });
}

void SplashScreen::show(scripthost::ScriptHost& host) {
  if (!host.isRunning()) return;
  auto splash = host.module<SplashScreen>();
  if (!splash) {
    // Nothing could hide it: waiting would only hang the launch.
    splashLog.warning("The script host has no SplashScreen module; the splash screen is not shown");
    return;
  }
  auto failed = std::make_shared<std::atomic<bool>>(false);
  host.onLoadFailed([failed](const scripthost::LoadError&) { failed->store(true); });

  auto& application = uikit::UIApplication::shared();
  if (!splash->isHidden()) {
    splash->visible_.store(true);
    application.setLaunchScreenShown(true);
  }
  dispatch::RunLoop::runUntil(
      [&] { return splash->isHidden() || failed->load() || !host.isRunning() || application.isTerminating(); },
      std::chrono::milliseconds::max());
  // An app that ends while the script still owes the hide stays covered: the driver tells of it.
  // A failed load is a failure of its own.
  if (splash->isHidden() || failed->load() || !host.isRunning()) {
    splash->visible_.store(false);
    application.setLaunchScreenShown(false);
  }
}

}  // namespace services
