#pragma once
// A PNG writer for rendered frames, which must be encoded within a frame's time budget.
// Internal to platform/ui.
//
// Rows are filtered with Sub, or Up where a row repeats the one above (flat backgrounds then
// become zeros), and deflated with ISA-L's igzip: on a 3x lock-screen card that takes about a
// tenth of the time zlib needs at its fastest level, for a smaller file.

#include <cstdint>
#include <functional>
#include <string>

namespace ui::detail {

// Fills `row` with the straight RGB (or RGBA) pixels of row `y`.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

std::string writePNG(int width, int height, bool alpha, const RowSource& source);

}  // namespace ui::detail
