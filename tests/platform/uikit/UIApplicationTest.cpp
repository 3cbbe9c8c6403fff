// UIApplication inside a test process: remote-notification registration against the device, the
// delegate registry and the key window.

#include <gtest/gtest.h>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationMain.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/DeviceTest.h"

namespace {

// Answers are kept in the order they arrive, and successes and failures go to separate lists, so a
// test can show that one came and the other did not.
struct RecordingDelegate : uikit::UIApplicationDelegate {
  std::vector<std::vector<std::uint8_t>> tokens;
  std::vector<std::string> errors;

  void didRegisterForRemoteNotificationsWithDeviceToken(uikit::UIApplication&,
                                                        const std::vector<std::uint8_t>& token) override {
    tokens.push_back(token);
  }
  void didFailToRegisterForRemoteNotificationsWithError(uikit::UIApplication&,
                                                        const foundation::Error& error) override {
    errors.push_back(error.localizedDescription);
  }
};

class UIApplicationTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The application object is shared by the whole process, so every test puts its own fresh
    // recorder in place here and TearDown takes it off again. Otherwise answers could land in the
    // recorder of an earlier test.
    uikit::UIApplication::shared().setDelegate(delegate_);
  }
  void TearDown() override {
    DeviceTest::TearDown();
    uikit::UIApplication::shared().setDelegate(nullptr);
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(UIApplicationTest, RegistrationAnswersOnTheMainQueueWithTheDevicesKeptToken) {
  auto& app = uikit::UIApplication::shared();
  app.registerForRemoteNotifications();
  // Registration may only queue its answer. A delegate called from inside
  // registerForRemoteNotifications would already have filled the list and fail here.
  EXPECT_TRUE(delegate_->tokens.empty()) << "the answer comes later, as on the phone";
  drain();
  app.registerForRemoteNotifications();
  drain();
  ASSERT_EQ(delegate_->tokens.size(), 2u);
  EXPECT_EQ(delegate_->tokens[0].size(), 32u);
  EXPECT_EQ(delegate_->tokens[1], delegate_->tokens[0]);
  // The device stores the token as text with two hex digits per byte, so 32 bytes make 64
  // characters. A missing token counts as length 0 and fails the check without throwing.
  EXPECT_EQ(device_->settings().deviceToken().value_or("").size(), 64u);
}

TEST_F(UIApplicationTest, AnUnreadableStoredTokenIsMadeAfresh) {
  // The first value has the wrong length and letters, the second the right length but no hex
  // digits, and the third is hex for only 31 bytes. The last would decode to 32 bytes but is in
  // upper case, and even that may not stay stored as it is.
  for (const std::string& stored :
       {std::string("not hex"), std::string(64, 'G'), std::string(62, 'a'), std::string(64, 'A')}) {
    SCOPED_TRACE(stored);
    device_->settings().setDeviceToken(stored);
    // The same recorder serves every pass, so without this the second pass would count two tokens.
    delegate_->tokens.clear();
    uikit::UIApplication::shared().registerForRemoteNotifications();
    drain();
    ASSERT_EQ(delegate_->tokens.size(), 1u);
    EXPECT_EQ(delegate_->tokens[0].size(), 32u);
    EXPECT_NE(device_->settings().deviceToken(), stored);
  }
}

TEST_F(UIApplicationTest, ARefusingDeviceReportsTheFailureInstead) {
  device_->settings().setInjectedFailure(device::InjectedFailure::remoteNotificationRegistration,
                                         "no valid aps-environment entitlement");
  uikit::UIApplication::shared().registerForRemoteNotifications();
  drain();
  EXPECT_TRUE(delegate_->tokens.empty());
  EXPECT_EQ(delegate_->errors, std::vector<std::string>{"no valid aps-environment entitlement"});
}

TEST_F(UIApplicationTest, DelegateClassesAreFoundByTheirRegisteredName) {
  ASSERT_TRUE(uikit::registerDelegateClass<RecordingDelegate>("RecordingDelegate"));
  // The cast shows that the object made is of the registered class, not just some delegate.
  EXPECT_NE(std::dynamic_pointer_cast<RecordingDelegate>(uikit::makeDelegate("RecordingDelegate")), nullptr);
  // Lookup is case-sensitive, and an unknown name gives a null pointer.
  EXPECT_EQ(uikit::makeDelegate("recordingDelegate"), nullptr);
  EXPECT_FALSE(uikit::registerDelegateClass<RecordingDelegate>("RecordingDelegate")) << "a name is taken once";
}

TEST_F(UIApplicationTest, TheRootViewControllersViewFillsTheKeyWindow) {
  auto window = std::make_shared<uikit::UIWindow>(uikit::UIScreen::main().bounds());
  auto controller = std::make_shared<uikit::UIViewController>();
  window->setRootViewController(controller);
  // Setting the root controller does not show the window; only makeKeyAndVisible below does.
  EXPECT_TRUE(window->isHidden());
  window->makeKeyAndVisible();
  EXPECT_FALSE(window->isHidden());
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(uikit::UIApplication::shared().keyWindow(), window);
  EXPECT_EQ(controller->view()->frame(), uikit::UIScreen::main().bounds());
  EXPECT_EQ(controller->view()->superview(), window);
}

}  // namespace
