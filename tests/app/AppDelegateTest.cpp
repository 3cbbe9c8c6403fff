/*
 * Drives an AppDelegate through the calls UIKit makes and checks what reaches the script host, the
 * window and the services. The application, the messaging client and the backend client are shared
 * by the whole process, so the fixture puts them in a known state around each test. Most launches
 * go through the fixture's helper, and results are read from the delegate's host and window
 * afterwards. A recording subclass looks at the state in the middle of a launch, to check the
 * order of the steps.
 */
#include "app/AppDelegate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/AppDependencyProvider.h"

#include "platform/foundation/Bundle.h"
#include "platform/services/BackendClient.h"
#include "platform/services/CrashReporter.h"
#include "platform/services/MessagingClient.h"
#include "platform/services/SplashScreen.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationMain.h"
#include "platform/uikit/UIScreen.h"
#include "tests/app/AppFixture.h"

namespace {

using scripthost::LoadState;
using services::MessagingClient;

// Notes what the launch has done by the time the base's launch makes the root view.
class RecordingAppDelegate : public liftwright::AppDelegate {
 public:
  // A snapshot from inside the launch. It has to be taken there because the values move on:
  // messaging is still unconfigured at this point and configured once the launch returns.
  struct Seen {
    bool dependencyProvider = false;
    std::string moduleName;
    foundation::Value initialProps;
    bool crashReporterStarted = false;
    bool backendConfigured = false;
    bool messagingConfigured = false;
    bool splashShownOrHidden = false;
  };
  // Stays empty if the launch never asks for a root view, so it must be checked before it is read.
  std::optional<Seen> seenByBase;

 protected:
  std::shared_ptr<uikit::UIView> createRootView(const std::shared_ptr<scripthost::ScriptHost>& host,
                                                const std::string& name, const foundation::Value& props,
                                                const std::optional<uikit::LaunchOptions>& options) override {
    // The module pointer may be null. The flag below is then true, so a host without a splash
    // module fails the test instead of passing as one whose splash has not been shown yet.
    auto splash = host->module<services::SplashScreen>();
    seenByBase = Seen{dependencyProvider() != nullptr,
                      moduleName(),
                      initialProps(),
                      services::CrashReporter::isStarted(),
                      services::BackendClient::isConfigured(),
                      MessagingClient::shared().isConfigured(),
                      !splash || splash->isVisible() || splash->isHidden()};
    // Hands over to the real implementation, so the launch still ends with a working root view.
    return AppDelegate::createRootView(host, name, props, options);
  }
};

class AppDelegateTest : public apptest::AppFixture {
 protected:
  // The base set-up has to run first: it creates the bundle directory and the settings files used
  // below.
  void SetUp() override {
    AppFixture::SetUp();
    MessagingClient::shared().reset();
    // The backend starts unconfigured, so a configured one shows the launch did it.
    foundation::Bundle::setMainBundlePath(directory_->path());
    ::testing::internal::CaptureStderr();
    // Reads from the directory above the bundle, where the fixture has put no Backend.json.
    // Standard error is captured to keep the resulting complaint out of the test's output.
    services::BackendClient::configure();
    ::testing::internal::GetCapturedStderr();
    // Points back at the app's bundle, so the launch finds the settings written there.
    foundation::Bundle::setMainBundlePath(bundle());
  }

  // Undoes what the test left in the shared application and messaging client before the base
  // fixture is taken down, so the next test does not inherit a delegate or a token.
  void TearDown() override {
    uikit::UIApplication::shared().setDelegate(nullptr);
    MessagingClient::shared().reset();
    AppFixture::TearDown();
  }

  // Launches a fresh AppDelegate of type T as UIKit does, on this (the main) thread.
  template <class T = liftwright::AppDelegate>
  std::pair<std::shared_ptr<T>, bool> launch(const std::optional<uikit::LaunchOptions>& options = std::nullopt) {
    auto delegate = std::make_shared<T>();
    auto& application = uikit::UIApplication::shared();
    // Set before the launch call, so the application already has its delegate while the launch
    // runs.
    application.setDelegate(delegate);
    const bool result = delegate->didFinishLaunchingWithOptions(application, options);
    return {delegate, result};
  }
};

TEST_F(AppDelegateTest, LaunchSetsUpTheHostBeforeTheBaseRunsAndConfiguresMessagingAfterIt) {
  write("main.jsbundle", apptest::hidingScript);
  auto [delegate, result] = launch<RecordingAppDelegate>();

  ASSERT_TRUE(delegate->seenByBase) << "the base's launch made no root view";
  const auto& seen = *delegate->seenByBase;
  EXPECT_TRUE(seen.dependencyProvider);
  EXPECT_EQ(seen.moduleName, "Liftwright");
  EXPECT_EQ(seen.initialProps, foundation::Value::object());
  EXPECT_TRUE(seen.crashReporterStarted);
  EXPECT_TRUE(seen.backendConfigured);
  EXPECT_FALSE(seen.messagingConfigured) << "the messaging client is configured after the host has started";
  EXPECT_FALSE(seen.splashShownOrHidden) << "the splash screen comes last";

  EXPECT_TRUE(result);
  EXPECT_TRUE(MessagingClient::shared().isConfigured());
  EXPECT_EQ(MessagingClient::shared().appId(), apptest::appId);
  auto host = delegate->host();
  ASSERT_NE(host, nullptr);
  // Read before drain(): the splash must already be hidden when the launch returns, not just after
  // later work has run.
  EXPECT_TRUE(host->module<services::SplashScreen>()->isHidden())
      << "the launch returned before the script hid the splash";
  // The load state is read only after this, as the test does not require it to be finished when
  // the launch returns.
  drain();
  EXPECT_EQ(host->loadState(), LoadState::finished);

  const auto& settings = host->settings();
  EXPECT_EQ(settings.bundleURL, bundle() / "main.jsbundle");
  EXPECT_EQ(settings.rootComponentName, "Liftwright");
  EXPECT_EQ(settings.initialProperties, foundation::Value::object());

  auto window = delegate->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(window->isHidden());
  EXPECT_EQ(window->frame(), uikit::UIScreen::main().bounds());
  // The cast gives null for another kind of view, which the assertion catches before the pointer
  // is used.
  auto rootView = std::dynamic_pointer_cast<scripthost::RootView>(window->rootViewController()->view());
  ASSERT_NE(rootView, nullptr);
  EXPECT_EQ(rootView->moduleName(), "Liftwright");
  EXPECT_EQ(rootView->host(), host);
  EXPECT_EQ(rootView->frame(), window->bounds());
}

TEST_F(AppDelegateTest, LaunchOptionsReachTheHostAndTheRootViewUnchanged) {
  write("main.jsbundle", apptest::hidingScript);
  // No options and an empty object are separate cases and must stay distinct. The others carry a
  // plain URL, one with percent-encoding, and a nested list that mixes an integer, a fraction and
  // a null.
  const std::vector<std::optional<uikit::LaunchOptions>> cases{
      std::nullopt,
      uikit::LaunchOptions{{"url", "trainova://action/openWithLiveActivity"}},
      uikit::LaunchOptions{{"url", "trainova://x?a=1&b=%20"}, {"extra", {{"nested", {1, 2.5, nullptr}}}}},
      uikit::LaunchOptions::object(),
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options ? options->dump() : "none");
    auto [delegate, result] = launch(options);
    EXPECT_TRUE(result);
    EXPECT_EQ(delegate->host()->settings().launchOptions, options);
    auto rootView = std::dynamic_pointer_cast<scripthost::RootView>(delegate->window()->rootViewController()->view());
    ASSERT_NE(rootView, nullptr);
    EXPECT_EQ(rootView->launchOptions(), options);
  }
}

TEST_F(AppDelegateTest, BothLocationOperationsGiveTheMainBundleResourceOrNothing) {
  const scripthost::ScriptHost asking(scripthost::Settings{});
  write("main.js", "// not the bundle: wrong type");
  write("Main.jsbundle", "// not the bundle: wrong name");
  liftwright::AppDelegate delegate;
  EXPECT_EQ(delegate.bundleURL(), std::nullopt);
  EXPECT_EQ(delegate.sourceURLForHost(asking), std::nullopt);

  // The same delegate is asked again, so an earlier miss must not be remembered.
  write("main.jsbundle", apptest::hidingScript);
  EXPECT_EQ(delegate.bundleURL(), bundle() / "main.jsbundle");
  EXPECT_EQ(delegate.sourceURLForHost(asking), bundle() / "main.jsbundle");
}

TEST_F(AppDelegateTest, TheSourceIsWhateverTheBundleLocationSaysThroughDynamicDispatch) {
  const auto elsewhere = directory_->path() / "elsewhere.jsbundle";
  // The temporary stream closes at the end of the statement, so the script is on disk before the
  // launch reads it.
  std::ofstream(elsewhere) << apptest::hidingScript;
  write("main.jsbundle", "throw new Error('the main bundle must not be read');");
  // Only bundleURL is overridden. sourceURLForHost must reach it through the virtual call, or it
  // would give the main bundle's script, which throws when run.
  struct Relocated : liftwright::AppDelegate {
    std::filesystem::path to;
    std::optional<std::filesystem::path> bundleURL() override { return to; }
  };
  auto delegate = std::make_shared<Relocated>();
  delegate->to = elsewhere;
  EXPECT_EQ(delegate->sourceURLForHost(scripthost::ScriptHost(scripthost::Settings{})), elsewhere);

  EXPECT_TRUE(delegate->didFinishLaunchingWithOptions(uikit::UIApplication::shared(), std::nullopt));
  EXPECT_EQ(delegate->host()->settings().bundleURL, elsewhere);
  drain();
  EXPECT_EQ(delegate->host()->loadState(), LoadState::finished);
}

// No script is written, so the bundle has only its settings. The launch still succeeds and
// configures messaging; the failure shows in the load state, which is already failed without a
// drain.
TEST_F(AppDelegateTest, AMissingBundleEndsTheSplashWaitWithTheLoadFailure) {
  ::testing::internal::CaptureStderr();
  auto [delegate, result] = launch();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result);
  EXPECT_EQ(delegate->host()->settings().bundleURL, std::nullopt);
  EXPECT_EQ(delegate->host()->loadState(), LoadState::failed);
  EXPECT_TRUE(MessagingClient::shared().isConfigured());
  // The key's digits from Messaging.json must not turn up in what the launch printed.
  EXPECT_EQ(said.find(apptest::apiKeyDigits), std::string::npos);
}

TEST_F(AppDelegateTest, TheDeviceTokenReachesTheMessagingClientByteForByte) {
  liftwright::AppDelegate delegate;
  // The stored token is an optional, so length 0 checks that an empty token is kept as an empty
  // one and not as none.
  for (std::size_t length : {0u, 1u, 32u, 100u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> token(length);
    // Odd and even indexes follow different patterns, cut to a byte: index 1 gives 37 + 255 = 292,
    // stored as 36, and index 2 gives 74. Index 0 is a zero byte, so handling the token as a C
    // string would lose it.
    for (std::size_t i = 0; i < length; ++i) token[i] = static_cast<std::uint8_t>(i * 37 + (i % 2 ? 0xff : 0x00));
    delegate.didRegisterForRemoteNotificationsWithDeviceToken(uikit::UIApplication::shared(), token);
    EXPECT_EQ(MessagingClient::shared().deviceToken(), token);
  }
}

TEST_F(AppDelegateTest, TheDevicesOwnTokenArrivesThroughRegistration) {
  auto delegate = std::make_shared<liftwright::AppDelegate>();
  uikit::UIApplication::shared().setDelegate(delegate);
  uikit::UIApplication::shared().registerForRemoteNotifications();
  drain();
  auto token = MessagingClient::shared().deviceToken();
  ASSERT_TRUE(token);
  ASSERT_EQ(token->size(), 32u);
  std::string hex;
  // Writes two lower-case digits for each byte, high half first, so 0x2f becomes "2f", to match
  // the text form in the device's settings.
  for (auto byte : *token) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 0xf];
  EXPECT_EQ(device_->settings().deviceToken(), hex);
}

TEST_F(AppDelegateTest, RegistrationFailuresAndBackgroundNotificationsAreLeftAlone) {
  liftwright::AppDelegate delegate;
  auto& application = uikit::UIApplication::shared();
  const std::vector<std::uint8_t> token{1, 2, 3};
  delegate.didRegisterForRemoteNotificationsWithDeviceToken(application, token);

  // Comes after a token has been stored, so the last check can show that a failed registration
  // does not clear it.
  delegate.didFailToRegisterForRemoteNotificationsWithError(application,
                                                            {"NSCocoaErrorDomain", 3010, "no entitlement"});
  bool completed = false;
  // The delegate must leave the completion handler uncalled, even after the drain.
  delegate.didReceiveRemoteNotification(application, {{"aps", {{"content-available", 1}}}},
                                        [&](uikit::UIBackgroundFetchResult) { completed = true; });
  drain();
  EXPECT_FALSE(completed);
  EXPECT_EQ(MessagingClient::shared().deviceToken(), token);
}

TEST_F(AppDelegateTest, TheDelegateClassIsKnownAsAppDelegate) {
  // As the process entry does before UIApplicationMain.
  for (auto& [name, factory] : liftwright::appDelegateClasses()) uikit::registerDelegateClass(name, factory);
  // The cast gives null if the name leads to a class other than the app's delegate.
  EXPECT_NE(std::dynamic_pointer_cast<liftwright::AppDelegate>(uikit::makeDelegate("AppDelegate")), nullptr);
}

// ElementsAre checks order as well as content, so adding or moving a module or an intent means
// changing these lists too.
TEST(AppDependencyProvider, ListsThePackagesModulesAndTheAppsIntents) {
  std::vector<std::string> modules;
  for (const auto& moduleClass : liftwright::AppDependencyProvider().moduleClasses())
    modules.push_back(moduleClass.publishedName());
  EXPECT_THAT(modules, ::testing::ElementsAre("WorkoutWidgetModule", "WorkoutEventEmitter", "SplashScreen"));

  std::vector<std::string> intents;
  for (const auto& type : liftwright::appIntentTypes()) intents.push_back(type.identifier);
  EXPECT_THAT(intents, ::testing::ElementsAre("IncreaseRepsIntent", "DecreaseRepsIntent", "IncreaseWeightIntent",
                                              "DecreaseWeightIntent", "LogSetIntent", "LoadHistoryIntent"));
}

}  // namespace
