#pragma once
// Compares rendered PNGs with expected images under a small per-pixel tolerance, as render
// tests do: antialiasing may shift by a step between library versions, a misplaced element
// may not.
//
// On a mismatch the actual image and a diff (differing pixels red over a faded expected image)
// are written beside the expected one as <name>.actual.png and <name>.diff.png. With the
// environment variable LIFTWRIGHT_UPDATE_GOLDENS=1 the expected image is (re)written instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/Renderer.h"

namespace testsupport {

struct GoldenTolerance {
  // Largest difference in any channel (0...255) for a pixel still to count as equal.
  int channel = 16;
  // Share of pixels that may differ by more than that.
  double pixels = 0.001;
};

// Straight RGBA of any PNG; throws std::runtime_error for bytes that are not one.
ui::Bitmap decodePNG(const std::string& png);

::testing::AssertionResult matchesGolden(const std::string& png, const std::filesystem::path& expected,
                                         GoldenTolerance tolerance = {});

}  // namespace testsupport
