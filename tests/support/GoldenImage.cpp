/*
 * Decides whether a rendered PNG is close enough to a stored one, and leaves pictures to look at
 * when it is not. matchesGolden settles the update mode and a missing expected file first, then
 * decodes both images to RGBA, compares their sizes and counts the pixels outside the tolerance.
 * What it writes goes into the expected image's folder, which is created if needed.
 */
#include "tests/support/GoldenImage.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The suffix takes the place of the extension: card.png with ".diff.png" gives card.diff.png in
// the same folder.
std::filesystem::path beside(const std::filesystem::path& expected, const char* suffix) {
  auto path = expected;
  return path.replace_filename(expected.stem().string() + suffix);
}

}  // namespace

ui::Bitmap decodePNG(const std::string& png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(context.get(), png.data(), png.size());
  spng_ihdr header{};
  std::size_t size = 0;
  if (spng_get_ihdr(context.get(), &header) || spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size))
    throw std::runtime_error("not a PNG image");
  ui::Bitmap bitmap;
  bitmap.width = static_cast<int>(header.width);
  bitmap.height = static_cast<int>(header.height);
  // Four channels whatever the file's colour type, because SPNG_FMT_RGBA8 expands greyscale,
  // palette and RGB input.
  bitmap.channels = 4;
  bitmap.pixels.resize(size);
  if (int error = spng_decode_image(context.get(), bitmap.pixels.data(), size, SPNG_FMT_RGBA8, 0))
    throw std::runtime_error(std::string("PNG does not decode: ") + spng_strerror(error));
  return bitmap;
}

::testing::AssertionResult matchesGolden(const std::string& png, const std::filesystem::path& expected,
                                         GoldenTolerance tolerance) {
  const char* update = std::getenv("LIFTWRIGHT_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    writeFile(expected, png);
    return ::testing::AssertionSuccess() << "rewrote " << expected;
  }
  const auto actualPath = beside(expected, ".actual.png"), diffPath = beside(expected, ".diff.png");
  // Removes what an earlier failure left, so that a passing run has no stale images beside the
  // expected one.
  std::filesystem::remove(actualPath);
  std::filesystem::remove(diffPath);
  if (!std::filesystem::exists(expected)) {
    writeFile(actualPath, png);
    return ::testing::AssertionFailure() << "no expected image " << expected << "; the render is in " << actualPath
                                         << " (LIFTWRIGHT_UPDATE_GOLDENS=1 accepts it)";
  }

  const ui::Bitmap want = decodePNG(readFile(expected)), got = decodePNG(png);
  // This has to come before the pixel loop, which indexes both buffers by the expected image's
  // size.
  if (want.width != got.width || want.height != got.height) {
    writeFile(actualPath, png);
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", expected " << want.width
                                         << "x" << want.height << "; actual image in " << actualPath;
  }

  ui::Bitmap diff = want;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < want.pixels.size(); i += 4) {
    int worst = 0;
    // The worst channel decides, alpha included: with a tolerance of 16, a difference of 16 is
    // equal and 17 is not.
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(want.pixels[i + c]) - int(got.pixels[i + c])));
    if (worst > tolerance.channel) {
      ++differing;
      diff.pixels[i] = 255, diff.pixels[i + 1] = 0, diff.pixels[i + 2] = 0, diff.pixels[i + 3] = 255;
    } else {
      // Fades the expected colour: 0 becomes 160 and 255 becomes 63 + 160 = 223, so the result
      // fits a byte.
      for (int c = 0; c < 3; ++c) diff.pixels[i + c] = static_cast<std::uint8_t>(want.pixels[i + c] / 4 + 160);
      diff.pixels[i + 3] = 255;
    }
  }
  const std::size_t pixels = want.pixels.size() / 4;
  // With a share of 0.001, an image of 200 x 100 pixels passes with 20 differing pixels and fails
  // with 21.
  if (static_cast<double>(differing) <= tolerance.pixels * static_cast<double>(pixels))
    return ::testing::AssertionSuccess();
  writeFile(actualPath, png);
  writeFile(diffPath, ui::encodePNG(diff));
  return ::testing::AssertionFailure() << differing << " of " << pixels << " pixels differ by more than "
                                       << tolerance.channel << " from " << expected << "; see " << actualPath << " and "
                                       << diffPath;
}

}  // namespace testsupport
