#pragma once
// The one PNG encoder: rendered frames must be encoded within a frame's time budget, and the
// widget thumbnails are written in a batch.
//
// Rows are filtered with Sub, or Up where a row repeats the one above (flat backgrounds then
// become zeros), and deflated with ISA-L's igzip: on a 3x lock-screen card that takes about a
// tenth of the time zlib needs at its fastest level, for a smaller file; on 82 × 82 photo
// thumbnails about a third of libpng's time at level 1 with run-length matching, for the same
// size within one percent.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/imageio/Bitmap.h"

namespace imageio {

// Fills `row` with the straight RGB (or RGBA) pixels of row `y`.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

// Throws std::invalid_argument for an empty size.
std::string writePNG(int width, int height, bool alpha, const RowSource& source);

// The bitmap with its own channels (an RGBA bitmap keeps its alpha channel). Throws
// std::invalid_argument for a bitmap that is not well formed.
std::string encodePNG(const Bitmap& bitmap);

}  // namespace imageio
