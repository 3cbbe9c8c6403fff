// The example script written against 'react-native', bundled with esbuild over the host's shim,
// runs in the app as it is.

#include <gtest/gtest.h>

#include "simulator/device/Device.h"
#include "tests/app/AppFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"

namespace {

// Bundles the example and runs it in its own app process on a device under the test's directory.
// The run is then checked twice: by what the script printed to standard error, and by the Live
// Activity the device kept.
class ReactNativeImportTest : public apptest::AppFixture {};

TEST_F(ReactNativeImportTest, TheBundledExampleRunsAndStartsTheWorkoutActivity) {
  const std::filesystem::path source = testsupport::build::sourceDir;
  const std::filesystem::path example = source / "examples/react-native-import";
  // The alias resolves the example's 'react-native' import to the shim, so the source needs no
  // edit and no installed package of that name.
  testsupport::Subprocess esbuild(testsupport::build::esbuild,
                                  {(example / "index.js").string(), "--bundle", "--format=iife", "--log-level=warning",
                                   "--alias:react-native=" + (source / "resources/react-native-shim.js").string(),
                                   "--outfile=" + (bundle() / "main.jsbundle").string()});
  ASSERT_EQ(esbuild.wait(), 0) << esbuild.err();

  std::filesystem::copy_file(testsupport::build::app, bundle() / "Liftwright");
  const auto phone = directory_->path() / "phone";
  // With --until-idle the app ends by itself, so wait() returns without a signal being sent.
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", phone.string(), "--until-idle"});
  const int status = app.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_NE(app.err().find("[script] Bench Press: set 1 of 3, 8 reps at 70 kg"), std::string::npos) << app.err();
  EXPECT_NE(app.err().find("[script] opened with no URL"), std::string::npos) << app.err();

  // Opened after the app has exited, so the activity read here is stored state that outlived the
  // process.
  device::Device device(phone);
  const auto activities = device.activities().all();
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_TRUE(activities[0].active);
  EXPECT_NE(activities[0].contentState.find("Bench Press"), std::string::npos) << activities[0].contentState;
}

}  // namespace
