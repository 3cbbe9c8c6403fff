// The widget-data methods against a device with a loopback image server: what lands in the app
// group container is what the widget extension reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/module/WorkoutWidgetModuleFixture.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestServer.h"

namespace liftwright {
namespace {

using foundation::Value;
using ::testing::ElementsAre;
namespace images = imageloader::testing;

// Each test goes through call(), which returns only when the method and the tasks it started have
// run, so the container, the suite and the reload counts can be read straight afterwards.
class WidgetDataTest : public WorkoutWidgetModuleTest {
 protected:
  void SetUp() override {
    WorkoutWidgetModuleTest::SetUp();
    // Five routes give the same two-coloured picture; the paths differ only so that lists can hold
    // several URLs.
    for (const char* name : {"/a.png", "/b.png", "/c.png", "/d.png", "/e.png"})
      server_.get(name, [](const httplib::Request&, httplib::Response& response) {
        // picture() is static, so the handler needs no capture, and its bytes live until the
        // process ends.
        response.set_content(reinterpret_cast<const char*>(picture().data()), picture().size(), "image/png");
      });
    // Pictures of one colour let a test tell from a single pixel which entry a thumbnail was made
    // from. The colour is captured by value because the handler runs long after this loop has
    // ended.
    for (const auto& [name, colour] : {std::pair{"/red.png", images::red}, std::pair{"/green.png", images::green},
                                       std::pair{"/blue.png", images::blue}})
      server_.get(name, [colour = colour](const httplib::Request&, httplib::Response& response) {
        const auto bytes = images::encode({100, 100, {}, {colour}}, ".png");
        response.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "image/png");
      });
    // Two ways to yield no picture: an error status here, and below a successful answer whose body
    // does not decode although its content type says PNG.
    server_.get("/missing.png", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server_.get("/garbage.png", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("this is no image", "image/png");
    });
    server_.start();
    // Methods write and reload only when their kind is among these, spelled exactly so; a test
    // that needs the opposite replaces the set.
    device_->widgets().setInstalled({"Workout", "Nutrition"});
  }

  // Red left of x = 100 and blue from there on, so a thumbnail shows which part of the width it
  // kept. Encoded once, at the first request.
  static const std::vector<std::uint8_t>& picture() {
    static const auto bytes = images::encode({200, 100, {100}, {images::red, images::blue}}, ".png");
    return bytes;
  }

  Value url(const std::string& path) { return server_.url(path); }
  scripthost::Array list(const std::vector<Value>& entries) { return {Value(entries)}; }

  std::shared_ptr<foundation::UserDefaults> suite() { return foundation::UserDefaults::suite("group.trainova.ai"); }
  std::filesystem::path container() { return device_->appGroupContainer("group.trainova.ai"); }

  // Reads a record stored as JSON bytes. A key without data gives a JSON null, which equals none
  // of the expected records. Values stored as native lists or objects are read with object()
  // instead.
  Value storedJSON(const std::string& key) {
    auto data = suite()->data(key);
    if (!data) return nullptr;
    return Value::parse(data->begin(), data->end());
  }

  // A container that does not exist gives an empty list, since the error code keeps the iterator
  // from throwing when it is opened. Only .png entries count, which leaves out whatever else lies
  // in the container, such as a Library folder.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(container(), ignored))
      if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    // Directory order is unspecified, and the tests compare with a fixed sequence.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A file that cannot be opened gives no bytes, so decode then receives an empty vector.
  images::Decoded file(const std::string& name) {
    std::ifstream in(container() / name, std::ios::binary);
    return images::decode(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }

  // A kind that was never reloaded has no entry, hence the check before the lookup; it counts as
  // 0.
  long long reloads(const std::string& kind) {
    auto all = device_->widgets().reloads();
    return all.contains(kind) ? all[kind].count : 0;
  }

  // GoogleTest builds a new fixture for every test, so each test has its own server and routes.
  images::TestServer server_;
};

// Four of the six entries yield no picture: a number, a 404, a string that is no URL and a body
// that is no image. Names are numbered by pictures made, not by list position, so /c.png at index
// 5 becomes thumbnail1.
TEST_F(WidgetDataTest, WorkoutRecordListsTheThumbnailsThatWereMadeInOrder) {
  call([&](WorkoutWidgetModule& m) {
    m.showWorkoutWidget("Push Day", 5,
                        list({url("/a.png"), 42, url("/missing.png"), "not a url", url("/garbage.png"), url("/c.png")}),
                        list({url("/b.png")}), 3);
  });

  EXPECT_EQ(storedJSON("com.trainova.ai.workout.widget"), Value::parse(R"({"workoutName":"Push Day","totalExercises":5,
                             "thumbnailURLs":["workout_widget_thumbnail0.png","workout_widget_thumbnail1.png"],
                             "days":3,"kind":"workout","timestamp":"01-06-2026"})"));
  // The next workout's list has a key and a file prefix of its own, so its numbering starts at 0
  // again.
  EXPECT_EQ(suite()->object("com.trainova.ai.workout.widget.next.thumbnails"),
            Value::array({"workout_widget_next_thumbnail0.png"}))
      << "a native list, not JSON";
  EXPECT_THAT(files(), ElementsAre("workout_widget_next_thumbnail0.png", "workout_widget_thumbnail0.png",
                                   "workout_widget_thumbnail1.png"));
  // Aspect fill of a 200x100 red|blue picture into 82x82: the centre column splits the colours.
  auto thumbnail = file("workout_widget_thumbnail0.png");
  EXPECT_EQ(thumbnail.width, 82);
  EXPECT_EQ(thumbnail.height, 82);
  // Filling 82x82 scales the picture by 0.82 to 164x82 and cuts 41 columns from each side. Column
  // 10 then comes from about x = 62 in the source, which is red, and column 71 from about x = 137,
  // which is blue.
  EXPECT_TRUE(images::near(thumbnail.at(10, 41), images::red)) << images::describe(thumbnail.at(10, 41));
  EXPECT_TRUE(images::near(thumbnail.at(71, 41), images::blue)) << images::describe(thumbnail.at(71, 41));
  EXPECT_EQ(reloads("Workout"), 1);
}

TEST_F(WidgetDataTest, ThumbnailsMadeSideBySideKeepTheListsOrderPastTheGaps) {
  // Fifteen entries, eleven pictures made by several tasks at once; each name stands for its own
  // picture.
  const std::vector<std::pair<const char*, std::optional<images::Colour>>> entries = {
      {"/red.png", images::red},   {"/missing.png", {}},          {"/green.png", images::green},
      {"/blue.png", images::blue}, {"/garbage.png", {}},          {"/green.png", images::green},
      {"/red.png", images::red},   {"/blue.png", images::blue},   {"/missing.png", {}},
      {"/blue.png", images::blue}, {"/green.png", images::green}, {"/red.png", images::red},
      {"/garbage.png", {}},        {"/green.png", images::green}, {"/blue.png", images::blue},
  };
  std::vector<Value> urls;
  // The colours expected, in list order with the gaps closed: made[i] belongs to thumbnail i. The
  // green at index 2 follows a missing picture, so it is made[1].
  std::vector<images::Colour> made;
  for (const auto& [path, colour] : entries) {
    urls.push_back(url(path));
    if (colour) made.push_back(*colour);
  }
  call([&](WorkoutWidgetModule& m) { m.showWorkoutWidget("Mixed", 1, list(urls), list({}), 1); });

  const auto record = storedJSON("com.trainova.ai.workout.widget");
  // This has to be an ASSERT, because the loop indexes the stored list by the size of made.
  ASSERT_EQ(record["thumbnailURLs"].size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    const std::string name = "workout_widget_thumbnail" + std::to_string(i) + ".png";
    EXPECT_EQ(record["thumbnailURLs"][i], Value(name));
    // The name alone would not show a mix-up between tasks that finish out of order; the centre
    // pixel ties file i to its own entry.
    const auto pixel = file(name).at(41, 41);
    EXPECT_TRUE(images::near(pixel, made[i])) << name << ": " << images::describe(pixel);
  }
}

// The second call overwrites thumbnail0 and thumbnail1 and leaves 2, 3 and 4 from the first. The
// record is therefore the only guide to which files are current; the files present in the
// container are not.
TEST_F(WidgetDataTest, ASmallerBatchLeavesTheEarlierLargerOnesFilesOnDisk) {
  call([&](WorkoutWidgetModule& m) {
    m.showWorkoutWidget("A", 5, list({url("/a.png"), url("/b.png"), url("/c.png"), url("/d.png"), url("/e.png")}),
                        std::nullopt, 1);
  });
  call([&](WorkoutWidgetModule& m) { m.showWorkoutWidget("B", 2, list({url("/a.png"), url("/b.png")}), list({}), 1); });
  EXPECT_EQ(storedJSON("com.trainova.ai.workout.widget")["thumbnailURLs"],
            Value::parse(R"(["workout_widget_thumbnail0.png","workout_widget_thumbnail1.png"])"));
  EXPECT_EQ(files().size(), 5u);
}

// Missing arguments become an empty string, 0 or an empty list, and the next list is stored empty
// rather than left out. A fractional day count is kept as it is.
TEST_F(WidgetDataTest, EmptyListsStillWriteTheRecordAndReload) {
  call(
      [](WorkoutWidgetModule& m) { m.showWorkoutWidget(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2.5); });
  EXPECT_EQ(storedJSON("com.trainova.ai.workout.widget"),
            Value::parse(R"({"workoutName":"","totalExercises":0,"thumbnailURLs":[],"days":2.5,
                             "kind":"workout","timestamp":"01-06-2026"})"));
  EXPECT_EQ(suite()->object("com.trainova.ai.workout.widget.next.thumbnails"), Value::array());
  EXPECT_EQ(reloads("Workout"), 1);
}

TEST_F(WidgetDataTest, RestDayReplacesTheRecordAndKeepsTheNextThumbnailsAndFiles) {
  call([&](WorkoutWidgetModule& m) { m.showWorkoutWidget("A", 1, list({url("/a.png")}), list({url("/b.png")}), 1); });
  call([](WorkoutWidgetModule& m) { m.showWorkoutRestDayWidget(); });
  // The record is replaced as a whole, not merged: the name, totals and thumbnail list of the
  // workout are gone, while the next list under its own key stays.
  EXPECT_EQ(storedJSON("com.trainova.ai.workout.widget"),
            Value::parse(R"({"kind":"restDay","timestamp":"01-06-2026"})"));
  EXPECT_EQ(suite()->object("com.trainova.ai.workout.widget.next.thumbnails"),
            Value::array({"workout_widget_next_thumbnail0.png"}));
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(reloads("Workout"), 2);
}

// The summary is stored under the same key as the workout record, told apart by its kind, so
// whichever was written last is what the key holds. An empty URL makes no file and is stored as an
// empty string.
TEST_F(WidgetDataTest, SummaryTakesOneThumbnailOfItsOwnSizeOrNone) {
  call([](WorkoutWidgetModule& m) { m.showSummaryWorkoutWidget("Legs", 4, "", 2, 45, 320, 16); });
  EXPECT_EQ(storedJSON("com.trainova.ai.workout.widget"),
            Value::parse(R"({"workoutTitle":"Legs","exerciseCount":4,"thumbnailURL":"","daysCount":2,"minutes":45,
                             "calories":320,"sets":16,"kind":"summary","timestamp":"01-06-2026"})"));
  EXPECT_TRUE(files().empty());

  call([&](WorkoutWidgetModule& m) {
    m.showSummaryWorkoutWidget("Legs", 4, url("/a.png").get<std::string>(), 2, 45, 320.5, 16);
  });
  auto record = storedJSON("com.trainova.ai.workout.widget");
  EXPECT_EQ(record["thumbnailURL"], "workout_summary_widget_thumbnail0.png");
  EXPECT_EQ(record["calories"], 320.5);
  auto thumbnail = file("workout_summary_widget_thumbnail0.png");
  // Summary thumbnails measure 164x166, not the 82x82 of the workout list.
  EXPECT_EQ(thumbnail.width, 164);
  EXPECT_EQ(thumbnail.height, 166);
}

// JSON has no NaN, so one such number costs the whole record. The reload is skipped too, unlike
// when the suite cannot be opened, where it still goes out.
TEST_F(WidgetDataTest, ARecordWithNoJSONFormIsDroppedWithoutAReload) {
  call([](WorkoutWidgetModule& m) {
    m.showSummaryWorkoutWidget("Legs", std::numeric_limits<double>::quiet_NaN(), "", 2, 45, 320, 16);
  });
  EXPECT_EQ(suite()->object("com.trainova.ai.workout.widget"), std::nullopt);
  EXPECT_EQ(reloads("Workout"), 0);
}

TEST_F(WidgetDataTest, ActiveWorkoutKeepsTheStoredCompletionDateWhenNoneIsGiven) {
  // An empty string counts as a given date and is stored; only nullopt carries the stored date
  // over.
  call([](WorkoutWidgetModule& m) { m.saveWorkoutWidgetInfo("Push Day", "Leg Day", ""); });
  EXPECT_EQ(storedJSON("com.trainova.ai.active.workout.widget"),
            Value::parse(R"({"activeWorkout":"Push Day","lastCompletedWorkout":"Leg Day","workoutCompleteDate":""})"));
  call([](WorkoutWidgetModule& m) { m.saveWorkoutWidgetInfo("Push Day", "Leg Day", "2026-05-31"); });
  // Only the date is carried over. Both names come from this call, and 2026-05-31 from the one
  // before.
  call([](WorkoutWidgetModule& m) { m.saveWorkoutWidgetInfo("Pull Day", "Push Day", std::nullopt); });
  EXPECT_EQ(storedJSON("com.trainova.ai.active.workout.widget"),
            Value::parse(R"({"activeWorkout":"Pull Day","lastCompletedWorkout":"Push Day",
                             "workoutCompleteDate":"2026-05-31"})"));

  // Unreadable stored record: the carried date is empty.
  suite()->set(foundation::dataValue({'{', 'x'}), "com.trainova.ai.active.workout.widget");
  call([](WorkoutWidgetModule& m) { m.saveWorkoutWidgetInfo("Arms", "", ""); });
  EXPECT_EQ(storedJSON("com.trainova.ai.active.workout.widget")["workoutCompleteDate"], "");
  EXPECT_EQ(reloads("Workout"), 0) << "the active workout reloads nothing";

  // Without an active workout, empty or missing, the call writes nothing, so the record saved for
  // Arms survives both.
  call([](WorkoutWidgetModule& m) { m.saveWorkoutWidgetInfo("", "x", "y"); });
  call([](WorkoutWidgetModule& m) { m.saveWorkoutWidgetInfo(std::nullopt, "x", "y"); });
  EXPECT_EQ(storedJSON("com.trainova.ai.active.workout.widget")["activeWorkout"], "Arms");
}

// Entries that are not objects are dropped, while an empty object stays as an empty meal.
// Nutrients are read from strings only: "12.7" gives 12, " 42 kcal" gives 42, "abc" gives 0 and
// "99999999999" stops at 2147483647. The plain number 250 is left out of its meal, and so are
// unknown keys.
TEST_F(WidgetDataTest, MealsTakeTheirOwnThumbnailsAndTheirNutrientsLeadingIntegers) {
  call([&](WorkoutWidgetModule& m) {
    m.saveNutritionWidgetDataOfMeals(list({
        Value{{"name", "Oats"},
              {"calories", "250"},
              {"proteins", "12.7"},
              {"carbs", " 42 kcal"},
              {"fats", "abc"},
              {"timestamp", "08:00"},
              {"imageURL", url("/a.png")},
              {"extra", 1}},
        Value("a string"),
        Value(5),
        Value::object(),
        Value{{"calories", 250}, {"proteins", "99999999999"}, {"carbs", "-7"}, {"imageURL", url("/missing.png")}},
        Value{{"imageURL", ""}},
        Value{{"name", "Shake"}, {"imageURL", url("/c.png")}},
    }));
  });
  auto stored = suite()->object("nutritionWidgetMealsDataKey");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["timeStamp"], "01-06-2026");
  // imageURL turns into imageName: the file name when a thumbnail was made, otherwise the URL
  // unchanged, or an empty string if that was given. The failed download uses up no number, so
  // Shake gets thumbnail1.
  EXPECT_EQ((*stored)["meals"], Value::parse(R"([
    {"name":"Oats","calories":250,"proteins":12,"carbs":42,"fats":0,"timestamp":"08:00",
     "imageName":"nutrition_widget_meal_thumbnail0.png"},
    {},
    {"proteins":2147483647,"carbs":-7,"imageName":")" +
                                             server_.url("/missing.png") + R"("},
    {"imageName":""},
    {"name":"Shake","imageName":"nutrition_widget_meal_thumbnail1.png"}])"));
  // The comparison above would also accept 250.0, because JSON numbers compare by value; this line
  // checks the stored type.
  EXPECT_TRUE((*stored)["meals"][0]["calories"].is_number_integer()) << "a property-list integer";
  EXPECT_EQ(file("nutrition_widget_meal_thumbnail1.png").width, 44);
  EXPECT_EQ(reloads("Nutrition"), 1);
}

// Halves move away from zero: 1842.5 gives 1843, -2.5 gives -3 and 0.5 gives 1, where rounding to
// even would give 1842, -2 and 0. A missing value and NaN both become 0, and values beyond 64 bits
// stop at the nearest limit.
TEST_F(WidgetDataTest, CaloriesAreRoundedHalfAwayFromZero) {
  call([](WorkoutWidgetModule& m) {
    m.saveNutritionWidgetDataOfCalories(1842.5, -2.5, std::nullopt, std::numeric_limits<double>::quiet_NaN(), 1e300,
                                        -1e300, 2.4999, 0.5);
  });
  // The parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(suite()->object("NutritionWidgetData"),
            (Value{{"caloriesLeft", 1843},
                   {"caloriesGoal", -3},
                   {"proteinsGoal", 0},
                   {"carbsGoal", 0},
                   {"proteinsConsumed", std::numeric_limits<std::int64_t>::max()},
                   {"carbsConsumed", std::numeric_limits<std::int64_t>::min()},
                   {"fatsGoal", 2},
                   {"fatsConsumed", 1},
                   {"timeStamp", "01-06-2026"}}));
  EXPECT_EQ(reloads("Nutrition"), 1);
}

TEST_F(WidgetDataTest, WithoutItsWidgetOnTheHomeScreenNoMethodWritesOrReloads) {
  // Neither name is a match: kinds are compared whole and with their case, so "workout" does not
  // stand for "Workout".
  device_->widgets().setInstalled({"TodaysWorkoutWidget", "workout"});
  call([&](WorkoutWidgetModule& m) {
    m.showWorkoutWidget("A", 1, list({url("/a.png")}), list({}), 1);
    m.showWorkoutRestDayWidget();
    m.showSummaryWorkoutWidget("A", 1, url("/a.png").get<std::string>(), 1, 1, 1, 1);
    m.saveWorkoutWidgetInfo("A", "B", "C");
    m.saveNutritionWidgetDataOfMeals(list({Value{{"name", "x"}}}));
    m.saveNutritionWidgetDataOfCalories(1, 2, 3, 4, 5, 6, 7, 8);
  });
  device_->widgets().setInstalled({"Workout", "Nutrition"});
  // Now the widgets are installed but asking for them fails, which has the same effect as having
  // none.
  device_->settings().setInjectedFailure(device::InjectedFailure::widgetConfigurations, "failed");
  call([](WorkoutWidgetModule& m) { m.showWorkoutRestDayWidget(); });
  // The whole suite is checked, not single keys, so a write under any key would show.
  EXPECT_TRUE(suite()->dictionaryRepresentation().empty());
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(device_->widgets().reloads().empty());
}

TEST_F(WidgetDataTest, WithoutAContainerThumbnailMethodsWriteNothingButCaloriesStill) {
  // Both thumbnail methods stop without a container even though their lists are empty and no file
  // would be made. The calories need no file, and the suite can still be written.
  device_->settings().setInjectedFailure(device::InjectedFailure::appGroupContainer, "unentitled");
  call([&](WorkoutWidgetModule& m) {
    m.showWorkoutWidget("A", 1, list({}), list({}), 1);
    m.saveNutritionWidgetDataOfMeals(list({}));
    m.saveNutritionWidgetDataOfCalories(1, 2, 3, 4, 5, 6, 7, 8);
  });
  EXPECT_EQ(suite()->object("com.trainova.ai.workout.widget"), std::nullopt);
  EXPECT_EQ(suite()->object("nutritionWidgetMealsDataKey"), std::nullopt);
  EXPECT_TRUE(suite()->object("NutritionWidgetData"));
  EXPECT_EQ(reloads("Workout"), 0);
}

TEST_F(WidgetDataTest, ASuiteThatCannotBeOpenedSkipsTheWritesButNotTheReloads) {
  // A plain file takes the place of the Preferences directory, so the suite cannot be opened
  // there. The parent has to be made first because ofstream creates no directories; the temporary
  // stream closes the file at the end of its statement.
  std::filesystem::create_directories(container() / "Library");
  std::ofstream(container() / "Library" / "Preferences") << "in the way";
  call([&](WorkoutWidgetModule& m) {
    m.showWorkoutRestDayWidget();
    m.saveNutritionWidgetDataOfCalories(1, 2, 3, 4, 5, 6, 7, 8);
  });
  // A failed write is not reported to the reload step: each widget is still asked to reload once.
  EXPECT_EQ(reloads("Workout"), 1);
  EXPECT_EQ(reloads("Nutrition"), 1);
}

}  // namespace
}  // namespace liftwright
