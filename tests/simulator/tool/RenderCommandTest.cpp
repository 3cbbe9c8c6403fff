/*
 * Calls the render command in process against a test device and checks its exit status, both
 * output streams and the files it leaves. Tests put activities on the device in one of two ways:
 * through the activity API, or as raw records whose stored text need not be a valid state. They
 * then render either into a folder under the test's directory, which prints paths, or with no
 * folder, which prints one JSON document. Pictures are checked in pixels and JSON trees in points.
 * The clock is moved between activities, because their times decide which one is drawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/activitykit/Activity.h"
#include "platform/foundation/JSONEncoder.h"
#include "simulator/commands/RenderCommand.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/PresentationTest.h"
#include "tests/support/ShapingMeter.h"

namespace presentationtest {
namespace {

using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
using devicetool::RenderFormat;

// The oversize case below spells this limit out as 4096 and 4097 in its expected message, so the
// two must change together.
constexpr std::size_t maximumSize = State::maximumEncodedSize;

// The typical state encoded, its `field` filled with digits (one word that cannot break) to
// `size` bytes in all.
std::string encodedWith(std::string State::*field, std::size_t size) {
  // Encoding with the field empty measures everything around the text. A digit needs no escape and
  // takes one byte, so if the rest came to 150 bytes, a size of 4096 would take 3946 digits.
  // `size` must be at least that rest, since the subtraction is unsigned.
  State state = typical;
  state.*field = "";
  const auto empty = foundation::JSONEncoder().encode(state).size();
  state.*field = std::string(size - empty, '8');
  return foundation::JSONEncoder().encode(state);
}

// These are file stems and JSON keys alike, in the order render reports them; the tests compare
// that order too.
const std::vector<std::string> viewNames{"lock-screen", "island-expanded", "island-compact", "island-minimal"};

// Binary mode keeps PNG bytes unchanged. A file that cannot be opened reads as an empty string, so
// a missing picture shows up in the caller's check and not here.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RenderCommandTest : public PresentationTest {
 protected:
  struct Result {
    int status;
    std::string out, err;
  };

  // Each call gets fresh streams, so a result holds the output of that run alone and errors stay
  // apart from printed paths.
  Result render(const devicetool::RenderOptions& options) {
    std::ostringstream out, err;
    const int status = devicetool::render(*device_, options, out, err);
    return {status, out.str(), err.str()};
  }

  // Names an output folder, so the views become files and `out` lists their paths. Tests that want
  // the JSON itself on `out` call the other overload and leave `outDir` unset.
  Result render(RenderFormat format = RenderFormat::png, double scale = 3) {
    return render({.outDir = outDir(), .format = format, .scale = scale});
  }

  std::shared_ptr<activitykit::Activity<Attributes>> start(const State& state) {
    return activitykit::Activity<Attributes>::request({}, {state, std::nullopt});
  }

  // A running activity whose stored state is exactly `contentState`.
  void store(const std::string& id, const std::string& contentState,
             const std::string& type = activitykit::typeName(typeid(Attributes))) {
    // The record goes straight into the device's store without passing the encoder, which is how a
    // test gets text there that no State encodes to.
    device::ActivityRecord record;
    record.id = id;
    record.type = type;
    record.attributes = "{}";
    record.contentState = contentState;
    // Callers advance the clock before storing, so that this time makes the record the newest one.
    record.requestedAt = record.updatedAt = clock_->now();
    ASSERT_TRUE(device_->activities().insert(record, 10));
  }

  // Nothing in the fixture creates this folder, so its absence after a run shows that render wrote
  // nothing.
  std::filesystem::path outDir() const { return directory_->path() / "render"; }
};

TEST_F(RenderCommandTest, SaysSoWhenNoWorkoutActivityRuns) {
  const std::string expected =
      "liftwright-device: render: no Live Activity is running on device " + device_->directory().string() + "\n";
  auto result = render();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(result.out, "");

  // Now the device holds one ended workout and one running activity of another type; the answer
  // must be the same as for an empty device.
  start(typical)->end(std::nullopt);
  store("other", R"({"title":"Pizza"})", "liftwright::DeliveryAttributes");
  result = render();
  EXPECT_EQ(result.status, 1) << "an ended workout or another kind of activity is not drawn";
  EXPECT_EQ(result.err, expected);
  EXPECT_FALSE(std::filesystem::exists(outDir()));
}

TEST_F(RenderCommandTest, StateThatDoesNotDecodeDrawsNothing) {
  const struct {
    const char* what;
    std::string contentState;
    const char* why;
  } cases[] = {
      {"a missing key",
       R"({"workoutName":"A","totalSets":"4","currentSet":"2","currentReps":"12","currentWeight":"80","restingDuration":"90"})",
       "isResting"},
      {"a value of another type",
       R"({"workoutName":"A","totalSets":4,"currentSet":"2","currentReps":"12","currentWeight":"80","restingDuration":"90","isResting":false})",
       "totalSets"},
      {"text that is not JSON", "{workoutName", "dataCorrupted"},
      {"more than the phone keeps", encodedWith(&State::workoutName, maximumSize + 1),
       "dataCorrupted: the data is 4097 bytes, more than the 4096 the phone keeps"},
  };
  // A good activity lies beneath the bad ones: render must report the newest state as broken and
  // not fall back to this older one.
  start(typical);
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = "bad" + std::to_string(++id);
    clock_->advance(std::chrono::seconds(1));
    store(name, c.contentState);
    for (auto format : {RenderFormat::png, RenderFormat::json}) {
      const auto result = render(format);
      EXPECT_EQ(result.status, 1);
      // The id in the message (bad1, bad2 and so on) shows that the record just stored is the one
      // that was tried.
      EXPECT_NE(result.err.find("the state of Live Activity " + name + " does not decode: "), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(std::filesystem::exists(outDir()));
    }
  }
}

// The state the phone keeps is small, but any one text may fill it: the views wrap it to many
// lines, with work in proportion to its length.
TEST_F(RenderCommandTest, DrawsTheLongestStateThePhoneKeepsWithBoundedWork) {
  const struct {
    const char* name;
    std::string State::*field;
  } fields[] = {
      {"workoutName", &State::workoutName},     {"totalSets", &State::totalSets},
      {"currentSet", &State::currentSet},       {"currentReps", &State::currentReps},
      {"currentWeight", &State::currentWeight}, {"restingDuration", &State::restingDuration},
  };
  int id = 0;
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    const auto contentState = encodedWith(field.field, maximumSize);
    ASSERT_EQ(contentState.size(), maximumSize);
    clock_->advance(std::chrono::seconds(1));
    store("long" + std::to_string(++id), contentState);
    // Nothing here resets the counter, so the cost of one render is the difference of two
    // readings. The bound of 40 times the state is 40 × 4096 = 163,840 characters.
    const auto before = testsupport::shapedCharacters();
    const auto result = render();
    const auto shaped = testsupport::shapedCharacters() - before;
    ASSERT_EQ(result.status, 0) << result.err;
    // About 20 times the state today; each long text was shaped again for every line it took
    // (thousands of times the state) before words were cut into bounded items.
    EXPECT_LE(shaped, 40 * maximumSize);
  }
}

TEST_F(RenderCommandTest, WritesTheFourViewsAndPrintsTheirPaths) {
  start(typical);
  const auto result = render();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  std::string expectedOut;
  for (const auto& name : viewNames) expectedOut += (outDir() / (name + ".png")).string() + "\n";
  EXPECT_EQ(result.out, expectedOut);

  // Pixels at 3x: 418 × 3 wide; the compact pill 62.33 + 126 + 62.33 by 36.67 and the minimal
  // 36.67 square, rounded up.
  const struct {
    const char* name;
    // The pill is 62.33 + 126 + 62.33 = 250.66 pt wide; times 3 that is 751.98, hence 752 pixels.
    int width;
    // Equal bounds pin a fixed height: 36.67 × 3 = 110.01, which rounds up to 111. The other two
    // views follow their content, within 84 to 160 pt (252 to 480 pixels).
    int minHeight, maxHeight;
  } sizes[] = {
      {"lock-screen", 1254, 252, 480},
      {"island-expanded", 1254, 252, 480},
      {"island-compact", 752, 111, 111},
      {"island-minimal", 111, 111, 111},
  };
  for (const auto& size : sizes) {
    const auto bitmap = testsupport::decodePNG(read(outDir() / (std::string(size.name) + ".png")));
    EXPECT_EQ(bitmap.width, size.width) << size.name;
    EXPECT_GE(bitmap.height, size.minHeight) << size.name;
    EXPECT_LE(bitmap.height, size.maxHeight) << size.name;
  }
}

TEST_F(RenderCommandTest, DrawsTheNewestRunningActivity) {
  State older = typical, newer = typical;
  older.workoutName = "Legs";
  newer.workoutName = "Pull";
  start(older);
  clock_->advance(std::chrono::seconds(1));
  const auto newest = start(newer);
  clock_->advance(std::chrono::seconds(1));
  // The latest request of all is already ended, so picking by time alone would draw the wrong
  // activity.
  start(typical)->end(std::nullopt);

  const auto result = render({.format = RenderFormat::json});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto all = Value::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : all.items()) keys.push_back(key);
  auto expectedKeys = viewNames;
  // The tint is no view: it appears as one more key in the combined JSON, after the four trees.
  expectedKeys.push_back("island-keyline-tint");
  EXPECT_EQ(keys, expectedKeys);
  EXPECT_EQ(at(all["lock-screen"], {0, 0})["text"], "Pull");
  EXPECT_EQ(all["island-keyline-tint"], "red");
  EXPECT_FALSE(std::filesystem::exists(outDir()));

  // The same activity is drawn again after an update, so render has to read the stored state
  // afresh on each run.
  newest->update({older, std::nullopt});
  EXPECT_EQ(at(Value::parse(render({.format = RenderFormat::json}).out)["lock-screen"], {0, 0})["text"], "Legs")
      << "the stored state as it is now";
}

TEST_F(RenderCommandTest, CutsTheCardAtThePhonesHeight) {
  State tall = typical;
  // Eight forced lines make the content taller than the card may be, whatever the width.
  tall.currentReps = "1\n2\n3\n4\n5\n6\n7\n8";
  start(tall);
  const auto result = render({.format = RenderFormat::json});
  ASSERT_EQ(result.status, 0) << result.err;
  // Held by value, because the parsed document is a temporary that ends with this statement.
  const auto lockScreen = Value::parse(result.out)["lock-screen"];
  EXPECT_EQ(uitest::frame(lockScreen.at("modifiers").back()).size.height, 160);
}

TEST_F(RenderCommandTest, WritesSVGAndJSONFiles) {
  start(typical);
  auto result = render(RenderFormat::svg);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const auto& name : viewNames) {
    const auto svg = read(outDir() / (name + ".svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos) << name;
  }

  result = render(RenderFormat::json);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find(".svg"), std::string::npos);
  // Written to a file, each view is the root of its own document; the key by view name exists only
  // in the combined output.
  const auto lockScreen = Value::parse(read(outDir() / "lock-screen.json"));
  EXPECT_EQ(uitest::frame(lockScreen).size.width, 418);
  EXPECT_EQ(at(lockScreen, {0, 0})["text"], "Upper Body Power");
  EXPECT_EQ(uitest::textElement(Value::parse(read(outDir() / "island-compact.json")), "2 / 4")["type"], "Text");
}

// The card is a platter with rounded corners over a transparent background; the compact
// presentations are one pill around the camera; the island is outlined by its keyline tint; a
// text offered less height than its lines shows the lines that fit, cut at the tail.
TEST_F(RenderCommandTest, DrawsTheCardAndTheIslandAsThePhoneDoes) {
  start(typical);
  const auto result = render();
  ASSERT_EQ(result.status, 0) << result.err;
  const auto card = testsupport::decodePNG(read(outDir() / "lock-screen.png"));
  // Pixels are four bytes each, row by row, with alpha last. For x = 0, y = 1 in a card 1254 wide
  // the index is 1254 × 4 + 3 = 5019.
  auto alpha = [](const auto& bitmap, int x, int y) {
    return bitmap.pixels[(static_cast<std::size_t>(y) * bitmap.width + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(card, 0, 0), 0) << "outside the rounded corner";
  EXPECT_EQ(alpha(card, card.width - 1, card.height - 1), 0);
  EXPECT_EQ(alpha(card, card.width / 2, 0), 255) << "the tint along the top edge";

  // The same activity as JSON gives frames in points, where the picture above is in pixels.
  const auto json = render({.format = RenderFormat::json});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto all = Value::parse(json.out);
  const Value& compact = all["island-compact"];
  const auto counter = uitest::textElement(compact, "2 / 4");
  const auto region = uitest::frame(counter);
  // "2 / 4" is wider than its 32-pt frame in body size, and two lines do not fit in the pill.
  EXPECT_EQ(counter["lineCount"], 1);
  EXPECT_EQ(counter["truncated"], true);
  EXPECT_GE(region.minY(), 0);
  // The small tolerance allows for rounding in the sums of fractional points.
  EXPECT_LE(region.maxY(), 36.67 + 1e-3);
  EXPECT_GE(region.minX(), 62.33 + 126 - 1e-3) << "the trailing region lies past the camera";
  const auto leading = uitest::ofType(compact, "Image");
  ASSERT_EQ(leading.size(), 1u);
  EXPECT_LE(uitest::frame(*leading.front()).maxX(), 62.33 + 1e-3);

  for (const char* presentation : {"island-expanded", "island-compact", "island-minimal"}) {
    const auto outlines =
        uitest::elements(all[presentation], [](const Value& e) { return e.contains("strokeBorder"); });
    ASSERT_EQ(outlines.size(), 1u) << presentation;
    EXPECT_EQ((*outlines.front())["strokeBorder"], "red") << presentation;
  }
  const auto pill = testsupport::decodePNG(read(outDir() / "island-compact.png"));
  // The second row of pixels: wholly inside the 1-pt line at 3 pixels per point.
  const auto* topEdge = &pill.pixels[(static_cast<std::size_t>(pill.width) + pill.width / 2) * 4];
  // High red with low green tells the keyline from a white or grey edge, which would be high in
  // both.
  EXPECT_GT(topEdge[0], 200) << "the red keyline along the pill's top";
  EXPECT_LT(topEdge[1], 100);
}

TEST_F(RenderCommandTest, RefusesWhatItCannotDraw) {
  start(typical);
  // NaN needs its own case: it compares false with everything, so a test such as `scale <= 0` does
  // not catch it.
  for (double scale : {0.0, -1.0, std::nan(""), devicetool::maximumScale + 1}) {
    const auto result = render(RenderFormat::png, scale);
    EXPECT_EQ(result.status, 1) << scale;
    EXPECT_NE(result.err.find("scale"), std::string::npos) << result.err;
  }

  // A bundle without the fonts: the check at start says so before anything is drawn.
  foundation::Bundle::setMainBundlePath(directory_->path());
  const auto result = render();
  // The bundle path is global to the process, so it is put back before the checks; later tests
  // need the fonts.
  foundation::Bundle::setMainBundlePath(testsupport::build::bundleDir);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("fonts of the app bundle"), std::string::npos) << result.err;
  // Covers the refused scales as well, since they used the same folder.
  EXPECT_FALSE(std::filesystem::exists(outDir()));
}

}  // namespace
}  // namespace presentationtest
