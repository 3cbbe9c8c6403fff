#include "platform/imageio/PNGEncoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace imageio {
namespace {

void appendBigEndian(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

void appendChunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t length) {
  appendBigEndian(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), length);
  auto crc = crc32_gzip_refl(0, reinterpret_cast<const std::uint8_t*>(out.data() + start), length + 4);
  appendBigEndian(out, crc);
}

// Grows a kept buffer, and lets go of one that an outsized frame left far too large.
void fitScratch(std::vector<std::uint8_t>& buffer, std::size_t size) {
  if (buffer.size() < size || buffer.size() > 4 * size) {
    buffer.clear();
    buffer.shrink_to_fit();
    buffer.resize(size);
  }
}

// Eight bytes at a time: bytewise a - b, with no borrow from one byte into the next.
void subFilter(const std::uint8_t* row, std::size_t length, int channels, std::uint8_t* out) {
  constexpr std::uint64_t high = 0x8080808080808080ull;
  std::memcpy(out, row, channels);
  std::size_t i = channels;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, row + i, 8);
    std::memcpy(&b, row + i - channels, 8);
    const std::uint64_t difference = ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
    std::memcpy(out + i, &difference, 8);
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
}

}  // namespace

std::string writePNG(int width, int height, bool alpha, const RowSource& source) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("a PNG needs at least one pixel");
  const int channels = alpha ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;

  // Kept for the thread's next frame, as the canvas is: fresh megabytes fault in page by page.
  thread_local std::vector<std::uint8_t> filtered, compressed;
  const std::size_t size = (stride + 1) * height;
  fitScratch(filtered, size);
  std::vector<std::uint8_t> previous(stride), current(stride);
  for (int y = 0; y < height; ++y) {
    source(y, current.data());
    std::uint8_t* out = &filtered[(stride + 1) * y];
    if (y > 0 && std::memcmp(current.data(), previous.data(), stride) == 0) {
      out[0] = 2;  // Up: the row above again
      std::memset(out + 1, 0, stride);
    } else {
      out[0] = 1;  // Sub: each byte less the same channel of the pixel before
      subFilter(current.data(), stride, channels, out + 1);
    }
    std::swap(previous, current);
  }

  // Stored blocks bound the output even for data that does not compress.
  const std::size_t bound = size + size / 8 + 1024;
  fitScratch(compressed, bound);
  std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = 1;
  stream.level_buf = levelBuffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = filtered.data();
  stream.avail_in = static_cast<std::uint32_t>(size);
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<std::uint32_t>(bound);
  if (int error = isal_deflate_stateless(&stream); error != COMP_OK)
    throw std::runtime_error("PNG compression failed (igzip error " + std::to_string(error) + ")");

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(stream.total_out + 64);
  const std::uint32_t w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  const std::uint8_t header[13] = {
      std::uint8_t(w >> 24),
      std::uint8_t(w >> 16),
      std::uint8_t(w >> 8),
      std::uint8_t(w),
      std::uint8_t(h >> 24),
      std::uint8_t(h >> 16),
      std::uint8_t(h >> 8),
      std::uint8_t(h),
      8,                            // bits per channel
      std::uint8_t(alpha ? 6 : 2),  // RGBA or RGB
      0,
      0,
      0,  // deflate, adaptive filters, not interlaced
  };
  appendChunk(png, "IHDR", header, sizeof header);
  appendChunk(png, "IDAT", compressed.data(), stream.total_out);
  appendChunk(png, "IEND", header, 0);
  return png;
}

std::string encodePNG(const Bitmap& bitmap) {
  if (!bitmap.isWellFormed()) throw std::invalid_argument("bitmap size does not match its pixels");
  const std::size_t stride = bitmap.rowBytes();
  return writePNG(bitmap.width, bitmap.height, bitmap.channels == 4,
                  [&](int y, std::uint8_t* row) { std::memcpy(row, &bitmap.pixels[stride * y], stride); });
}

}  // namespace imageio
