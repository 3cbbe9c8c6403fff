/*
 * Checks that the widget center reports the installed kinds, or an error in their place, and that
 * timeline reloads are recorded on the device. A helper makes the callback query, drains the queue
 * and returns the result, a variant of widget list and error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/widgetkit/WidgetCenter.h"
#include "tests/support/DeviceTest.h"

namespace widgetkit {
namespace {

class WidgetCenterTest : public testsupport::DeviceTest {
 protected:
  WidgetCenter::Configurations configurations() {
    std::optional<WidgetCenter::Configurations> answer;
    bool onDeliveryQueue = false;
    WidgetCenter::shared().getCurrentConfigurations([&](WidgetCenter::Configurations result) {
      // The queue can only be asked about from inside the callback. The flag starts as false, so a
      // callback that never ran fails the check too.
      onDeliveryQueue = WidgetCenter::shared().deliveryQueue().isCurrent();
      answer = std::move(result);
    });
    drain();
    EXPECT_TRUE(onDeliveryQueue);
    return *answer;
  }
};

TEST_F(WidgetCenterTest, AnswersWithTheInstalledKindsOrTheInjectedError) {
  EXPECT_TRUE(std::get<std::vector<WidgetInfo>>(configurations()).empty()) << "a new device has none";

  device_->widgets().setInstalled({"Nutrition", "Workout"});
  auto widgets = std::get<std::vector<WidgetInfo>>(configurations());
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(widgets[0].kind, "Nutrition");
  EXPECT_EQ(widgets[1].kind, "Workout");

  // Both kinds are still installed, so this shows that the injected failure takes precedence over
  // them.
  device_->settings().setInjectedFailure(device::InjectedFailure::widgetConfigurations,
                                         "The operation couldn’t be completed.");
  EXPECT_TRUE(std::holds_alternative<foundation::Error>(configurations()));
}

TEST_F(WidgetCenterTest, ReloadsAreCountedPerKindWithTheirLastTime) {
  WidgetCenter::shared().reloadTimelines("Workout");
  // The gap makes the two reloads differ in time, so the check of the last time proves that the
  // second replaced the first.
  advance(std::chrono::seconds(5));
  WidgetCenter::shared().reloadTimelines("Workout");
  WidgetCenter::shared().reloadTimelines("Nutrition");
  auto reloads = device_->widgets().reloads();
  EXPECT_EQ(reloads["Workout"].count, 2);
  EXPECT_EQ(reloads["Workout"].last, clock_->now());
  EXPECT_EQ(reloads["Nutrition"].count, 1);
}

}  // namespace
}  // namespace widgetkit
