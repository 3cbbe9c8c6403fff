/*
 * Lays out the card and the island for a typical and an empty state, collects the color, font and
 * symbol names from the resulting JSON and compares them with the exact sets expected. It then
 * looks the names up in the app's color catalog and the font registry. The typed tests at the end
 * check equality and hashing for color and image resources alike.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "platform/ui/Color.h"
#include "platform/ui/FontRegistry.h"
#include "presentation/ColorResource.h"
#include "presentation/ImageResource.h"
#include "tests/support/PresentationTest.h"

namespace presentationtest {
namespace {

class DesignResourcesTest : public PresentationTest {};

struct Names {
  std::set<std::string> colors, fonts, symbols;
};

// Walks the JSON depth first and adds to the sets, where repeated names collapse into one. Plain
// values end the recursion.
void gather(const Value& value, Names& names) {
  if (value.is_array())
    for (const auto& item : value) gather(item, names);
  if (!value.is_object()) return;
  for (const auto& [key, item] : value.items()) {
    // Only a string counts as a color name; a value of another type is still searched by the
    // recursive call below.
    if ((key == "foregroundColor" || key == "fill" || key == "color") && item.is_string()) names.colors.insert(item);
    if (key == "systemName") names.symbols.insert(item);
    // A font with a text style is written as style and weight, such as "system title3 medium"; any
    // other as name and size, such as "Poppins-SemiBold 18". A font without a size is not counted.
    if (key == "font" && item.contains("size"))
      names.fonts.insert(item.contains("textStyle") ? "system " + item["textStyle"].get<std::string>() + " " +
                                                          item["weight"].get<std::string>()
                                                    : item["name"].get<std::string>() + " " + item["size"].dump());
    gather(item, names);
  }
}

// The names are those of the design tables, spelled exactly, and each is in the app bundle.
TEST_F(DesignResourcesTest, EveryNameUsedIsADesignResource) {
  Names used;
  for (const State& state : {typical, State{}}) {
    gather(card(state), used);
    const auto shown = island(state);
    for (const auto& view : {shown.expanded[0].content, shown.compactLeading, shown.compactTrailing, shown.minimal})
      gather(ui::layout(view, {418, std::nullopt}).json(), used);
    // The keyline tint belongs to the island itself, not to one of its views, so the walk above
    // cannot find it.
    used.colors.insert(shown.keylineTint->name());
  }
  const std::set<std::string> catalogue{"CardBgColor", "PrimaryColor", "TextColor", "InactiveSetBgColor"};
  std::set<std::string> colors = catalogue;
  colors.insert({"white", "cyan", "red"});
  // Equality works both ways: a color outside the design fails, and so does a design color that
  // neither state uses.
  EXPECT_EQ(used.colors, colors);
  // The island's counter names no font, so it keeps the platform's body font.
  EXPECT_EQ(used.fonts,
            (std::set<std::string>{"Poppins-SemiBold 18", "Inter-SemiBold 16", "Inter-Medium 12", "Inter-Regular 12",
                                   "Inter-Regular 25", "system title3 medium", "system body regular"}));
  EXPECT_EQ(used.symbols, (std::set<std::string>{"stopwatch", "dumbbell.fill", "timer"}));

  const auto bundle = foundation::Bundle::main();
  const auto colorCatalog = ui::ColorCatalog::forBundle(*bundle);
  // Only the app's own colors are looked up here; white, cyan and red come from the platform.
  for (const auto& name : catalogue) EXPECT_TRUE(colorCatalog->contains(name)) << name;
  const auto fonts = ui::FontRegistry::shared();
  for (const char* face : {"Poppins-SemiBold", "Inter-SemiBold", "Inter-Medium", "Inter-Regular"})
    EXPECT_NO_THROW(fonts->face(face)) << face;
  for (const auto& symbol : used.symbols) EXPECT_TRUE(ui::FontRegistry::symbol(symbol)) << symbol;
}

template <class Resource>
class AssetResourceTest : public ::testing::Test {};

using AssetResources = ::testing::Types<liftwright::ColorResource, liftwright::ImageResource>;
TYPED_TEST_SUITE(AssetResourceTest, AssetResources);

TYPED_TEST(AssetResourceTest, EqualByNameAndBundleIdentity) {
  const auto bundle = std::make_shared<foundation::Bundle>("/app");
  // Same path but a separate object: resources compare their bundles by identity, not by
  // directory.
  const auto sameDirectory = std::make_shared<foundation::Bundle>("/app");
  const std::hash<TypeParam> hash;

  const TypeParam a("PrimaryColor", bundle), b("PrimaryColor", bundle);
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash(a), hash(b));
  EXPECT_NE(a, TypeParam("PrimaryColor", sameDirectory)) << "another bundle object, though of the same directory";
  EXPECT_NE(a, TypeParam("TextColor", bundle));
  EXPECT_NE(a, TypeParam("primarycolor", bundle));
  EXPECT_NE(a, TypeParam("PrimaryColor", nullptr));
  EXPECT_EQ(TypeParam("PrimaryColor", nullptr), TypeParam("PrimaryColor", nullptr));

  std::unordered_set<TypeParam> set{a, b, TypeParam("PrimaryColor", sameDirectory), TypeParam("TextColor", bundle)};
  // Four go in, but b equals a, so three remain. This needs the hash and the equality to agree.
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace presentationtest
