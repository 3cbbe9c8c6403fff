// The lock-screen card and the island as `liftwright-device render` draws them, against
// expected images. LIFTWRIGHT_UPDATE_GOLDENS=1 rewrites the expected images.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/activitykit/Activity.h"
#include "simulator/commands/RenderCommand.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/PresentationTest.h"

namespace presentationtest {
namespace {

using Attributes = liftwright::WorkoutWidgetExtensionAttributes;

// The expected images are found through the source path of the tests.
const std::filesystem::path goldens = testsupport::build::source("tests/presentation/golden");

class GoldenImageTest : public PresentationTest {
 protected:
  // Starts an activity with the given state, lets the render command write its images at scale 2
  // into the test's own directory, and compares each view asked for with its expected image.
  void expectRendered(const State& state, const std::string& prefix, const std::vector<std::string>& views) {
    activitykit::Activity<Attributes>::request({}, {state, std::nullopt});
    const auto out = directory_->path() / "render";
    std::ostringstream printed, err;
    // Any status but 0 ends the check here, with the command's error text as the message, since
    // there may be no images to compare.
    ASSERT_EQ(devicetool::render(*device_, {.outDir = out, .scale = 2}, printed, err), 0) << err.str();
    for (const auto& view : views) {
      std::ifstream in(out / (view + ".png"), std::ios::binary);
      const std::string png{std::istreambuf_iterator<char>(in), {}};
      // The appends act on the string, so the file name is complete before it joins the directory,
      // as in "typical-lock-screen.png".
      EXPECT_TRUE(testsupport::matchesGolden(png, goldens / (prefix + "-").append(view).append(".png"))) << view;
    }
  }
};

TEST_F(GoldenImageTest, TypicalWorkout) {
  expectRendered(typical, "typical", {"lock-screen", "island-expanded", "island-compact", "island-minimal"});
}

// A name past two lines, a dozen sets with most done, a rest over an hour, and empty values.
TEST_F(GoldenImageTest, CrowdedWorkout) {
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
  const State crowded{.workoutName =
                          "Upper Body Power: Bench Press, Incline Dumbbell Press, Seated Cable Rows and "
                          "Face Pulls",
                      .totalSets = "12",
                      .currentSet = "9",
                      .currentReps = "",
                      .currentWeight = "",
                      .restingDuration = "3725",
                      .isResting = true};
  // The minimal view is left out because it reads nothing from the state, so the typical image
  // already covers it.
  expectRendered(crowded, "crowded", {"lock-screen", "island-expanded", "island-compact"});
}

TEST_F(GoldenImageTest, EmptyWorkout) { expectRendered(State{}, "empty", {"lock-screen", "island-compact"}); }

}  // namespace
}  // namespace presentationtest
