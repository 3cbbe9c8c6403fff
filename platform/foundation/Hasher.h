#pragma once

// A streaming hasher in the manner of Swift's Hasher: values are fed in order and the result
// depends on that order. Text is fed in NFC form, so canonically equivalent texts hash alike,
// matching equality by canonical equivalence.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace foundation {

class Hasher {
 public:
  void combine(std::string_view text);

  // Templates keep a string literal from being taken for a bool or a number.
  template <std::same_as<bool> B>
  void combine(B value) {
    mixByte(value ? 1 : 0);
  }

  template <std::integral I>
  requires(!std::same_as<I, bool>) void combine(I value) { mixWord(static_cast<std::uint64_t>(value)); }

  std::size_t finalize() const noexcept;

 private:
  void mixByte(unsigned char byte) noexcept;
  void mixBytes(std::string_view bytes) noexcept;
  void mixWord(std::uint64_t word) noexcept;

  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace foundation
