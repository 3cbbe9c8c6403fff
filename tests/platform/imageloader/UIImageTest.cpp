#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/imageloader/UIImage.h"
#include "tests/support/TestImages.h"

namespace imageloader {
namespace {

using testing::Bands;
using testing::Colour;

struct Sample {
  int x;
  int y;
  Colour colour;
};

struct GeometryCase {
  const char* name;
  Bands picture;
  CGSize target;
  std::vector<Sample> samples;
};

// Three bands (red, green, blue) with their edges at 30 % and 70 % of the picture: after an aspect
// fill the edges land at columns that only a correctly scaled and centred crop puts there.
Bands stripes(int width, int height, bool across = true) {
  const int length = across ? width : height;
  return {width, height, {length * 3 / 10, length * 7 / 10}, {testing::red, testing::green, testing::blue}, across};
}

const std::vector<GeometryCase> geometryCases = {
    // scale 0.82 → 164 × 82, 41 px cut from each side: edges at columns 8.2 and 73.8
    {"landscape to square",
     stripes(200, 100),
     {82, 82},
     {{3, 41, testing::red}, {40, 41, testing::green}, {78, 41, testing::blue}}},
    // the same cut from rows
    {"portrait to square",
     stripes(100, 200, false),
     {82, 82},
     {{41, 3, testing::red}, {41, 40, testing::green}, {41, 78, testing::blue}}},
    // scale 1.66 → 332 × 166, 84 px cut from each side: edges at 15.6 and 148.4
    {"enlarged to 164 x 166",
     stripes(200, 100),
     {164, 166},
     {{5, 83, testing::red}, {82, 83, testing::green}, {158, 83, testing::blue}}},
    // scale 0.47 → 94 × 47, 5.5 px cut from each side: edges at 22.7 and 60.3
    {"odd target",
     stripes(200, 100),
     {83, 47},
     {{10, 23, testing::red}, {41, 23, testing::green}, {75, 23, testing::blue}}},
    // scale 8.2: the same edges as the first case, from a tiny picture
    {"tiny source",
     stripes(20, 10),
     {82, 82},
     {{3, 41, testing::red}, {40, 41, testing::green}, {78, 41, testing::blue}}},
    // drawn from the reduced copy decoded with the image: scale 0.1025 → 123 × 82, edges at 16.4 and 65.6
    {"photo size to thumbnail",
     stripes(1200, 800),
     {82, 82},
     {{8, 41, testing::red}, {41, 41, testing::green}, {74, 41, testing::blue}}},
    // larger than the reduced copy: decoded again from the file, no cut
    {"photo size to half",
     stripes(1200, 800),
     {600, 400},
     {{90, 200, testing::red}, {300, 200, testing::green}, {510, 200, testing::blue}}},
};

TEST(UIImageTest, AspectFillScalesByTheLargerRatioCentresAndCutsTheOverflow) {
  for (const std::string format : {".png", ".jpg[Q=95]"}) {
    for (const auto& entry : geometryCases) {
      SCOPED_TRACE(std::string(entry.name) + " from " + format);
      auto image = UIImage::fromData(testing::encode(entry.picture, format));
      ASSERT_TRUE(image);
      EXPECT_EQ(image->pixelWidth(), entry.picture.width);
      EXPECT_EQ(image->pixelHeight(), entry.picture.height);

      auto resized = image->aspectFillResized(entry.target);
      ASSERT_TRUE(resized);
      EXPECT_EQ(resized->pixelWidth(), entry.target.width);
      EXPECT_EQ(resized->pixelHeight(), entry.target.height);
      EXPECT_EQ(resized->scale(), 1.0);

      auto png = resized->pngData();
      ASSERT_TRUE(png);
      const auto pixels = testing::decode(*png);
      ASSERT_EQ(pixels.width, entry.target.width);
      ASSERT_EQ(pixels.height, entry.target.height);
      for (const auto& sample : entry.samples)
        EXPECT_TRUE(testing::near(pixels.at(sample.x, sample.y), sample.colour))
            << "at (" << sample.x << ", " << sample.y << "): " << testing::describe(pixels.at(sample.x, sample.y))
            << ", expected " << testing::describe(sample.colour);
    }
  }
}

TEST(UIImageTest, ExifOrientationTurnsThePictureUpright) {
  // Stored 200 × 100, red on the left half, blue on the right.
  const Bands stored{200, 100, {100}, {testing::red, testing::blue}};
  struct Case {
    int orientation;
    bool upright;  // still landscape
    Colour first;  // left (landscape) or top (portrait) of the thumbnail
    Colour second;
  };
  const Case cases[] = {
      {1, true, testing::red, testing::blue},  {2, true, testing::blue, testing::red},
      {3, true, testing::blue, testing::red},  {4, true, testing::red, testing::blue},
      {5, false, testing::red, testing::blue}, {6, false, testing::red, testing::blue},
      {7, false, testing::blue, testing::red}, {8, false, testing::blue, testing::red},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE("orientation " + std::to_string(entry.orientation));
    auto image = UIImage::fromData(testing::encode(stored, ".jpg[Q=95]", entry.orientation));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), entry.upright ? 200 : 100);
    EXPECT_EQ(image->pixelHeight(), entry.upright ? 100 : 200);
    auto resized = image->aspectFillResized({82, 82});
    ASSERT_TRUE(resized);
    const auto pixels = testing::decode(*resized->pngData());
    const auto first = entry.upright ? pixels.at(5, 41) : pixels.at(41, 5);
    const auto second = entry.upright ? pixels.at(76, 41) : pixels.at(41, 76);
    EXPECT_TRUE(testing::near(first, entry.first)) << testing::describe(first);
    EXPECT_TRUE(testing::near(second, entry.second)) << testing::describe(second);
  }
}

TEST(UIImageTest, TransparentPixelsLendNoColourToTheirNeighbours) {
  // Left half fully transparent red, right half opaque green; the edge lands mid-thumbnail.
  const Colour clearRed{255, 0, 0, 0};
  auto image = UIImage::fromData(testing::encode({200, 100, {100}, {clearRed, testing::green}}, ".png"));
  ASSERT_TRUE(image);
  const auto pixels = testing::decode(*image->aspectFillResized({82, 82})->pngData());
  EXPECT_EQ(pixels.at(10, 41)[3], 0);
  EXPECT_TRUE(testing::near(pixels.at(70, 41), testing::green, 2));
  for (int x : {40, 41}) {
    const auto edge = pixels.at(x, 41);
    EXPECT_GT(edge[3], 0) << x;
    EXPECT_LE(edge[0], 2) << "red bled into column " << x << ": " << testing::describe(edge);
  }
}

TEST(UIImageTest, TargetPointsAreMultipliedByTheImageScale) {
  auto image = UIImage::fromData(testing::encode(stripes(200, 100), ".png"), 2.0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 100);
  EXPECT_EQ(image->size().height, 50);
  auto resized = image->aspectFillResized({41, 41});
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->scale(), 2.0);
  EXPECT_EQ(resized->pixelWidth(), 82);
  EXPECT_EQ(resized->pixelHeight(), 82);
  EXPECT_EQ(resized->size().width, 41);
}

TEST(UIImageTest, EmptyOrAbsurdTargetsGiveNoImage) {
  auto image = UIImage::fromData(testing::encode(stripes(200, 100), ".png"));
  ASSERT_TRUE(image);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (CGSize target :
       {CGSize{0, 82}, CGSize{82, 0}, CGSize{-82, 82}, CGSize{nan, 82}, CGSize{82, 0.2}, CGSize{1e6, 1e6}})
    EXPECT_FALSE(image->aspectFillResized(target)) << target.width << " x " << target.height;
  auto single = image->aspectFillResized({0.6, 0.6});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->pixelWidth(), 1);
}

// ---- refused bytes ----

std::vector<std::uint8_t> jpegClaiming(std::uint16_t width, std::uint16_t height) {
  auto bytes = testing::encode(stripes(20, 10), ".jpg");
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      testing::putBigEndian(bytes, i + 5, height, 2);
      testing::putBigEndian(bytes, i + 7, width, 2);
      return bytes;
    }
  throw std::runtime_error("no SOF0");
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double keep) {
  bytes.resize(static_cast<std::size_t>(bytes.size() * keep));
  return bytes;
}

std::vector<std::uint8_t> text(std::string_view content) { return {content.begin(), content.end()}; }

TEST(UIImageTest, RefusesBytesThatDoNotMakeAnImage) {
  const auto jpeg = testing::photo(400, 300, ".jpg[Q=85]");
  const auto png = testing::photo(400, 300, ".png");
  const auto bigFlat = testing::encode({1200, 1000, {}, {testing::blue}}, ".png[compression=9]");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool decodes;
    std::uint64_t maxPixels = DecodeOptions{}.maxPixels;
  };
  const Case cases[] = {
      {"whole JPEG", jpeg, true},
      {"truncated JPEG", cut(jpeg, 0.6), false},
      {"whole PNG", png, true},
      {"truncated PNG", cut(png, 0.6), false},
      {"empty", {}, false},
      {"text", text("<html><body>Not found</body></html>"), false},
      {"SVG, which the phone does not show",
       text("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>"),
       false},
      {"PNG header claiming 100000 x 100000", testing::pngClaiming(100000, 100000), false},
      {"JPEG header claiming 60000 x 60000", jpegClaiming(60000, 60000), false},
      {"small file, too many pixels", bigFlat, false, 1'000'000},
      {"the same under the default limit", bigFlat, true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    DecodeOptions options;
    options.maxPixels = entry.maxPixels;
    EXPECT_EQ(UIImage::fromData(entry.bytes, 1.0, options) != nullptr, entry.decodes);
  }
}

}  // namespace
}  // namespace imageloader
