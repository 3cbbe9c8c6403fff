#include "platform/imageloader/ImageDecoder.h"

#include <vips/vips.h>

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// The orientation tag (0x0112) of IFD0 in an APP1 Exif segment; 1 when absent or malformed.
int exifOrientation(const std::uint8_t* segment, std::size_t size) {
  if (size < 6 + 8 || std::memcmp(segment, "Exif\0\0", 6) != 0) return 1;
  const std::uint8_t* tiff = segment + 6;
  const std::size_t length = size - 6;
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
  auto u32 = [&](std::size_t at) -> std::size_t { return little ? u16(at) | std::size_t(u16(at + 2)) << 16 : std::size_t(u16(at)) << 16 | u16(at + 2); };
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
      header.orientation = exifOrientation(marker->data, marker->data_length);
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

// ---- libvips --------------------------------------------------------------------------------

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsRef = std::unique_ptr<VipsImage, Unref>;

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

std::optional<Bitmap> decodeWithVips(std::span<const std::uint8_t> data, const ImageInfo& info, int minWidth,
                                     int minHeight) {
  const double scale = std::max(double(minWidth) / info.width, double(minHeight) / info.height);
  int boxWidth = info.width, boxHeight = info.height;
  if (scale < 1) {
    boxWidth = std::max(1, static_cast<int>(std::ceil(info.width * scale)));
    boxHeight = std::max(1, static_cast<int>(std::ceil(info.height * scale)));
  }
  VipsImage* raw = nullptr;
  // thumbnail shrinks while loading where the format allows, turns the picture upright and
  // takes it to sRGB.
  if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &raw, boxWidth, "height",
                            boxHeight, "size", VIPS_SIZE_DOWN, "option_string", loadOptions, nullptr)) {
    vips_error_clear();
    return std::nullopt;
  }
  VipsRef image(raw);
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_colourspace(image.get(), &raw, VIPS_INTERPRETATION_sRGB, nullptr)) {
      vips_error_clear();
      return std::nullopt;
    }
    image.reset(raw);
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
      if (vips_cast_uchar(image.get(), &raw, nullptr)) {
        vips_error_clear();
        return std::nullopt;
      }
      image.reset(raw);
    }
  }
  const int bands = vips_image_get_bands(image.get());
  if (bands != 3 && bands != 4) return std::nullopt;
  // The pixels are computed here, on the calling thread, rather than by libvips' worker
  // threads: the loader already runs one picture per core, and a handoff per picture costs more
  // than it gives for pictures this small.
  std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> region(vips_region_new(image.get()),
                                                              [](VipsRegion* r) { g_object_unref(r); });
  Bitmap bitmap{vips_image_get_width(image.get()), vips_image_get_height(image.get()), bands, {}};
  VipsRect all{0, 0, bitmap.width, bitmap.height};
  if (!region || vips_region_prepare(region.get(), &all)) {
    vips_error_clear();
    return std::nullopt;
  }
  bitmap.pixels.resize(bitmap.rowBytes() * bitmap.height);
  for (int y = 0; y < bitmap.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, y));
    std::memcpy(bitmap.pixels.data() + bitmap.rowBytes() * y, row, bitmap.rowBytes());
  }
  return bitmap;
}

}  // namespace

void initializeVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("liftwright")) vips_error_clear();
    // Loaders libvips marks untrusted (ImageMagick, PDF, ...) are not meant for downloads.
    vips_block_untrusted_set(TRUE);
    // Each picture runs on one thread; the loader spreads pictures over the cores instead,
    // which scales better for small images.
    vips_concurrency_set(1);
    // The loader keeps its own caches.
    vips_cache_set_max(0);
  });
}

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
    info.viaLibjpeg = header.colorSpace == JCS_YCbCr || header.colorSpace == JCS_GRAYSCALE ||
                      header.colorSpace == JCS_RGB;
    return info;
  }
  initializeVips();
  if (!isAcceptedLoader(vips_foreign_find_load_buffer(data.data(), data.size()))) {
    vips_error_clear();
    return std::nullopt;
  }
  // Only the header is read here.
  VipsRef header(vips_image_new_from_buffer(data.data(), data.size(), "", nullptr));
  if (!header) {
    vips_error_clear();
    return std::nullopt;
  }
  const auto width = vips_image_get_width(header.get()), height = vips_image_get_height(header.get());
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > maxPixels) return std::nullopt;
  const bool swaps = vips_image_get_orientation_swap(header.get());
  info.width = swaps ? height : width;
  info.height = swaps ? width : height;
  info.orientation = vips_image_get_orientation(header.get());
  return info;
}

std::optional<Bitmap> decodeImage(std::span<const std::uint8_t> data, const ImageInfo& info, int minWidth,
                                  int minHeight) {
  if (info.viaLibjpeg) return decodeJpeg(data, info, minWidth, minHeight);
  initializeVips();
  return decodeWithVips(data, info, minWidth, minHeight);
}

}  // namespace imageloader
