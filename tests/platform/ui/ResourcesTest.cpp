/*
 * Checks the colours and strings that views take from a bundle: first that the real bundle holds
 * the names listed here, then how colour JSON is parsed, then how a named Color resolves in a
 * bundle made for the test. A name leads to a catalogue entry and the scheme picks its RGBA value.
 * An unknown name yields nullopt, while malformed JSON throws.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/Color.h"
#include "platform/ui/StringTable.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UiTest.h"

namespace {

using ui::Color;
using ui::ColorCatalog;
using ui::ColorScheme;

// The app bundle carries every design resource the Live Activity names.
TEST(BundleResources, HoldTheColoursAndStringsTheCardNames) {
  foundation::Bundle bundle(uitest::bundleDirectory());
  const auto colors = ColorCatalog::forBundle(bundle);
  for (const char* name : {"CardBgColor", "PrimaryColor", "TextColor", "InactiveSetBgColor"}) {
    EXPECT_TRUE(colors->contains(name)) << name;
    EXPECT_EQ(Color(name, std::make_shared<foundation::Bundle>(bundle)).resolve(ColorScheme::dark)->alpha, 1) << name;
  }

  // This must be an ASSERT, because the next line dereferences the path.
  ASSERT_TRUE(bundle.pathForResource("Localizable", "strings"));
  std::ifstream file(*bundle.pathForResource("Localizable", "strings"));
  const auto strings = ui::StringTable::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  for (const char* key : {"Sets %@ of %@", "Reps", "Weight", "Log Set", "%@ / %@"})
    EXPECT_TRUE(strings.lookup(key)) << key;
}

TEST(ColorCatalog, ReadsOneValueOrOnePerScheme) {
  const auto catalog = ColorCatalog::parse(R"({
    "Card": "#16171C",
    "Accent": { "light": "#FF000080", "dark": "#00ff00" },
    "DarkOnly": { "dark": "#0000FF" }
  })");
  EXPECT_EQ(catalog.color("Card", ColorScheme::light), catalog.color("Card", ColorScheme::dark));
  // Each pair of hex digits is divided by 255, and six digits mean alpha 1. With eight, as in
  // Accent's light value, the last pair is the alpha: 0x80 / 255 is about 0.5.
  EXPECT_EQ(catalog.color("Card", ColorScheme::dark), (ui::RGBA{0x16 / 255.0, 0x17 / 255.0, 0x1C / 255.0, 1}));
  EXPECT_EQ(catalog.color("Accent", ColorScheme::light), (ui::RGBA{1, 0, 0, 0x80 / 255.0}));
  EXPECT_EQ(catalog.color("Accent", ColorScheme::dark), (ui::RGBA{0, 1, 0, 1}));
  // An entry with a value for just one scheme serves the other as well.
  EXPECT_EQ(catalog.color("DarkOnly", ColorScheme::light), (ui::RGBA{0, 0, 1, 1}));
  EXPECT_EQ(catalog.color("card", ColorScheme::dark), std::nullopt) << "names are case-sensitive";

  for (const char* bad : {R"([])", R"({"A": "#12345"})", R"({"A": "red"})", R"({"A": {}})",
                          R"({"A": {"dim": "#000000"}})", R"({"A": 3})", "{"})
    EXPECT_THROW(ColorCatalog::parse(bad), ui::ColorCatalogError) << bad;
}

TEST(ColorCatalog, NamedColoursResolveInTheirBundle) {
  testsupport::TemporaryDirectory directory;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the bundle is used.
  std::ofstream(directory.path() / "Colors.json") << R"({"PrimaryColor": "#7C5CFF"})";
  auto bundle = std::make_shared<foundation::Bundle>(directory.path());
  EXPECT_EQ(Color("PrimaryColor", bundle).resolve(ColorScheme::dark), (ui::RGBA{0x7C / 255.0, 0x5C / 255.0, 1, 1}));
  EXPECT_EQ(Color("Missing", bundle).resolve(ColorScheme::dark), std::nullopt);

  EXPECT_EQ(Color::white.resolve(ColorScheme::light), (ui::RGBA{1, 1, 1, 1}));
  EXPECT_NE(Color::red.resolve(ColorScheme::light), Color::red.resolve(ColorScheme::dark));
  // 0.5 * 255 = 127.5 is rounded up to 128, written as 80.
  EXPECT_EQ(Color::rgb(1, 0.5, 0).name(), "#FF8000FF");
  EXPECT_EQ(Color("PrimaryColor"), Color("PrimaryColor"));
  // Equality covers the bundle as well as the name, since one name can stand for different colours
  // in different bundles.
  EXPECT_NE(Color("PrimaryColor"), Color("PrimaryColor", bundle));
}

}  // namespace
