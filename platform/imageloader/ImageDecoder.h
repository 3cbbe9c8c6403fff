#pragma once
// Reading image files: the header alone, or the pixels at a reduced scale. JPEGs go straight to
// libjpeg-turbo, which can decode at 1/2, 1/4 or 1/8 scale while reading the file; PNGs to
// libspng, shrunk by whole factors row by row as they are decoded; every other format (WebP, GIF,
// TIFF, HEIF, CMYK JPEG) goes through libvips, opened only when such a picture first comes.
// Private to platform/imageloader.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/imageloader/BitmapDrawing.h"

namespace imageloader {

struct ImageInfo {
  int width = 0;  // upright, that is after the EXIF orientation is applied
  int height = 0;
  int orientation = 1;
  enum class Decoder { libjpeg, libspng, libvips };
  Decoder decoder = Decoder::libvips;
};

// Reads only the header. Nothing when the bytes are no image of a format the phone shows, or
// when the picture has more than maxPixels pixels (checked before anything is decoded).
std::optional<ImageInfo> probeImage(std::span<const std::uint8_t> data, std::uint64_t maxPixels);

// Decodes upright pixels at the cheapest reduced scale that is still at least
// minWidth × minHeight (the full size when that is smaller). Nothing for damaged or truncated
// data.
std::optional<Bitmap> decodeImage(std::span<const std::uint8_t> data, const ImageInfo& info, int minWidth,
                                  int minHeight);

// Opens and starts libvips once per process, refusing its loaders for untrusted input; false
// when it cannot be opened.
bool initializeVips();

}  // namespace imageloader
