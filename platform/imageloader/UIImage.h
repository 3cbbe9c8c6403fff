#pragma once
// An immutable image, as the phone's UIImage: a size in points, a scale, and pixels.
//
// An image made from a file's bytes keeps those bytes, so a later resize can decode them again
// at the reduced scale it needs, and also a small decoded copy made when the image is created:
// making it proves the bytes decode, and thumbnails are drawn from it without reading the file
// again.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/imageloader/BitmapDrawing.h"
#include "platform/imageloader/ImageDecoder.h"

namespace imageloader {

struct CGSize {
  double width = 0;
  double height = 0;
};

struct DecodeOptions {
  // Pictures with more pixels are refused from their header, before any decoding.
  std::uint64_t maxPixels = 40'000'000;
  // The decoded copy kept with an image has at least this many pixels on its shorter side (or
  // the full size). The widget thumbnails (82 and 44 pt, at scale 1) are drawn from it; larger
  // sizes decode the file again. A JPEG's copy is decoded at the smallest of 1/8, 1/4, 1/2 that
  // covers it: a 1200 × 800 photo at 1/8 costs a fifth less than at 1/4.
  int keptSide = 82;
};

class UIImage {
 public:
  // JPEG, PNG, WebP, GIF, TIFF or HEIF bytes. Null when they are no image, damaged, truncated,
  // or over the pixel limit. Safe from any thread; costs a decode at reduced scale.
  static std::shared_ptr<UIImage> fromData(std::vector<std::uint8_t> data, double scale = 1.0,
                                           DecodeOptions options = {});
  static std::shared_ptr<UIImage> fromData(std::shared_ptr<const std::vector<std::uint8_t>> data, double scale = 1.0,
                                           DecodeOptions options = {});

  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  double scale() const { return scale_; }
  CGSize size() const { return {width_ / scale_, height_ / scale_}; }

  // The encoded bytes this image was made from; null for a drawn one (a resize).
  const std::shared_ptr<const std::vector<std::uint8_t>>& data() const { return source_; }

  // The image as a PNG file; nothing if it cannot be encoded.
  std::optional<std::vector<std::uint8_t>> pngData() const;

  // A new image of exactly `target` points (target × scale pixels) with this image's scale:
  // this image scaled uniformly by the larger of the two ratios, centred, the overflow cut off.
  // Null for an empty or absurd target, or when the source bytes no longer decode.
  std::shared_ptr<UIImage> aspectFillResized(CGSize target) const;

  // Bytes held, for the memory cache.
  std::size_t cost() const;

  // For fromData and aspectFillResized only (make_shared needs a public constructor).
  struct Private {};
  UIImage(Private, Bitmap bitmap, double scale, int width, int height,
          std::shared_ptr<const std::vector<std::uint8_t>> source, ImageInfo info, std::uint64_t maxPixels);

 private:
  Bitmap bitmap_;  // the whole picture, possibly at a reduced scale
  double scale_;
  int width_;
  int height_;
  std::shared_ptr<const std::vector<std::uint8_t>> source_;
  ImageInfo info_;
  std::uint64_t maxPixels_;
};

}  // namespace imageloader
