#include "platform/imageloader/PNGRowReader.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdlib>
#include <cstring>

namespace imageloader {
namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool checkCRC = false;  // so that mutated pixel data reaches the inflater and the filters
#else
constexpr bool checkCRC = true;
#endif

std::uint32_t bigEndian(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the row's filter against the row above (zeros above the first); false for an unknown one.
template <int bpp>
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      return true;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      for (std::size_t i = bpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default: return false;
  }
}

}  // namespace

PNGRowReader::PNGRowReader(std::span<const std::uint8_t> data, std::size_t rowBytes, int channels)
    : data_(data),
      rowBytes_(rowBytes),
      channels_(channels),
      state_(new inflate_state),
      current_(rowBytes + 1),
      previous_(rowBytes + 1, 0) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_ZLIB;  // the zlib wrapper, its Adler-32 checked at the end
  state_->avail_in = 0;
}

PNGRowReader::~PNGRowReader() = default;

// Moves the inflater's input to the next pixel-data chunk; false when there is none or it is
// damaged. Chunks before the first are skipped; any other chunk ends the pixel data.
bool PNGRowReader::nextChunk() {
  while (data_.size() - at_ >= 12) {
    const std::uint32_t length = bigEndian(&data_[at_]);
    if (length > 0x7FFFFFFF || data_.size() - at_ - 12 < length) return false;
    const std::uint8_t* type = &data_[at_ + 4];
    const std::size_t chunk = at_;
    at_ += 12 + std::size_t(length);
    if (std::memcmp(type, "IDAT", 4) != 0) {
      if (inPixels_) return false;
      continue;
    }
    inPixels_ = true;
    if (checkCRC && crc32_gzip_refl(0, type, length + 4) != bigEndian(type + 4 + length)) return false;
    state_->next_in = const_cast<std::uint8_t*>(&data_[chunk + 8]);
    state_->avail_in = length;
    return true;
  }
  return false;
}

const std::uint8_t* PNGRowReader::next() {
  std::swap(current_, previous_);
  state_->next_out = current_.data();
  state_->avail_out = static_cast<std::uint32_t>(current_.size());
  while (state_->avail_out > 0) {
    // The stream ended before the picture did.
    if (state_->block_state == ISAL_BLOCK_FINISH) return nullptr;
    const std::uint32_t in = state_->avail_in, out = state_->avail_out;
    const int result = isal_inflate(state_.get());
    if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT && result != ISAL_OUT_OVERFLOW) return nullptr;
    // The inflater takes all the input it is given, so no progress means it needs more.
    if (state_->avail_in == in && state_->avail_out == out && (in != 0 || !nextChunk())) return nullptr;
  }
  std::uint8_t* row = current_.data() + 1;
  const std::uint8_t* prior = previous_.data() + 1;
  const bool known = channels_ == 4 ? unfilter<4>(current_[0], row, prior, rowBytes_)
                                    : unfilter<3>(current_[0], row, prior, rowBytes_);
  return known ? row : nullptr;
}

}  // namespace imageloader
