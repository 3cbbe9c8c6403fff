#pragma once
// The drawing the loader needs from decoded pixels. Private to platform/imageloader.

#include "platform/imageio/Bitmap.h"

namespace imageloader {

using imageio::Bitmap;

// Draws `source` scaled by kx horizontally and ky vertically (output pixels per source pixel)
// into a width × height bitmap whose top-left corner lies at (offsetX, offsetY) of the scaled
// picture. A triangle filter widened to the scale: bilinear when enlarging, an area average
// when shrinking, which is all a thumbnail needs after a reduced-scale decode.
Bitmap resample(const Bitmap& source, int width, int height, double kx, double ky, double offsetX, double offsetY);

// Turns pixels stored in an EXIF orientation (2–8) upright.
Bitmap orient(Bitmap source, int orientation);

}  // namespace imageloader
