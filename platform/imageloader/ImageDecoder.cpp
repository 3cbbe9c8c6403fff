#include "platform/imageloader/ImageDecoder.h"

#include <spng.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imageloader/PNGRowReader.h"
#include "platform/imageloader/VipsLibrary.h"

namespace imageloader {
namespace {

// ---- libjpeg-turbo --------------------------------------------------------------------------

// libjpeg reports fatal errors through a callback that must not return: it jumps back to the
// setjmp in the function that drives the decoder. Those functions keep their C++ objects in the
// caller's frame, so the jump skips no destructor and leaves no object in an indeterminate state.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

void jpegMessage(j_common_ptr info, int level) {
  // A file that ends early decodes as grey filler; refuse it as libvips' fail_on=truncated does.
  // Other warnings (extraneous bytes and the like) are common in real files and harmless.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpegFail(info);
}

void jpegSilence(j_common_ptr) {}

void prepareError(JpegError& error) {
  jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegMessage;
  error.manager.output_message = jpegSilence;
}

bool isJpeg(std::span<const std::uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// The orientation tag (0x0112) of IFD0 in EXIF data (a TIFF header and its directories); 1 when
// absent or malformed.
int exifOrientation(const std::uint8_t* tiff, std::size_t length) {
  if (length < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    little = false;
  else
    return 1;
  auto u16 = [&](std::size_t at) -> unsigned {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::size_t {
    return little ? u16(at) | std::size_t(u16(at + 2)) << 16 : std::size_t(u16(at)) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const std::size_t ifd = u32(4);
  if (ifd > length || length - ifd < 2) return 1;
  const unsigned entries = u16(ifd);
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
    if (entry + 12 > length) break;
    if (u16(entry) != 0x0112) continue;
    const unsigned value = u16(entry + 2) == 3 ? u16(entry + 8) : 1;  // type SHORT
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// The same from a JPEG's APP1 segment, which puts "Exif\0\0" before the TIFF header.
int jpegExifOrientation(const std::uint8_t* segment, std::size_t size) {
  if (size < 6 || std::memcmp(segment, "Exif\0\0", 6) != 0) return 1;
  return exifOrientation(segment + 6, size - 6);
}

struct JpegHeader {
  unsigned width = 0;
  unsigned height = 0;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  int orientation = 1;
};

bool readJpegHeader(std::span<const std::uint8_t> data, JpegHeader& header) {
  jpeg_decompress_struct info;
  JpegError error;
  prepareError(error);
  info.err = &error.manager;
  jpeg_create_decompress(&info);
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, data.data(), data.size());
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  header.width = info.image_width;
  header.height = info.image_height;
  header.colorSpace = info.jpeg_color_space;
  for (auto marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1) {
      header.orientation = jpegExifOrientation(marker->data, marker->data_length);
      if (header.orientation != 1) break;
    }
  jpeg_destroy_decompress(&info);
  return true;
}

// Decodes at scale/8 into `bitmap` (already sized by the caller after the header is known).
bool runJpegDecode(std::span<const std::uint8_t> data, int scale, Bitmap& bitmap, std::vector<JSAMPROW>& rows) {
  jpeg_decompress_struct info;
  JpegError error;
  prepareError(error);
  info.err = &error.manager;
  jpeg_create_decompress(&info);
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, data.data(), data.size());
  jpeg_read_header(&info, TRUE);
  info.scale_num = scale;
  info.scale_denom = 8;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  bitmap.width = static_cast<int>(info.output_width);
  bitmap.height = static_cast<int>(info.output_height);
  bitmap.channels = 3;
  bitmap.pixels.resize(bitmap.rowBytes() * bitmap.height);
  rows.resize(bitmap.height);
  for (int y = 0; y < bitmap.height; ++y) rows[y] = bitmap.pixels.data() + bitmap.rowBytes() * y;
  while (info.output_scanline < info.output_height)
    jpeg_read_scanlines(&info, rows.data() + info.output_scanline, info.output_height - info.output_scanline);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::optional<Bitmap> decodeJpeg(std::span<const std::uint8_t> data, const ImageInfo& info, int minWidth,
                                 int minHeight) {
  // The stored (not yet upright) size, and what is needed of it.
  const bool swaps = info.orientation >= 5;
  const double storedWidth = swaps ? info.height : info.width;
  const double storedHeight = swaps ? info.width : info.height;
  const int needWidth = swaps ? minHeight : minWidth;
  const int needHeight = swaps ? minWidth : minHeight;
  int scale = 8;
  for (int candidate : {1, 2, 4}) {
    if (std::ceil(storedWidth * candidate / 8) >= needWidth && std::ceil(storedHeight * candidate / 8) >= needHeight) {
      scale = candidate;
      break;
    }
  }
  Bitmap bitmap;
  std::vector<JSAMPROW> rows;
  if (!runJpegDecode(data, scale, bitmap, rows)) return std::nullopt;
  return orient(std::move(bitmap), info.orientation);
}

// ---- libspng --------------------------------------------------------------------------------

bool isPng(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= 8 && std::memcmp(data.data(), signature, 8) == 0;
}

struct SpngFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using SpngRef = std::unique_ptr<spng_ctx, SpngFree>;

struct PngHeader {
  spng_ihdr ihdr{};
  bool alpha = false;
  int orientation = 1;
};

// Reads the chunks before the pixels. Those are bounded (a chunk, and all ancillary chunks
// kept, inflated text and profiles included) so that a small file cannot claim much memory; the
// pixels are bounded by maxPixels.
SpngRef openPng(std::span<const std::uint8_t> data, PngHeader& header) {
  constexpr std::size_t chunkLimit = 8 << 20, cacheLimit = 16 << 20;
  SpngRef context(spng_ctx_new(0));
  if (!context || spng_set_chunk_limits(context.get(), chunkLimit, cacheLimit) ||
      spng_set_png_buffer(context.get(), data.data(), data.size()) || spng_get_ihdr(context.get(), &header.ihdr))
    return nullptr;
  spng_trns trns;
  header.alpha = header.ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                 header.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(context.get(), &trns) == 0;
  spng_exif exif;
  if (spng_get_exif(context.get(), &exif) == 0)
    header.orientation = exifOrientation(reinterpret_cast<const std::uint8_t*>(exif.data), exif.length);
  return context;
}

// Averages factor × factor blocks of rows handed in from top to bottom (the last blocks cut by the
// edges), so that a large picture is shrunk while it is decoded without ever being held whole.
// With alpha the colours are weighted by it, so that transparent pixels lend no colour.
class BoxShrink {
 public:
  BoxShrink(int width, int height, int channels, int factor)
      : width_(width),
        height_(height),
        channels_(channels),
        factor_(factor),
        result_{(width + factor - 1) / factor, (height + factor - 1) / factor, channels, {}} {
    result_.pixels.resize(result_.rowBytes() * result_.height);
    if (factor_ > 1) sums_.assign(static_cast<std::size_t>(result_.width) * channels, 0);
  }

  void addRow(const std::uint8_t* row) {
    if (row_ == height_) return;
    if (factor_ == 1) {
      std::memcpy(result_.pixels.data() + result_.rowBytes() * row_++, row, result_.rowBytes());
      return;
    }
    if (channels_ == 3)
      addBlocks<3>(row);
    else
      addBlocks<4>(row);
    ++row_;
    if (row_ % factor_ == 0 || row_ == height_) emitRow();
  }

  bool complete() const { return row_ == height_; }
  Bitmap take() { return std::move(result_); }

 private:
  void emitRow() {
    const std::uint64_t rows = row_ - (row_ - 1) / factor_ * factor_;
    std::uint8_t* out = result_.pixels.data() + result_.rowBytes() * ((row_ - 1) / factor_);
    for (int x = 0; x < result_.width; ++x) {
      const std::uint64_t count = rows * std::min(factor_, width_ - x * factor_);
      std::uint64_t* sum = &sums_[static_cast<std::size_t>(x) * channels_];
      if (channels_ == 3) {
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      } else {
        const std::uint64_t alpha = sum[3];
        for (int c = 0; c < 3; ++c)
          out[x * 4 + c] = alpha ? static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha) : 0;
        out[x * 4 + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
  }

  // Block by block, so that no pixel needs a division to find its block.
  template <int channels>
  void addBlocks(const std::uint8_t* row) {
    std::uint64_t* sum = sums_.data();
    for (int x = 0; x < width_; x += factor_, sum += channels) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * channels;
      const std::uint8_t* end = p + static_cast<std::size_t>(std::min(factor_, width_ - x)) * channels;
      if constexpr (channels == 3) {
        std::uint64_t r = 0, g = 0, b = 0;
        for (; p != end; p += 3) r += p[0], g += p[1], b += p[2];
        sum[0] += r, sum[1] += g, sum[2] += b;
      } else {
        std::uint64_t r = 0, g = 0, b = 0, a = 0;
        for (; p != end; p += 4) {
          const unsigned alpha = p[3];
          r += p[0] * alpha, g += p[1] * alpha, b += p[2] * alpha, a += alpha;
        }
        sum[0] += r, sum[1] += g, sum[2] += b, sum[3] += a;
      }
    }
  }

  int width_, height_, channels_, factor_;
  int row_ = 0;
  std::vector<std::uint64_t> sums_;
  Bitmap result_;
};

std::optional<Bitmap> decodePng(std::span<const std::uint8_t> data, const ImageInfo& info, int minWidth,
                                int minHeight) {
  PngHeader header;
  SpngRef context = openPng(data, header);
  if (!context) return std::nullopt;
  const int width = static_cast<int>(header.ihdr.width), height = static_cast<int>(header.ihdr.height);
  // The stored (not yet upright) size needed, and the largest whole factor that still leaves
  // that much; the resampler does the rest from there.
  const bool swaps = info.orientation >= 5;
  const int needWidth = std::max(1, swaps ? minHeight : minWidth);
  const int needHeight = std::max(1, swaps ? minWidth : minHeight);
  const int factor = std::max(1, std::min(width / needWidth, height / needHeight));
  const int channels = header.alpha ? 4 : 3;
  const int format = header.alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  const int flags = header.alpha ? SPNG_DECODE_TRNS : 0;
  BoxShrink shrink(width, height, channels, factor);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  // A row and its filter byte must fit the inflater's 32-bit counts.
  const bool plain = header.ihdr.bit_depth == 8 && header.ihdr.interlace_method == SPNG_INTERLACE_NONE &&
                     rowBytes < 0xFFFFFFFF &&
                     (header.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                      (header.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !header.alpha));
  if (plain) {
    // The pixels as stored are the pixels wanted: no conversion, and a faster inflater.
    PNGRowReader reader(data, rowBytes, channels);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = reader.next();
      if (!row) return std::nullopt;  // damaged or truncated
      shrink.addRow(row);
    }
  } else if (header.ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    // Row by row: a thumbnail of a large picture never holds it whole.
    if (spng_decode_image(context.get(), nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE)) return std::nullopt;
    std::vector<std::uint8_t> row(rowBytes);
    int status = 0;
    while (status != SPNG_EOI) {
      status = spng_decode_row(context.get(), row.data(), row.size());
      if (status != 0 && status != SPNG_EOI) return std::nullopt;  // damaged or truncated
      shrink.addRow(row.data());
    }
  } else {
    // Interlaced rows arrive pass by pass, so the whole picture is decoded first.
    std::size_t size = 0;
    if (spng_decoded_image_size(context.get(), format, &size) || size != rowBytes * height) return std::nullopt;
    std::vector<std::uint8_t> pixels(size);
    if (spng_decode_image(context.get(), pixels.data(), size, format, flags)) return std::nullopt;
    for (int y = 0; y < height; ++y) shrink.addRow(pixels.data() + rowBytes * y);
  }
  if (!shrink.complete()) return std::nullopt;
  return orient(shrink.take(), info.orientation);
}

// ---- libvips --------------------------------------------------------------------------------

// The formats a phone's image view shows; libvips can load more (SVG, matrix files, ...).
bool isAcceptedLoader(const char* loader) {
  if (!loader) return false;
  std::string name(loader);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view format : {"jpeg", "png", "webp", "gif", "tiff", "heif"})
    if (name.find(format) != std::string::npos) return true;
  return false;
}

constexpr const char* loadOptions = "[fail_on=truncated]";

std::optional<ImageInfo> probeWithVips(const VipsLibrary& vips, std::span<const std::uint8_t> data,
                                       std::uint64_t maxPixels) {
  if (!isAcceptedLoader(vips.foreign_find_load_buffer(data.data(), data.size()))) {
    vips.error_clear();
    return std::nullopt;
  }
  // Only the header is read here.
  VipsImage* header = vips.image_new_from_buffer(data.data(), data.size(), "", nullptr);
  if (!header) {
    vips.error_clear();
    return std::nullopt;
  }
  const auto width = vips.image_get_width(header), height = vips.image_get_height(header);
  const bool swaps = vips.image_get_orientation_swap(header);
  const int orientation = vips.image_get_orientation(header);
  vips.object_unref(header);
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > maxPixels) return std::nullopt;
  ImageInfo info;
  info.width = swaps ? height : width;
  info.height = swaps ? width : height;
  info.orientation = orientation;
  info.decoder = ImageInfo::Decoder::libvips;
  return info;
}

std::optional<Bitmap> decodeWithVips(const VipsLibrary& vips, std::span<const std::uint8_t> data, const ImageInfo& info,
                                     int minWidth, int minHeight) {
  const double scale = std::max(double(minWidth) / info.width, double(minHeight) / info.height);
  int boxWidth = info.width, boxHeight = info.height;
  if (scale < 1) {
    boxWidth = std::max(1, static_cast<int>(std::ceil(info.width * scale)));
    boxHeight = std::max(1, static_cast<int>(std::ceil(info.height * scale)));
  }
  auto unref = [&vips](void* object) { vips.object_unref(object); };
  using Ref = std::unique_ptr<VipsImage, decltype(unref)>;
  VipsImage* raw = nullptr;
  // thumbnail shrinks while loading where the format allows, turns the picture upright and
  // takes it to sRGB.
  if (vips.thumbnail_buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &raw, boxWidth, "height", boxHeight,
                            "size", VIPS_SIZE_DOWN, "option_string", loadOptions, nullptr)) {
    vips.error_clear();
    return std::nullopt;
  }
  Ref image(raw, unref);
  if (vips.image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
      vips.image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    if (vips.colourspace(image.get(), &raw, VIPS_INTERPRETATION_sRGB, nullptr)) {
      vips.error_clear();
      return std::nullopt;
    }
    image.reset(raw);
    if (vips.image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
      if (vips.cast_uchar(image.get(), &raw, nullptr)) {
        vips.error_clear();
        return std::nullopt;
      }
      image.reset(raw);
    }
  }
  const int bands = vips.image_get_bands(image.get());
  if (bands != 3 && bands != 4) return std::nullopt;
  // The pixels are computed here, on the calling thread, rather than by libvips' worker
  // threads: the loader already runs one picture per core, and a handoff per picture costs more
  // than it gives for pictures this small.
  std::unique_ptr<VipsRegion, decltype(unref)> region(vips.region_new(image.get()), unref);
  Bitmap bitmap{vips.image_get_width(image.get()), vips.image_get_height(image.get()), bands, {}};
  VipsRect all{0, 0, bitmap.width, bitmap.height};
  if (!region || vips.region_prepare(region.get(), &all)) {
    vips.error_clear();
    return std::nullopt;
  }
  bitmap.pixels.resize(bitmap.rowBytes() * bitmap.height);
  // One byte a sample (UCHAR, checked above).
  for (int y = 0; y < bitmap.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(region->data) +
                      static_cast<std::size_t>(y - region->valid.top) * region->bpl -
                      static_cast<std::ptrdiff_t>(region->valid.left) * bands;
    std::memcpy(bitmap.pixels.data() + bitmap.rowBytes() * y, row, bitmap.rowBytes());
  }
  return bitmap;
}

}  // namespace

bool initializeVips() { return vipsLibrary() != nullptr; }

std::optional<ImageInfo> probeImage(std::span<const std::uint8_t> data, std::uint64_t maxPixels) {
  ImageInfo info;
  if (isJpeg(data)) {
    JpegHeader header;
    if (!readJpegHeader(data, header) || header.width == 0 || header.height == 0) return std::nullopt;
    if (std::uint64_t(header.width) * header.height > maxPixels) return std::nullopt;
    const bool swaps = header.orientation >= 5;
    info.width = static_cast<int>(swaps ? header.height : header.width);
    info.height = static_cast<int>(swaps ? header.width : header.height);
    info.orientation = header.orientation;
    // CMYK and YCCK need colour conversion that libvips does.
    const bool plain =
        header.colorSpace == JCS_YCbCr || header.colorSpace == JCS_GRAYSCALE || header.colorSpace == JCS_RGB;
    if (plain) {
      info.decoder = ImageInfo::Decoder::libjpeg;
      return info;
    }
  } else if (isPng(data)) {
    PngHeader header;
    if (!openPng(data, header)) return std::nullopt;
    if (std::uint64_t(header.ihdr.width) * header.ihdr.height > maxPixels) return std::nullopt;
    const bool swaps = header.orientation >= 5;
    info.width = static_cast<int>(swaps ? header.ihdr.height : header.ihdr.width);
    info.height = static_cast<int>(swaps ? header.ihdr.width : header.ihdr.height);
    info.orientation = header.orientation;
    info.decoder = ImageInfo::Decoder::libspng;
    return info;
  }
  const VipsLibrary* vips = vipsLibrary();
  if (!vips) return std::nullopt;
  return probeWithVips(*vips, data, maxPixels);
}

std::optional<Bitmap> decodeImage(std::span<const std::uint8_t> data, const ImageInfo& info, int minWidth,
                                  int minHeight) {
  switch (info.decoder) {
    case ImageInfo::Decoder::libjpeg: return decodeJpeg(data, info, minWidth, minHeight);
    case ImageInfo::Decoder::libspng: return decodePng(data, info, minWidth, minHeight);
    case ImageInfo::Decoder::libvips: break;
  }
  const VipsLibrary* vips = vipsLibrary();
  if (!vips) return std::nullopt;
  return decodeWithVips(*vips, data, info, minWidth, minHeight);
}

}  // namespace imageloader
