/*
 * Turns encoded bytes into an image by probing the header and then decoding at a reduced size, and
 * draws resizes and PNG files from the result. width_ and height_ give the full picture's size
 * while bitmap_ may be smaller, so the drawing code compares the two and decodes source_ again,
 * with the stored info_, when the copy falls short. A resized image has no source, and its bitmap
 * is the whole of it.
 */
#include "platform/imageloader/UIImage.h"

#include <algorithm>
#include <cmath>

#include "platform/imageio/PNGEncoder.h"

namespace imageloader {

UIImage::UIImage(Private, Bitmap bitmap, double scale, int width, int height,
                 std::shared_ptr<const std::vector<std::uint8_t>> source, ImageInfo info, std::uint64_t maxPixels)
    : bitmap_(std::move(bitmap)),
      scale_(scale),
      width_(width),
      height_(height),
      source_(std::move(source)),
      info_(info),
      maxPixels_(maxPixels) {}

std::shared_ptr<UIImage> UIImage::fromData(std::vector<std::uint8_t> data, double scale, DecodeOptions options) {
  return fromData(std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), scale, options);
}

std::shared_ptr<UIImage> UIImage::fromData(std::shared_ptr<const std::vector<std::uint8_t>> data, double scale,
                                           DecodeOptions options) {
  // The negated test also refuses NaN, which `scale <= 0` would let through. size() divides by the
  // scale, so zero must not get in.
  if (!data || !(scale > 0) || !std::isfinite(scale)) return nullptr;
  auto info = probeImage(*data, options.maxPixels);
  if (!info) return nullptr;
  // The kept copy covers keptSide on the shorter side, in the picture's proportions.
  const double shorter = std::min(info->width, info->height);
  // Capped at 1 so that a small picture is not asked for above its own size. With keptSide 82, a
  // 656 × 328 picture gives 82 / 328 = 0.25, so at least 164 × 82 pixels are asked for.
  const double reduction = std::min(1.0, options.keptSide / shorter);
  const int minWidth = static_cast<int>(std::ceil(info->width * reduction));
  const int minHeight = static_cast<int>(std::ceil(info->height * reduction));
  auto bitmap = decodeImage(*data, *info, minWidth, minHeight);
  if (!bitmap) return nullptr;
  return std::make_shared<UIImage>(Private{}, std::move(*bitmap), scale, info->width, info->height, std::move(data),
                                   *info, options.maxPixels);
}

namespace {

std::optional<std::vector<std::uint8_t>> pngBytes(const Bitmap& bitmap) {
  if (!bitmap.isWellFormed()) return std::nullopt;
  const std::string png = imageio::encodePNG(bitmap);
  return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> UIImage::pngData() const {
  // Encoding the reduced copy would give a PNG smaller than the picture.
  if (source_ && (bitmap_.width < width_ || bitmap_.height < height_)) {
    auto full = decodeImage(*source_, info_, width_, height_);
    if (!full) return std::nullopt;
    return pngBytes(*full);
  }
  return pngBytes(bitmap_);
}

std::shared_ptr<UIImage> UIImage::aspectFillResized(CGSize target) const {
  const double targetWidth = std::round(target.width * scale_);
  const double targetHeight = std::round(target.height * scale_);
  // Checked as doubles, before the casts to int, so a huge product cannot wrap round; the negation
  // also refuses NaN.
  if (!(targetWidth >= 1 && targetHeight >= 1) || targetWidth * targetHeight > double(maxPixels_)) return nullptr;
  const int outWidth = static_cast<int>(targetWidth);
  const int outHeight = static_cast<int>(targetHeight);

  // The larger ratio makes both sides cover the target: 400 × 200 into 100 × 100 has ratios 0.25
  // and 0.5, and 0.5 gives 200 × 100, of which 50 columns are cut on each side.
  const double s = std::max(targetWidth / width_, targetHeight / height_);
  const double scaledWidth = width_ * s;
  const double scaledHeight = height_ * s;

  const Bitmap* from = &bitmap_;
  std::optional<Bitmap> decoded;
  const bool reduced = bitmap_.width < width_ || bitmap_.height < height_;
  // The 1e-6 absorbs rounding error: 100.0000000001 must not ask for 101 pixels and so cause a
  // needless decode.
  const int needWidth = static_cast<int>(std::ceil(scaledWidth - 1e-6));
  const int needHeight = static_cast<int>(std::ceil(scaledHeight - 1e-6));
  if (source_ && reduced && (bitmap_.width < needWidth || bitmap_.height < needHeight)) {
    decoded = decodeImage(*source_, info_, needWidth, needHeight);
    if (!decoded) return nullptr;
    from = &*decoded;
  }
  // Output pixels per pixel of the bitmap drawn from, per axis: a reduced decode rounds its
  // size up, so the two axes can differ slightly.
  const double kx = scaledWidth / from->width;
  const double ky = scaledHeight / from->height;
  Bitmap pixels =
      resample(*from, outWidth, outHeight, kx, ky, (scaledWidth - outWidth) / 2, (scaledHeight - outHeight) / 2);
  // With a null source the empty ImageInfo is never read, and later resizes draw from these pixels
  // alone.
  return std::make_shared<UIImage>(Private{}, std::move(pixels), scale_, outWidth, outHeight, nullptr, ImageInfo{},
                                   maxPixels_);
}

std::size_t UIImage::cost() const { return sizeof(*this) + bitmap_.byteCount() + (source_ ? source_->size() : 0); }

}  // namespace imageloader
