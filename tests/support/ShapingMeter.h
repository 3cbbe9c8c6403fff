#pragma once
// The work text layout does, as the characters pango hands to HarfBuzz to shape: tests bound it
// instead of timing layouts. Counts in the test executables that add ShapingMeter.cpp, which
// stands in for HarfBuzz's hb_shape and passes every call on.

#include <cstdint>

namespace testsupport {

// Characters shaped by this process so far, on any thread.
std::uint64_t shapedCharacters();

}  // namespace testsupport
