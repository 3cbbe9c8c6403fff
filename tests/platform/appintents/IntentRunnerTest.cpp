/*
 * Declares one intent and runs it in two ways: directly through IntentRunner, and through a tap
 * sent over the device's control socket. The intent counts its runs and notes its thread in
 * process-wide atomics, which the tests read. A direct run needs drain() before the count is read,
 * while a tap is answered only after the intent has run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/appintents/IntentRunner.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Task.h"
#include "simulator/control/AppRoutes.h"
#include "simulator/control/ControlChannel.h"
#include "tests/support/DeviceTest.h"

namespace appintents {
namespace {

std::atomic<int> performed{0};
std::atomic<bool> performedInBackground{false};

struct StretchIntent : LiveActivityIntent {
  static const LocalizedStringResource& title() {
    static const LocalizedStringResource value{"Stretch", "Stretch"};
    return value;
  }
  IntentResult perform() const {
    // Written before the count goes up, so whoever sees the new count also sees this run's flag.
    performedInBackground = dispatch::Task::isBackgroundThread() && !dispatch::RunLoop::isMainThread();
    ++performed;
    return IntentResult::result();
  }
};

class IntentRunnerTest : public testsupport::DeviceTest {
 protected:
  // Declared once for the process, as an app declares its intents before it starts.
  void SetUp() override {
    DeviceTest::SetUp();
    // A second declaration returns false, so the static keeps the first answer and each later
    // fixture copies it.
    static const bool once = IntentRunner::declare<StretchIntent>("StretchIntent");
    declared = once;
  }

  bool declared = false;
};

TEST_F(IntentRunnerTest, RunsByIdentifierOrActionNameOnTheBackgroundPool) {
  ASSERT_TRUE(declared);
  EXPECT_FALSE(IntentRunner::declare<StretchIntent>("StretchIntent")) << "declared twice";
  // The count outlives a single test, so each test resets it first.
  performed = 0;
  EXPECT_TRUE(IntentRunner::run("StretchIntent"));
  EXPECT_TRUE(IntentRunner::run("stretch"));
  // "Stretch" is the title, which is neither the identifier nor the action name, and case matters.
  EXPECT_FALSE(IntentRunner::run("Stretch"));
  drain();
  EXPECT_EQ(performed, 2);
  EXPECT_TRUE(performedInBackground);

  auto type = IntentRunner::find("stretch");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->title.defaultValue, "Stretch");
  EXPECT_EQ(type->authenticationPolicy, IntentAuthenticationPolicy::requiresAuthentication);
}

TEST_F(IntentRunnerTest, TapFromTheDeviceRunsTheIntentAndAnswersOnceItHasRun) {
  device::ControlChannel channel(device_->controlSocket(), device::appRoutes());
  performed = 0;
  // No script listens here: settled at once, heard by none.
  EXPECT_EQ(device::ControlChannel::send(device_->controlSocket(), {"tap", "stretch"}), "ok {\"listeners\":[]}");
  EXPECT_EQ(performed, 1);
  // With a wait given, the reply is a bare "ok" without the list of listeners.
  EXPECT_EQ(device::ControlChannel::send(device_->controlSocket(), {"tap", "stretch", "0"}), "ok");
  EXPECT_EQ(performed, 2);
  EXPECT_EQ(device::ControlChannel::send(device_->controlSocket(), {"tap", "jump"}),
            "error: no Live Activity action named 'jump'");
  EXPECT_EQ(device::ControlChannel::send(device_->controlSocket(), {"tap"}),
            "error: tap takes one action, then how long it may wait in milliseconds");
}

}  // namespace
}  // namespace appintents
