#include "platform/foundation/Hasher.h"

#include "platform/foundation/UnicodeText.h"

#include <string>

namespace foundation {

void Hasher::combine(std::string_view text) {
  // The length goes first so that ("ab", "c") and ("a", "bc") feed different streams.
  if (isASCII(text)) {
    mixWord(text.size());
    mixBytes(text);
    return;
  }
  const std::string normalized = nfcNormalized(text);
  mixWord(normalized.size());
  mixBytes(normalized);
}

void Hasher::mixByte(unsigned char byte) noexcept {
  // FNV-1a step; finalize() spreads the bits that FNV leaves weak.
  state_ ^= byte;
  state_ *= 0x100000001b3ULL;
}

void Hasher::mixBytes(std::string_view bytes) noexcept {
  for (const char c : bytes) mixByte(static_cast<unsigned char>(c));
}

void Hasher::mixWord(std::uint64_t word) noexcept {
  for (int shift = 0; shift < 64; shift += 8) mixByte(static_cast<unsigned char>(word >> shift));
}

std::size_t Hasher::finalize() const noexcept {
  std::uint64_t z = state_ + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(z ^ (z >> 31));
}

}  // namespace foundation
