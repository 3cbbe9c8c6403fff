/*
 * Gives each test a manual clock and a new device as the current ones, and clears both afterwards.
 */
#include "tests/support/DeviceTest.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/BuildPaths.h"

namespace testsupport {

void DeviceTest::SetUp() {
  // A fixed, whole-second start keeps stored dates (kept to the millisecond) exact.
  clock_ = std::make_shared<dispatch::ManualClock>(dispatch::Clock::time_point(std::chrono::seconds(1780304400)));
  dispatch::Clock::setCurrent(clock_);
  device_ = std::make_shared<device::Device>(directory_->path() / "device");
  device::Device::setCurrent(device_);
  foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
}

void DeviceTest::TearDown() {
  // Pending work runs while the clock and the device are still installed.
  drain();
  device::Device::setCurrent(nullptr);
  dispatch::Clock::setCurrent(nullptr);
}

void DeviceTest::drain() { ASSERT_TRUE(dispatch::RunLoop::runUntilIdle()) << "work never settled"; }

void DeviceTest::advance(std::chrono::duration<double> by) {
  // Work already due settles at the old time first; the second drain runs what the jump made due.
  drain();
  clock_->advance(std::chrono::duration_cast<dispatch::Clock::duration>(by));
  drain();
}

}  // namespace testsupport
