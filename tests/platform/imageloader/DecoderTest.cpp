/*
 * Builds pictures with known pixels, decodes them and compares colours, sizes and refusals. PNGs
 * come from two writers: one drives libspng's encoder to get a chosen colour type, depth and
 * interlacing, the other assembles the chunks by hand to control filters, chunk sizes and missing
 * data. Most checks go through UIImage, where the picture is cropped to an 82 × 82 thumbnail and
 * sampled on either side of its middle. Others call the probe and the decoder directly, handing
 * the probe's result on to the decoder, to see the chosen library, the pixel limit or the exact
 * bytes.
 */
#include <gtest/gtest.h>

#include <spng.h>
#include <zlib.h>

#include <bit>
#include <cstdlib>
#include <optional>
#include <random>

#include "platform/imageloader/ImageDecoder.h"
#include "platform/imageloader/UIImage.h"
#include "tests/support/TestImages.h"

namespace imageloader {
namespace {

using testing::Colour;

// ---- PNGs through libspng ----

struct PngPicture {
  // The table of colour types leaves width and height at 0 and the test fills them in, so that
  // each entry runs at several sizes.
  int width;
  int height;
  std::uint8_t colorType;
  std::uint8_t bitDepth;
  bool interlaced = false;
  // Its length must match colour type and depth: 3 bytes for 8-bit RGB, 8 for 16-bit RGBA, 1 for
  // an 8-bit palette index.
  std::vector<std::uint8_t> left;   // one pixel as the file stores it, for the left half
  std::vector<std::uint8_t> right;  // and the right half
  std::optional<spng_trns> trns = std::nullopt;
  std::optional<spng_plte> plte = std::nullopt;
  int orientation = 1;                 // an eXIf chunk when not 1
  // When filled, it must hold height full rows without padding. 16-bit samples go high byte first
  // here too, because the swap to the host's order is applied to it as well.
  std::vector<std::uint8_t> raw = {};  // the stored pixels instead of left/right
};

// The orientation goes into the low byte of the entry's value field, so it must fit in one byte.
// The 8 in the header is the offset of the directory, which follows it directly.
std::vector<std::uint8_t> exifWithOrientation(int orientation) {
  // Little-endian TIFF header, one IFD with one SHORT entry (0x0112), no next IFD.
  std::vector<std::uint8_t> tiff = {
      'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation),
      0,   0,   0,  0, 0, 0, 0};
  return tiff;
}

// Writes the PNG with libspng's encoder, which stores exactly the colour type, depth, interlacing
// and chunks asked for (libvips would choose its own).
std::vector<std::uint8_t> writePng(const PngPicture& picture) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  // Has to be set before encoding starts; the finished file is then collected in memory and
  // fetched at the end.
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{static_cast<std::uint32_t>(picture.width),
                 static_cast<std::uint32_t>(picture.height),
                 picture.bitDepth,
                 picture.colorType,
                 0,
                 0,
                 static_cast<std::uint8_t>(picture.interlaced ? 1 : 0)};
  EXPECT_EQ(spng_set_ihdr(context, &ihdr), 0);
  if (picture.plte) {
    // A copy, because libspng's setter takes a pointer to non-const and the picture is const.
    spng_plte plte = *picture.plte;
    EXPECT_EQ(spng_set_plte(context, &plte), 0);
  }
  if (picture.trns) {
    spng_trns trns = *picture.trns;
    EXPECT_EQ(spng_set_trns(context, &trns), 0);
  }
  // Declared outside the branch so that the bytes behind the pointer given to libspng are still
  // alive when the picture is encoded.
  auto exifData = exifWithOrientation(picture.orientation);
  if (picture.orientation != 1) {
    spng_exif exif{exifData.size(), reinterpret_cast<char*>(exifData.data())};
    EXPECT_EQ(spng_set_exif(context, &exif), 0);
  }
  std::vector<std::uint8_t> raw = picture.raw;
  if (raw.empty()) {
    // One row, copied down: unoptimised test code would take seconds pixel by pixel.
    std::vector<std::uint8_t> row;
    for (int x = 0; x < picture.width; ++x) {
      // With an odd width the extra column goes to the right half: width 5 gives 2 columns on the
      // left and 3 on the right.
      const auto& pixel = x < picture.width / 2 ? picture.left : picture.right;
      row.insert(row.end(), pixel.begin(), pixel.end());
    }
    raw.reserve(row.size() * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) raw.insert(raw.end(), row.begin(), row.end());
  }
  // The samples above are as the file stores them, big-endian; the encoder takes 16-bit samples in
  // the host's order.
  if (picture.bitDepth == 16 && std::endian::native == std::endian::little)
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) std::swap(raw[i], raw[i + 1]);
  // SPNG_FMT_PNG says that the samples are already laid out as the header describes, so nothing is
  // converted. Finalizing adds the closing chunk.
  const int encoded = spng_encode_image(context, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(encoded, 0) << spng_strerror(encoded);
  std::size_t size = 0;
  int error = 0;
  // The buffer now belongs to the caller. That is why it outlives the context freed next and has
  // to be released with free.
  void* buffer = spng_get_png_buffer(context, &size, &error);
  spng_ctx_free(context);
  // Thrown only after the context is freed, so a failed encode does not leak it.
  if (!buffer) throw std::runtime_error(spng_strerror(error));
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  std::free(buffer);
  return bytes;
}

// Stored index 0 means red and index 1 blue. Transparency of a palette comes from a separate
// chunk, see paletteAlpha.
spng_plte redAndBlue() {
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {255, 0, 0, 0};
  plte.entries[1] = {0, 0, 255, 0};
  return plte;
}

// Covers index 0 only. PNG takes palette entries beyond the end of this list as opaque, so index 1
// keeps alpha 255.
spng_trns paletteAlpha(std::uint8_t first) {
  spng_trns trns{};
  trns.n_type3_entries = 1;
  trns.type3_alpha[0] = first;
  return trns;
}

// A pixel equal to the key in all three samples becomes fully transparent, and the others stay
// opaque. The key is given at the picture's own sample depth.
spng_trns colourKey(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  spng_trns trns{};
  trns.red = red;
  trns.green = green;
  trns.blue = blue;
  return trns;
}

spng_trns greyKey(std::uint16_t grey) {
  spng_trns trns{};
  trns.gray = grey;
  return trns;
}

// Compares colour only where the expected pixel shows: a transparent pixel's colour is anything.
bool sameShown(Colour actual, Colour expected) {
  // An alpha of up to 2 still counts as transparent, which leaves room for rounding while scaling.
  if (expected[3] == 0) return actual[3] <= 2;
  return testing::near(actual, expected, 3);
}

TEST(DecoderTest, PngsOfEveryColourTypeDecodeToTheirColours) {
  struct Case {
    const char* name;
    PngPicture picture;
    Colour left;
    Colour right;
  };
  const Colour grey50{50, 50, 50, 255}, grey200{200, 200, 200, 255};
  // In the 16-bit entries two bytes make one sample, high byte first. The grey 200, 0xF0 is 51440,
  // which comes to 200 whether the low byte is dropped or the sample is divided by 257, so the
  // expected colour does not depend on the way of reduction.
  const std::vector<Case> cases = {
      {"grey 8", {0, 0, 0, 8, false, {50}, {200}}, grey50, grey200},
      {"grey 16", {0, 0, 0, 16, false, {50, 0x10}, {200, 0xF0}}, grey50, grey200},
      {"grey with a colour key", {0, 0, 0, 8, false, {50}, {200}, greyKey(50)}, {0, 0, 0, 0}, grey200},
      {"grey and alpha", {0, 0, 4, 8, false, {50, 255}, {200, 128}}, grey50, {200, 200, 200, 128}},
      {"grey and alpha 16", {0, 0, 4, 16, false, {50, 0, 255, 255}, {200, 0, 128, 0}}, grey50, {200, 200, 200, 128}},
      {"RGB 8", {0, 0, 2, 8, false, {255, 0, 0}, {0, 0, 255}}, testing::red, testing::blue},
      {"RGB 16", {0, 0, 2, 16, false, {255, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 255, 255}}, testing::red, testing::blue},
      {"RGB with a colour key",
       {0, 0, 2, 8, false, {255, 0, 0}, {0, 0, 255}, colourKey(255, 0, 0)},
       {0, 0, 0, 0},
       testing::blue},
      {"RGBA 8", {0, 0, 6, 8, false, {255, 0, 0, 64}, {0, 0, 255, 255}}, {255, 0, 0, 64}, testing::blue},
      {"RGBA 16",
       {0, 0, 6, 16, false, {255, 0, 0, 0, 0, 0, 64, 0}, {0, 0, 0, 0, 255, 0, 255, 255}},
       {255, 0, 0, 64},
       testing::blue},
      {"palette", {0, 0, 3, 8, false, {0}, {1}, std::nullopt, redAndBlue()}, testing::red, testing::blue},
      {"palette with alpha",
       {0, 0, 3, 8, false, {0}, {1}, paletteAlpha(64), redAndBlue()},
       {255, 0, 0, 64},
       testing::blue},
      {"interlaced RGB", {0, 0, 2, 8, true, {255, 0, 0}, {0, 0, 255}}, testing::red, testing::blue},
      {"interlaced palette with alpha",
       {0, 0, 3, 8, true, {0}, {1}, paletteAlpha(0), redAndBlue()},
       {0, 0, 0, 0},
       testing::blue},
      {"interlaced RGBA 16",
       {0, 0, 6, 16, true, {255, 0, 0, 0, 0, 0, 64, 0}, {0, 0, 0, 0, 255, 0, 255, 255}},
       {255, 0, 0, 64},
       testing::blue},
  };
  // Small pictures are kept whole and enlarged; large ones are shrunk while they are decoded, by
  // 10 here, so that one block straddles the halves.
  for (const auto& [width, height] : {std::pair{40, 20}, std::pair{1650, 825}}) {
    for (const auto& entry : cases) {
      SCOPED_TRACE(std::string(entry.name) + " at " + std::to_string(width) + " x " + std::to_string(height));
      PngPicture picture = entry.picture;
      picture.width = width;
      picture.height = height;
      auto image = UIImage::fromData(writePng(picture));
      ASSERT_TRUE(image);
      // The size reported is that of the file, even for the large picture that is shrunk while it
      // is decoded.
      EXPECT_EQ(image->pixelWidth(), width);
      EXPECT_EQ(image->pixelHeight(), height);
      // 164 × 82 once scaled, 41 columns cut from each side: the halves meet at column 41.
      auto thumbnail = image->aspectFillResized({82, 82});
      ASSERT_TRUE(thumbnail);
      const auto pixels = testing::decode(*thumbnail->pngData());
      // Column 10 of the thumbnail is column 51 of the 164 scaled ones and column 70 is 111, both
      // well away from the seam at 82, so neither sample is blended.
      EXPECT_TRUE(sameShown(pixels.at(10, 41), entry.left)) << testing::describe(pixels.at(10, 41));
      EXPECT_TRUE(sameShown(pixels.at(70, 41), entry.right)) << testing::describe(pixels.at(70, 41));
      // Where the halves meet, the transparent half lends no colour.
      if (entry.left[3] == 0) {
        // Averaging colours without weighting them by alpha would let the hidden red or grey of
        // the left half tint these two columns.
        for (int x : {40, 41}) {
          Colour edge = pixels.at(x, 41);
          // Alpha at the seam is a mixture of both halves, so it is replaced by the expected one
          // and only the colour is compared.
          edge[3] = entry.right[3];
          EXPECT_TRUE(testing::near(edge, entry.right, 2)) << "column " << x << ": " << testing::describe(edge);
        }
      }
    }
  }
}

TEST(DecoderTest, PngExifOrientationTurnsThePictureUpright) {
  // Stored 40 × 20, red on the left half, blue on the right (as the JPEG orientation test).
  struct Case {
    int orientation;
    // True when the turned picture is still landscape, as after half a turn; a quarter turn swaps
    // width and height.
    bool upright;
    Colour first;  // left (landscape) or top (portrait)
    Colour second;
  };
  // Half a turn (3) exchanges the halves. A quarter turn clockwise (6) brings the stored left side
  // to the top, so red comes first; counter-clockwise (8) brings the right side there, so blue
  // does.
  const Case cases[] = {{3, true, testing::blue, testing::red},
                        {6, false, testing::red, testing::blue},
                        {8, false, testing::blue, testing::red}};
  for (const auto& entry : cases) {
    SCOPED_TRACE("orientation " + std::to_string(entry.orientation));
    auto image = UIImage::fromData(
        writePng({40, 20, 2, 8, false, {255, 0, 0}, {0, 0, 255}, std::nullopt, std::nullopt, entry.orientation}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), entry.upright ? 40 : 20);
    EXPECT_EQ(image->pixelHeight(), entry.upright ? 20 : 40);
    const auto pixels = testing::decode(*image->aspectFillResized({82, 82})->pngData());
    // A portrait picture scales to 82 × 164 and loses 41 rows at top and bottom, so its halves
    // meet at row 41 and the samples move along y instead of x.
    const auto first = entry.upright ? pixels.at(10, 41) : pixels.at(41, 10);
    const auto second = entry.upright ? pixels.at(70, 41) : pixels.at(41, 70);
    EXPECT_TRUE(testing::near(first, entry.first)) << testing::describe(first);
    EXPECT_TRUE(testing::near(second, entry.second)) << testing::describe(second);
  }
}

// The fixed seed gives the same bytes in every run. Noise hardly compresses, so the file stays
// about as long as its pixels and a cut at 60 or 90 percent falls inside the pixel data.
std::vector<std::uint8_t> noise(std::size_t size) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(DecoderTest, TruncatedOrDamagedPngsGiveNoImage) {
  const auto plain = writePng({400, 300, 2, 8, false, {}, {}, std::nullopt, std::nullopt, 1, noise(400 * 300 * 3)});
  const auto interlaced = writePng({400, 300, 2, 8, true, {}, {}, std::nullopt, std::nullopt, 1, noise(400 * 300 * 3)});
  // Large enough to be shrunk while it is decoded, where a missing tail has to be noticed as well.
  const auto large = writePng({2000, 1000, 2, 8, false, {}, {}, std::nullopt, std::nullopt, 1, noise(2000 * 1000 * 3)});
  auto cut = [](std::vector<std::uint8_t> bytes, double keep) {
    bytes.resize(static_cast<std::size_t>(bytes.size() * keep));
    return bytes;
  };
  auto flipped = [](std::vector<std::uint8_t> bytes) {
    bytes[bytes.size() / 2] ^= 0x40;  // inside the pixel data: its chunk's CRC no longer matches
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"whole", plain, true},
      {"cut in its pixels", cut(plain, 0.6), false},
      {"whole, interlaced", interlaced, true},
      {"cut in its pixels, interlaced", cut(interlaced, 0.6), false},
      {"whole, shrunk while decoded", large, true},
      {"cut, shrunk while decoded", cut(large, 0.9), false},
      {"cut in its header", cut(plain, 0.001), false},
      {"a damaged byte in its pixels", flipped(plain), false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The refusal has to come from fromData itself, not from a later resize.
    EXPECT_EQ(UIImage::fromData(entry.bytes) != nullptr, entry.decodes);
  }
}

// ---- plain PNGs (8-bit RGB or RGBA, not interlaced), read without libspng's inflater ----

// A PNG made by hand, so that filters and chunking are as chosen: row y is filtered with
// filters[y % size]; the zlib stream holds the first `rows` rows (all when negative) and is cut
// into pixel-data chunks of `chunkBytes`, with an empty one and a text chunk before them.
struct HandPng {
  int width;
  int height;
  int channels;
  // Rows follow each other without padding, width * channels bytes each, unfiltered.
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> filters = {0, 1, 2, 3, 4};
  std::size_t chunkBytes = 1 << 16;
  // The header still states the full height, so a smaller count makes a file that promises more
  // rows than it holds.
  int rows = -1;
};

// A chunk is length, type, data and CRC, so it adds 12 bytes to its data. The CRC covers type and
// data but not the length, hence it starts at offset 4.
void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::uint8_t* data, std::size_t size) {
  // Kept as an index, since the resize may move the storage and invalidate pointers into it.
  const std::size_t at = png.size();
  png.resize(at + 12 + size);
  testing::putBigEndian(png, at, static_cast<std::uint32_t>(size), 4);
  std::memcpy(&png[at + 4], type, 4);
  // An empty chunk comes with a null pointer, which memcpy must not be given even for zero bytes.
  if (size) std::memcpy(&png[at + 8], data, size);
  testing::putBigEndian(png, at + 8 + size, static_cast<std::uint32_t>(crc32(0, &png[at + 4], size + 4)), 4);
}

std::vector<std::uint8_t> writeHandPng(const HandPng& picture) {
  const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.channels;
  const int bpp = picture.channels;
  const int rows = picture.rows < 0 ? picture.height : picture.rows;
  std::vector<std::uint8_t> filtered;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = &picture.pixels[stride * y];
    // Neighbours are taken from the unfiltered picture, because a decoder predicts from rows it
    // has already restored. Above the first row and left of the first pixel they count as 0.
    const std::uint8_t* above = y > 0 ? &picture.pixels[stride * (y - 1)] : nullptr;
    const std::uint8_t filter = picture.filters[y % picture.filters.size()];
    filtered.push_back(filter);
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= std::size_t(bpp) ? row[i - bpp] : 0;
      const int b = above ? above[i] : 0;
      const int c = above && i >= std::size_t(bpp) ? above[i - bpp] : 0;
      // The Paeth choice takes whichever neighbour is closest to a + b - c. With a = 10, b = 20
      // and c = 5, p is 25 and the distances are 15, 5 and 20, so b is used.
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Indexed by filter type. The last entry serves unknown types: their bytes are stored
      // unchanged, so only the type byte at the start of the row is invalid.
      const int predictor[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c, 0};
      // The difference wraps at 256: 5 - 20 is stored as 241, and the decoder's 241 + 20 wraps
      // back to 5.
      filtered.push_back(static_cast<std::uint8_t>(row[i] - predictor[std::min<int>(filter, 5)]));
    }
  }
  // Goes in as the room available and comes back as the length actually written, to which the
  // stream is then cut.
  uLongf size = compressBound(filtered.size());
  std::vector<std::uint8_t> stream(size);
  EXPECT_EQ(compress2(stream.data(), &size, filtered.data(), filtered.size(), 6), Z_OK);
  stream.resize(size);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, std::uint8_t(picture.channels == 4 ? 6 : 2), 0, 0, 0};
  // Big-endian, highest byte first: a width of 37 leaves the first three bytes 0 and puts 37 in
  // the fourth.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(picture.width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(picture.height >> (24 - 8 * i));
  }
  appendChunk(png, "IHDR", header, sizeof header);
  // A tEXt chunk is keyword, NUL, text: the NUL belongs in the chunk.
  static constexpr char textChunk[] = "Comment\0made by hand";
  // The length is passed explicitly so that the inner NUL does not end the string; the 1 taken off
  // is the literal's own closing NUL.
  const std::string text(textChunk, sizeof textChunk - 1);
  appendChunk(png, "tEXt", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Consecutive pixel-data chunks form one zlib stream, so a chunk without data must be skipped
  // and not taken for the end.
  appendChunk(png, "IDAT", nullptr, 0);
  for (std::size_t at = 0; at < stream.size(); at += picture.chunkBytes)
    appendChunk(png, "IDAT", &stream[at], std::min(picture.chunkBytes, stream.size() - at));
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

TEST(DecoderTest, PlainPngsDecodeToTheStoredPixelsWhateverTheFiltersAndChunks) {
  for (int channels : {3, 4}) {
    // Chunks of 1 byte put a boundary between any two bytes of the stream, 7 gives uneven pieces,
    // and 65536 holds the whole stream of this small picture at once.
    for (const std::size_t chunkBytes : {std::size_t(1), std::size_t(7), std::size_t(1) << 16}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, chunks of " + std::to_string(chunkBytes));
      // Noise with runs of flat colour, so that every filter meets both.
      std::mt19937 random(channels * 100 + static_cast<int>(chunkBytes));
      HandPng picture{37, 23, channels, {}};
      picture.pixels.resize(std::size_t(37) * 23 * channels);
      // Of every three runs of 97 bytes the first is flat 200 and the other two are noise. A row
      // is 111 or 148 bytes long, so the runs begin at shifting places in the rows.
      for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = (i / 97) % 3 ? static_cast<std::uint8_t>(random()) : std::uint8_t(200);
      const auto bytes = writeHandPng(picture);
      const auto info = probeImage(bytes, 1'000'000);
      ASSERT_TRUE(info);
      ASSERT_EQ(info->decoder, ImageInfo::Decoder::libspng);
      // The full size: no shrinking, the pixels as they were stored.
      const auto bitmap = decodeImage(bytes, *info, 37, 23);
      ASSERT_TRUE(bitmap);
      ASSERT_EQ(bitmap->channels, channels);
      EXPECT_TRUE(bitmap->pixels == picture.pixels);
    }
  }
}

TEST(DecoderTest, PlainPngsWhosePixelDataFallsShortOrLiesGiveNoImage) {
  HandPng picture{40, 30, 4, std::vector<std::uint8_t>(40 * 30 * 4, 90)};
  // Each change is made to a copy, so a case differs from the whole picture in that one respect.
  auto withPicture = [&](auto change) {
    HandPng changed = picture;
    change(changed);
    return writeHandPng(changed);
  };
  const auto whole = writeHandPng(picture);
  // Searches backwards from the last place where a chunk could start. The type must be present, as
  // finding it is the only way out of the loop.
  auto withoutLast = [](std::vector<std::uint8_t> bytes, const char* type) {
    // Drops the last chunk of that type (with its CRC).
    for (std::size_t at = bytes.size() - 12;; --at)
      if (std::memcmp(&bytes[at + 4], type, 4) == 0) {
        const std::size_t length =
            std::size_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        // Removes the 12 bytes of length, type and CRC along with the data, so the neighbouring
        // chunks join up and stay valid.
        bytes.erase(bytes.begin() + at, bytes.begin() + at + 12 + length);
        return bytes;
      }
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool decodes;
  };
  // The stream that ends a row early is a complete zlib stream, only 161 bytes short once
  // inflated, so the row count has to reveal it. Without the end chunk all pixels are still there,
  // and the picture is accepted.
  const Case cases[] = {
      {"whole", whole, true},
      {"the stream ends a row early", withPicture([](HandPng& p) { p.rows = p.height - 1; }), false},
      {"an unknown filter", withPicture([](HandPng& p) {
         // Rows 2, 5, 8 and so on get type 5, which PNG does not define; the rows before the first
         // of them are valid.
         p.filters = {0, 1, 5};
       }),
       false},
      {"the last pixel chunk missing", withoutLast(withPicture([](HandPng& p) { p.chunkBytes = 16; }), "IDAT"), false},
      {"no end chunk", withoutLast(whole, "IEND"), true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(UIImage::fromData(entry.bytes) != nullptr, entry.decodes);
  }
}

TEST(DecoderTest, PngProbeReadsTheHeaderAloneAndRefusesTooManyPixels) {
  // The header lies about the size: only reading the pixels would show it.
  const auto claiming = testing::pngClaiming(3000, 2000);
  const auto info = probeImage(claiming, 6'000'000);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 3000);
  EXPECT_EQ(info->height, 2000);
  // The limit is inclusive: 3000 * 2000 is exactly 6,000,000, accepted above and refused with one
  // pixel less.
  EXPECT_FALSE(probeImage(claiming, 5'999'999));
  EXPECT_FALSE(decodeImage(claiming, *info, 82, 82));
}

// ---- formats only libvips reads, through the library opened at run time ----

TEST(DecoderTest, FormatsOnlyLibvipsReadsStillDecode) {
  // Red up to column 100, then blue. Scaled to 164 × 82 and cropped by 41 on each side, the bands
  // meet at column 41 of the thumbnail.
  const testing::Bands stripes{200, 100, {100}, {testing::red, testing::blue}};
  // WebP is asked for in its lossless form, so compression does not shift the colours compared
  // below.
  for (const std::string format : {".webp[lossless]", ".gif", ".tif"}) {
    SCOPED_TRACE(format);
    const auto bytes = testing::encode(stripes, format);
    const auto info = probeImage(bytes, DecodeOptions{}.maxPixels);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->decoder, ImageInfo::Decoder::libvips);
    auto image = UIImage::fromData(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 200);
    EXPECT_EQ(image->pixelHeight(), 100);
    const auto pixels = testing::decode(*image->aspectFillResized({82, 82})->pngData());
    EXPECT_TRUE(testing::near(pixels.at(10, 41), testing::red)) << testing::describe(pixels.at(10, 41));
    EXPECT_TRUE(testing::near(pixels.at(70, 41), testing::blue)) << testing::describe(pixels.at(70, 41));
  }
}

}  // namespace
}  // namespace imageloader
