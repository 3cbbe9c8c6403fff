#pragma once
// PNG encoding through libpng. Private to platform/imageloader.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/imageloader/Bitmap.h"

namespace imageloader {

std::optional<std::vector<std::uint8_t>> encodePNG(const Bitmap& bitmap);

}  // namespace imageloader
