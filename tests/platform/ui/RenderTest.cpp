/*
 * Lays out view trees with lay, draws them as a bitmap, PNG or SVG, and checks the outcome byte by
 * byte, at chosen pixels or against a stored image. The golden and repeatability tests share the
 * card built by sample; the others build small trees whose sizes and colours can be worked out by
 * hand. Where single pixels matter, pixel reads them out of the bitmap as one packed number.
 */
#include "platform/ui/Renderer.h"

#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/UiTest.h"

namespace {

using namespace ui;
using uitest::lay;

class Render : public uitest::UiTest {};

// A small piece of the lock-screen card: every kind of element the renderer draws.
View sample() {
  // The flag changes the fill colour alone, so reached and unreached bars keep the same size and
  // shape.
  auto bar = [](bool reached) {
    return RoundedRectangle(5, RoundedCornerStyle::continuous)
        .fill(Color(reached ? "PrimaryColor" : "InactiveSetBgColor"))
        .frame(24, 36);
  };
  // Modifier order matters here. The padding comes before the card's background, so the colour
  // also covers the 10-point margin, and the button's clipShape follows its background, so the
  // coloured area itself is rounded.
  return VStack(HorizontalAlignment::leading,
                {
                    HStack({Text(std::string("Push Day"))
                                .font(Font::custom("Poppins-SemiBold", 18))
                                .foregroundColor(Color::white)
                                .layoutPriority(1),
                            Spacer(0),
                            Image::systemName("stopwatch")
                                .resizable()
                                .aspectRatio(ContentMode::fit)
                                .frame(20, 20)
                                .foregroundColor(Color("PrimaryColor")),
                            Text(std::string("1:30"))
                                .font(Font::custom("Inter-SemiBold", 16))
                                .foregroundColor(Color::white)}),
                    HStack(VerticalAlignment::center, 1, {bar(true), bar(true), bar(false)}),
                    Text("Log Set")
                        .font(Font::custom("Inter-SemiBold", 16))
                        .foregroundColor(Color::white)
                        .frame({.maxWidth = infinity})
                        .frame({.height = 31})
                        .background(Color("PrimaryColor"))
                        .clipShape(RoundedRectangle(9.49, RoundedCornerStyle::continuous)),
                })
      .padding(10)
      .background(Color("CardBgColor"));
}

// Packs the four bytes at (x, y) as 0xRRGGBBAA. Rows lie end to end without gaps, so in a bitmap
// 60 wide the pixel (59, 29) starts at byte (29 * 60 + 59) * 4 = 7196. There is no bounds check: x
// and y must lie inside the bitmap.
std::uint32_t pixel(const Bitmap& bitmap, int x, int y) {
  const auto* p = &bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
  // The first byte is widened to unsigned before its shift, since a promoted int holding 128 or
  // more would run into the sign bit.
  return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

TEST_F(Render, MatchesTheExpectedImage) {
  // A width of 220 is offered and the height is left open, so the image's height follows from the
  // content.
  const auto png = renderPNG(lay(sample(), {220, std::nullopt}));
  EXPECT_TRUE(
      testsupport::matchesGolden(png, testsupport::build::source("tests/platform/ui/golden") / "sample-card.png"));
}

TEST_F(Render, SameTreeGivesTheSameBytes) {
  const auto first = lay(sample(), {220, std::nullopt});
  // Laying out the same tree a second time extends the check to layout: a difference between two
  // runs of lay would show up in the bytes, not just one left behind by drawing.
  const auto second = lay(sample(), {220, std::nullopt});
  const auto png = renderPNG(first);
  EXPECT_EQ(png, renderPNG(first));
  EXPECT_EQ(png, renderPNG(second));
  // These eight bytes are the PNG signature.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");

  const auto svg = renderSVG(first);
  EXPECT_EQ(svg, renderSVG(second));
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 100);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// Pixels are points times the scale, rounded up; PNG and bitmap agree, alpha included.
TEST_F(Render, CanvasIsScaledAndEncodedLosslessly) {
  // The padding adds 1 on each side, so the tree measures 12.2 by 6 points. Scales 1, 2 and 3 give
  // widths of 13, 25 and 37 pixels (from 12.2, 24.4 and 36.6) and heights of 6, 12 and 18.
  const auto tree = lay(Rectangle().fill(Color::rgb(1, 0, 0, 0.5)).frame(10.2, 4).padding(1));
  for (double scale : {1.0, 2.0, 3.0}) {
    const Bitmap bitmap = renderBitmap(tree, {.scale = scale});
    EXPECT_EQ(bitmap.width, static_cast<int>(std::ceil(12.2 * scale)));
    EXPECT_EQ(bitmap.height, static_cast<int>(6 * scale));
    const Bitmap decoded = testsupport::decodePNG(renderPNG(tree, {.scale = scale}));
    EXPECT_EQ(decoded.width, bitmap.width);
    EXPECT_EQ(decoded.pixels, bitmap.pixels);
  }
  const Bitmap bitmap = renderBitmap(tree, {.scale = 1});
  EXPECT_EQ(pixel(bitmap, 0, 0), 0x00000000u) << "padding stays transparent";
  // The mask keeps red and alpha and ignores green and blue. Alpha 0.5 * 255 = 127.5 is stored as
  // 0x80 while red stays 0xFF, so colours in the bitmap are not multiplied by their alpha.
  EXPECT_EQ(pixel(bitmap, 5, 3) & 0xFF0000FF, 0xFF000080u) << "half-transparent red";

  EXPECT_EQ(testsupport::decodePNG(encodePNG(bitmap)).pixels, bitmap.pixels);
  EXPECT_THROW(renderPNG(tree, {.scale = 0}), std::invalid_argument);
}

TEST_F(Render, ClipShapeRoundsTheCornersAway) {
  const auto tree =
      lay(View(Color::white).frame(60, 30).clipShape(RoundedRectangle(9.49, RoundedCornerStyle::continuous)));
  // On an opaque black background the cut-off corners read as 0x000000FF and the white view as
  // 0xFFFFFFFF, so both sides of the clip can be told apart.
  const Bitmap bitmap = renderBitmap(tree, {.scale = 1, .background = Color::black});
  EXPECT_EQ(pixel(bitmap, 0, 0), 0x000000FFu);
  EXPECT_EQ(pixel(bitmap, 59, 29), 0x000000FFu);
  EXPECT_EQ(pixel(bitmap, 30, 0), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(bitmap, 2, 15), 0xFFFFFFFFu);
  // A continuous corner starts bending further from the corner, so it cuts more away.
  const Bitmap circular = renderBitmap(lay(View(Color::white).frame(60, 30).clipShape(RoundedRectangle(9.49))),
                                       {.scale = 1, .background = Color::black});
  // Adds up the red bytes of the top left 15 by 15 pixels. White counts 255, black 0 and smoothed
  // edge pixels something between, so an uncut corner would give 225 * 255 = 57375 and a smaller
  // sum means more was cut away.
  auto cornerLight = [](const Bitmap& b) {
    int sum = 0;
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 15; ++x) sum += b.pixels[(y * b.width + x) * 4];
    return sum;
  };
  EXPECT_LT(cornerLight(bitmap), cornerLight(circular));
}

// A colour the catalogue lacks draws nothing, as on the phone.
TEST_F(Render, MissingCatalogueColourDrawsNothing) {
  const Bitmap bitmap = renderBitmap(lay(View(Color("NoSuchColor")).frame(4, 4)), {.scale = 1});
  for (std::uint8_t byte : bitmap.pixels) ASSERT_EQ(byte, 0);
}

// Glyphs no registered font has are drawn as boxes; nothing fails.
TEST_F(Render, TextTheFontsCannotShowStillRenders) {
  // The last two strings carry explicit lengths because a plain literal would end at its first
  // NUL: "nul", the NUL and "inside" make 3 + 1 + 6 = 10 bytes. In the bad one, 0xC3 needs a
  // continuation byte after it, which 0x28 is not.
  const std::string texts[] = {
      "Kniebeuge \xE6\xB7\xB1\xE8\xB9\xB2",                             // CJK
      "\xF0\x9F\x8F\x8B\xEF\xB8\x8F Heavy",                             // emoji
      "\xE2\x80\x8F\xD8\xB1\xD9\x81\xD8\xB9 \xD8\xAB\xD9\x82\xD9\x84",  // right-to-left
      std::string("bad \xC3\x28 utf-8 \xFF\0", 15),
      std::string("nul\0inside", 10),
  };
  for (const auto& text : texts) {
    const auto tree = lay(Text(text).font(Font::custom("Poppins-SemiBold", 18)).lineLimit(2), {120, std::nullopt});
    EXPECT_GT(tree.size().width, 0);
    const Bitmap bitmap = renderBitmap(tree, {.scale = 2});
    // No background is set, so untouched pixels stay zero and a single non-zero byte proves that
    // something was drawn.
    EXPECT_TRUE(std::any_of(bitmap.pixels.begin(), bitmap.pixels.end(), [](std::uint8_t b) { return b != 0; }));
    EXPECT_FALSE(renderSVG(tree).empty());
  }
}

}  // namespace
