/*
 * Makes image files for tests with libvips and reads files back as RGBA pixels. encode paints
 * bands into a buffer, fromPixels turns it into a libvips image and save writes that in the format
 * named by a suffix such as ".png"; photo hands noise to the same save, and pngClaiming patches a
 * PNG from encode. save consumes the reference it is given, so an image must not be used after it.
 */
#include "tests/support/TestImages.h"

#include <vips/vips.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/imageloader/ImageDecoder.h"

namespace imageloader::testing {
namespace {

// Drops the fourth byte of each pixel when alpha is false. The image gets its own copy of the
// pixels, and the caller owns the returned reference.
VipsImage* fromPixels(const std::vector<std::uint8_t>& rgba, int width, int height, bool alpha) {
  // Plain pointers and memcpy in the pixel loops: the linker may take the unoptimised copy of a
  // vector's inline members from a test object, which is slow under AddressSanitizer.
  const std::size_t bands = alpha ? 4 : 3, count = rgba.size() / 4;
  std::vector<std::uint8_t> pixels(count * bands);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(pixels.data() + i * bands, rgba.data() + i * 4, bands);
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, alpha ? 4 : 3, VIPS_FORMAT_UCHAR);
  if (!image) throw std::runtime_error(vips_error_buffer());
  image->Type = VIPS_INTERPRETATION_sRGB;
  return image;
}

std::vector<std::uint8_t> save(VipsImage* image, const std::string& format) {
  void* buffer = nullptr;
  std::size_t size = 0;
  const int failed = vips_image_write_to_buffer(image, format.c_str(), &buffer, &size, nullptr);
  // Released before the check, so that a failed write does not leak the image.
  g_object_unref(image);
  if (failed) throw std::runtime_error(vips_error_buffer());
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> encode(const Bands& bands, const std::string& format, int orientation) {
  initializeVips();
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(bands.width) * bands.height * 4);
  bool alpha = false;
  for (int y = 0; y < bands.height; ++y)
    for (int x = 0; x < bands.width; ++x) {
      const int position = bands.across ? x : y;
      // Each edge is the first position after its band: with edges {5, 12}, position 4 is in band
      // 0, 5 in band 1 and 12 in band 2. colours needs an entry for each band that a pixel
      // reaches, or at() throws.
      std::size_t band = 0;
      while (band < bands.edges.size() && position >= bands.edges[band]) ++band;
      const Colour& colour = bands.colours.at(band);
      // One pixel that is not opaque keeps the alpha channel for the whole image.
      alpha = alpha || colour[3] != 255;
      std::memcpy(rgba.data() + (static_cast<std::size_t>(y) * bands.width + x) * 4, colour.data(), 4);
    }
  VipsImage* image = fromPixels(rgba, bands.width, bands.height, alpha);
  if (orientation != 1) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  return save(image, format);
}

std::vector<std::uint8_t> photo(int width, int height, const std::string& format) {
  initializeVips();
  VipsImage* noise = nullptr;
  VipsImage* image = nullptr;
  if (vips_gaussnoise(&noise, width, height, "sigma", 40.0, "mean", 128.0, nullptr) ||
      vips_cast_uchar(noise, &image, nullptr))
    throw std::runtime_error(vips_error_buffer());
  g_object_unref(noise);
  VipsImage* colour = nullptr;
  // The same noise serves as red, green and blue, so the picture is grey but has three bands.
  VipsImage* bands[3] = {image, image, image};
  if (vips_bandjoin(bands, &colour, 3, nullptr)) throw std::runtime_error(vips_error_buffer());
  g_object_unref(image);
  colour->Type = VIPS_INTERPRETATION_sRGB;
  return save(colour, format);
}

namespace {

// The CRC-32 that PNG chunks carry, bit by bit. 0 - (crc & 1) is all ones or zero, so the
// polynomial is applied just when the low bit is set.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

}  // namespace

void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

// A real PNG whose header claims another size (the CRC fixed up, so only the size is a lie).
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height) {
  auto bytes = encode({20, 10, {}, {red}}, ".png");
  putBigEndian(bytes, 16, width, 4);  // IHDR data starts after signature (8), length (4), type (4)
  putBigEndian(bytes, 20, height, 4);
  // The CRC covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and lies right
  // after them at 29. It must be computed after both sizes are written.
  putBigEndian(bytes, 29, crc32(&bytes[12], 17), 4);
  return bytes;
}

Decoded decode(const std::vector<std::uint8_t>& file) {
  initializeVips();
  VipsImage* image = vips_image_new_from_buffer(file.data(), file.size(), "", nullptr);
  if (!image) throw std::runtime_error(vips_error_buffer());
  VipsImage* rgba = nullptr;
  if (vips_image_hasalpha(image)) {
    rgba = image;
  } else {
    if (vips_addalpha(image, &rgba, nullptr)) throw std::runtime_error(vips_error_buffer());
    g_object_unref(image);
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(rgba, &size);
  Decoded decoded{vips_image_get_width(rgba), vips_image_get_height(rgba), {}};
  g_object_unref(rgba);
  // The byte count reveals other layouts: 16-bit RGBA has twice as many bytes and is refused.
  if (!memory || size != static_cast<std::size_t>(decoded.width) * decoded.height * 4)
    throw std::runtime_error("not 8-bit RGB(A)");
  decoded.rgba.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return decoded;
}

// In an image 10 pixels wide, x = 3 and y = 2 start at byte (20 + 3) * 4 = 92.
Colour Decoded::at(int x, int y) const {
  const auto* p = &rgba.at((static_cast<std::size_t>(y) * width + x) * 4);
  return {p[0], p[1], p[2], p[3]};
}

// Alpha counts like the colours, and a difference equal to the tolerance still passes.
bool near(Colour a, Colour b, int tolerance) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

std::string describe(Colour colour) {
  return "(" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " + std::to_string(colour[2]) + ", " +
         std::to_string(colour[3]) + ")";
}

}  // namespace imageloader::testing
