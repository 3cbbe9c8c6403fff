#pragma once
// A fixture for tests that run against a simulated device: a fresh device in a temporary
// directory, a manual clock, and the build's app bundle as the main bundle.

#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/Clock.h"
#include "simulator/device/Device.h"
#include "tests/support/TemporaryDirectory.h"

namespace testsupport {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the main queue until no work is pending anywhere; fails the test if that never happens.
  void drain();
  // Moves the clock and lets the work that comes due run.
  void advance(std::chrono::duration<double> by);

  std::unique_ptr<TemporaryDirectory> directory_ = std::make_unique<TemporaryDirectory>();
  std::shared_ptr<device::Device> device_;
  std::shared_ptr<dispatch::ManualClock> clock_;
};

}  // namespace testsupport
