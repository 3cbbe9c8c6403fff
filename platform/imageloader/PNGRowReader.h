#pragma once
// The rows of a plain PNG (8-bit RGB or RGBA, not interlaced: what photos and cut-outs on the web
// are) inflated with ISA-L, about twice as fast as the zlib under libspng. libspng has read and
// checked what comes before the pixels; this reads the pixel data (IDAT chunks) alone, each chunk
// checked against its CRC. Every other PNG goes through libspng. Private to platform/imageloader.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct inflate_state;

namespace imageloader {

class PNGRowReader {
 public:
  // `data` is the whole file; a row is `rowBytes` bytes of `channels` bytes a pixel.
  PNGRowReader(std::span<const std::uint8_t> data, std::size_t rowBytes, int channels);
  ~PNGRowReader();
  PNGRowReader(const PNGRowReader&) = delete;
  PNGRowReader& operator=(const PNGRowReader&) = delete;

  // The next row, unfiltered, valid until the next call; null for damaged or truncated data.
  const std::uint8_t* next();

 private:
  bool nextChunk();

  std::span<const std::uint8_t> data_;
  std::size_t at_ = 8;  // the next chunk, past the signature
  bool inPixels_ = false;
  std::size_t rowBytes_;
  int channels_;
  std::unique_ptr<inflate_state> state_;
  std::vector<std::uint8_t> current_, previous_;  // each a filter byte and a row
};

}  // namespace imageloader
