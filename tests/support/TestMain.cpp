// The main of the test programs: the thread that runs the tests is the main thread, as the app's
// process entry makes its own, so the tests run the main loop and check thread rules on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  dispatch::RunLoop::adoptMainThread();
  return RUN_ALL_TESTS();
}
