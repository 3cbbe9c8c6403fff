// The decoder's own paths (PNG through libspng, plain JPEG through libjpeg-turbo)
// from probe to pixels, at thumbnail size (shrunk while decoded) and at full size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/imageloader/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Other bytes would go to libvips, which is not under test here.
  static constexpr std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool isPng = size >= 8 && std::memcmp(data, png, 8) == 0;
  const bool isJpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  if (!isPng && !isJpeg) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  // Small enough that a fuzzer's lying header costs little time.
  const auto info = imageloader::probeImage(bytes, 4'000'000);
  if (!info || info->decoder == imageloader::ImageInfo::Decoder::libvips) return 0;
  if (auto bitmap = imageloader::decodeImage(bytes, *info, 82, 82))
    if (!bitmap->isWellFormed()) __builtin_trap();
  if (auto bitmap = imageloader::decodeImage(bytes, *info, info->width, info->height))
    if (bitmap->width != info->width || bitmap->height != info->height || !bitmap->isWellFormed()) __builtin_trap();
  return 0;
}
