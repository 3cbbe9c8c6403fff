/*
 * Checks that FontRegistry leads each face name to its own font file, finds symbols' code points,
 * and throws a FontError that names the culprit when a face is unknown or its file is wrong or
 * missing. The good cases use the test bundle's Fonts directory; the broken ones change a
 * temporary copy of it and build a registry from that. The last test switches the process's main
 * bundle, which the shared registry follows, and puts it back.
 */
#include "platform/ui/FontRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/View.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UiTest.h"

namespace {

using testing::HasSubstr;
using ui::FontError;
using ui::FontFace;
using ui::FontRegistry;

const std::filesystem::path fontsDirectory = uitest::bundleDirectory() / "Fonts";

// Only a FontError is turned into text; another exception reaches the test and fails it. The text
// for no error contains none of the expected parts, so a missing error fails the check too.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FontError& error) {
    return error.what();
  }
  return "(no error)";
}

// A fonts directory to break on purpose: a copy of the bundle's.
struct FontsCopy {
  // The temporary directory is a member, so it is ready before this body runs. Each test gets its
  // own copy and can break it without touching the bundle.
  FontsCopy() {
    for (const auto& entry : std::filesystem::directory_iterator(fontsDirectory))
      std::filesystem::copy_file(entry.path(), directory.path() / entry.path().filename());
  }
  std::filesystem::path operator/(const char* name) const { return directory.path() / name; }
  testsupport::TemporaryDirectory directory;
};

TEST(FontRegistry, EveryFaceResolvesToItsOwnFile) {
  const auto registry = uitest::fonts();
  const std::pair<const char*, const char*> expected[] = {
      {"Inter-Regular", "Inter-Regular.otf"},
      {"Inter-Medium", "Inter-Medium.otf"},
      {"Inter-SemiBold", "Inter-SemiBold.otf"},
      {"Poppins-SemiBold", "Poppins-SemiBold.ttf"},
      {"Material-Design-Icons", "MaterialDesignIcons.ttf"},
  };
  for (const auto& [name, file] : expected) {
    const FontFace& face = registry->face(name);
    // Goes from the name to family and weight and from those to a file, the way a font is looked
    // up. Comparing with equivalent ignores how the two paths are spelled.
    EXPECT_TRUE(std::filesystem::equivalent(registry->resolve(face.family, face.weight), fontsDirectory / file))
        << name;
  }
  // The system font stands in with Inter at the nearest weight.
  using W = ui::Font::Weight;
  EXPECT_EQ(registry->faceFor(ui::Font::system(ui::Font::TextStyle::title3, W::medium)).name, "Inter-Medium");
  // Of the Inter faces listed above, Regular is the lightest and SemiBold the heaviest, so light
  // moves up to the one and bold down to the other.
  EXPECT_EQ(registry->faceFor(ui::Font::system(12, W::light)).name, "Inter-Regular");
  EXPECT_EQ(registry->faceFor(ui::Font::system(12, W::bold)).name, "Inter-SemiBold");
}

TEST(FontRegistry, SymbolsHaveTheirCodePoints) {
  EXPECT_EQ(FontRegistry::symbol("stopwatch"), U'\uF51B');
  EXPECT_EQ(FontRegistry::symbol("dumbbell.fill"), U'\uF1E6');
  EXPECT_EQ(FontRegistry::symbol("timer"), U'\uF06B');
  // Names are matched with their case, and an unknown one gives no value instead of an error.
  EXPECT_EQ(FontRegistry::symbol("Stopwatch"), std::nullopt);
}

TEST(FontRegistry, UnknownFaceIsAClearError) {
  const auto registry = uitest::fonts();
  // The message also lists a face that does exist, which helps to find a misspelt name.
  EXPECT_THAT(errorOf([&] { registry->face("Inter-Bold"); }),
              AllOf(HasSubstr("unknown font face \"Inter-Bold\""), HasSubstr("Inter-SemiBold")));
  EXPECT_THAT(errorOf([&] { uitest::lay(ui::Text("Reps").font(ui::Font::custom("Helvetica", 12))); }),
              HasSubstr("\"Helvetica\""));
}

// fontconfig always answers with some font; the registry must notice when it is the wrong one.
TEST(FontRegistry, RefusesFacesThatResolveElsewhere) {
  {
    SCOPED_TRACE("a face file that holds another face");
    FontsCopy fonts;
    // The file name still fits but the content is Inter-Regular, so a check that only looked for
    // the file would miss it.
    std::filesystem::copy_file(fonts / "Inter-Regular.otf", fonts / "Inter-SemiBold.otf",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_THAT(errorOf([&] { FontRegistry(FontRegistry::standardFaces(fonts.directory.path())); }),
                HasSubstr("face \"Inter-SemiBold\""));
  }
  {
    SCOPED_TRACE("a weight that selects a neighbour");
    FontsCopy fonts;
    auto faces = FontRegistry::standardFaces(fonts.directory.path());
    // Two Inter faces now claim weight 400, and the lookup finds the Regular file for both. The
    // index relies on Inter-Medium being second in standardFaces.
    faces[1].weight = 400;  // Inter-Medium described as Regular
    const auto error = errorOf([&] { FontRegistry registry(faces); });
    EXPECT_THAT(error, HasSubstr("face \"Inter-Medium\" (family \"Inter\", weight 400) resolves to"));
    EXPECT_THAT(error, HasSubstr("Inter-Regular.otf, not"));
  }
  {
    SCOPED_TRACE("a missing file and a file that is not a font");
    FontsCopy fonts;
    std::filesystem::remove(fonts / "Poppins-SemiBold.ttf");
    std::ofstream(fonts / "MaterialDesignIcons.ttf") << "not a font";
    // Two faces are broken at once, and a single error must name both: the check goes on after the
    // first fault.
    const auto error = errorOf([&] { FontRegistry(FontRegistry::standardFaces(fonts.directory.path())); });
    EXPECT_THAT(error, HasSubstr("face \"Poppins-SemiBold\": font file"));
    EXPECT_THAT(error, HasSubstr("is missing"));
    EXPECT_THAT(error, HasSubstr("face \"Material-Design-Icons\""));
  }
}

// The shared registry is the main bundle's, checked once; a broken bundle fails every time.
TEST(FontRegistry, SharedRegistryComesFromTheMainBundle) {
  // Remembered so that the process gets its own main bundle back at the end.
  const auto previous = foundation::Bundle::main()->bundlePath();
  foundation::Bundle::setMainBundlePath(uitest::bundleDirectory());
  EXPECT_EQ(FontRegistry::shared(), FontRegistry::shared());

  testsupport::TemporaryDirectory empty;
  foundation::Bundle::setMainBundlePath(empty.path());
  // The good registry obtained above must not answer for the new bundle. Asking twice shows that a
  // failure is not kept as a finished registry either.
  EXPECT_THAT(errorOf([] { FontRegistry::shared(); }), HasSubstr("Inter-Regular.otf is missing"));
  EXPECT_THAT(errorOf([] { FontRegistry::shared(); }), HasSubstr("Inter-Regular.otf is missing"));
  foundation::Bundle::setMainBundlePath(previous);
}

}  // namespace
