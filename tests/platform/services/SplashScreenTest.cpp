/*
 * Starts script hosts with different small bundles and calls SplashScreen::show, which blocks
 * until the script hides the splash or until waiting has no more point. The tests cover a script
 * that hides it, a load that fails before or during the wait, a host that does not run and an app
 * that is terminating. Several of them pass simply because show returns; a broken end condition
 * would hang them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "platform/dispatch/RunLoop.h"
#include "platform/scripthost/ScriptHost.h"
#include "platform/services/SplashScreen.h"
#include "platform/uikit/UIApplication.h"
#include "tests/support/DeviceTest.h"

namespace {

using scripthost::LoadState;
using scripthost::ScriptHost;
using services::SplashScreen;

class SplashScreenTest : public testsupport::DeviceTest {
 protected:
  void TearDown() override {
    // The condition one test sets refers to a host local to that test, so it must not stay in the
    // shared application.
    uikit::UIApplication::shared().setTerminationCondition(nullptr);
    DeviceTest::TearDown();
  }

  std::filesystem::path writeBundle(const std::string& script) {
    auto path = directory_->path() / "main.jsbundle";
    std::ofstream(path) << script;
    return path;
  }

  // Starts the host and returns at once, without waiting for the load to settle; no bundle is a
  // valid argument and leads to a failed load.
  std::unique_ptr<ScriptHost> startHost(std::optional<std::filesystem::path> bundle) {
    auto host = std::make_unique<ScriptHost>(
        scripthost::Settings{std::move(bundle), "Test", foundation::Value::object(), std::nullopt},
        std::vector{SplashScreen::moduleClass()});
    host->start();
    return host;
  }
};

TEST_F(SplashScreenTest, ShowingWaitsUntilTheScriptHidesIt) {
  auto host = startHost(writeBundle(R"(
    AppRegistry.registerComponent('Test', () => () => {
      // Hidden once the script's own start-up is over, as an app does.
      Promise.resolve().then(() => NativeModules.SplashScreen.hide());
    });)"));
  // The script hides the splash from a promise callback, so show has to keep the script running
  // while it waits. On return the splash is already hidden.
  SplashScreen::show(*host);
  auto splash = host->module<SplashScreen>();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->isHidden());
  EXPECT_FALSE(splash->isVisible());
  drain();
  EXPECT_EQ(host->loadState(), LoadState::finished);
}

TEST_F(SplashScreenTest, AScriptThatFailsToLoadEndsTheWait) {
  ::testing::internal::CaptureStderr();
  // Each entry fails at a different step of loading. None of them calls hide, so the splash is
  // still not hidden when show returns and only the failed state can have ended the wait.
  for (const auto& bundle : std::vector<std::optional<std::filesystem::path>>{
           std::nullopt,                                                            // no bundle at all
           directory_->path() / "missing.jsbundle",                                 // a bundle that is not there
           writeBundle("throw new Error('broken at load');"),                       // throws while loading
           writeBundle("AppRegistry.registerComponent('Other', () => () => {});"),  // no root component
       }) {
    SCOPED_TRACE(bundle ? bundle->string() : "none");
    auto host = startHost(bundle);
    SplashScreen::show(*host);
    EXPECT_EQ(host->loadState(), LoadState::failed);
    EXPECT_FALSE(host->module<SplashScreen>()->isHidden());
  }
  ::testing::internal::GetCapturedStderr();
}

TEST_F(SplashScreenTest, AFailureReportedBeforeTheSplashIsShownStillEndsIt) {
  ::testing::internal::CaptureStderr();
  auto host = startHost(std::nullopt);
  // Runs the loop until the failure has been reported, so that show starts after the event and
  // must look at the state instead of waiting for a change.
  ASSERT_TRUE(dispatch::RunLoop::runUntil([&] { return host->loadState() == LoadState::failed; }));
  SplashScreen::show(*host);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(SplashScreenTest, AHostThatDoesNotRunCannotHideIt) {
  ScriptHost never({writeBundle("AppRegistry.registerComponent('Test', () => () => {});"), "Test",
                    foundation::Value::object(), std::nullopt},
                   {SplashScreen::moduleClass()});
  // This host was never started and the next one is stopped before show, so no script could ever
  // call hide in either.
  SplashScreen::show(never);
  auto stopped = startHost(writeBundle("AppRegistry.registerComponent('Test', () => () => {});"));
  stopped->stop();
  SplashScreen::show(*stopped);
}

TEST_F(SplashScreenTest, AnAppThatIsTerminatingStopsWaitingForAScriptThatNeverHidesIt) {
  auto host = startHost(writeBundle("AppRegistry.registerComponent('Test', () => () => {});"));
  // Termination is asked for once the script has loaded, not before, so the wait ends for this
  // reason and not because of a failed load. The script never hides the splash, which the check
  // below confirms.
  uikit::UIApplication::shared().setTerminationCondition([&] { return host->loadState() == LoadState::finished; });
  SplashScreen::show(*host);
  EXPECT_FALSE(host->module<SplashScreen>()->isHidden());
}

}  // namespace
