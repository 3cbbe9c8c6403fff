// Data for the home-screen nutrition widget (the day's meals and calories), and the free-form
// storage the script writes for the widget extension.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include <nlohmann/json.hpp>

#include "module/AppGroup.h"
#include "module/LeadingInteger.h"
#include "module/WidgetKinds.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/widgetkit/WidgetCenter.h"

namespace liftwright {
namespace {

// Turns the script's meals, calorie figures and free-form lists into values in the app group's
// user defaults, then asks WidgetKit to redraw. The two nutrition writers first go through
// isWidgetConfigured, so nothing is stored while no nutrition widget is placed. Meals take one
// more step: their images pass through saveThumbnailsByURL, and the record is stored only in its
// completion. saveDataToSharedStorage makes no such check and is the one writer here that answers
// the script, through its promise.
constexpr const char* mealsKey = "nutritionWidgetMealsDataKey";
constexpr const char* caloriesKey = "NutritionWidgetData";

// Rounds half away from zero; no number counts as 0, and one with no 64-bit form is clamped.
std::int64_t rounded(WorkoutWidgetModule::Number number) {
  // An infinite value passes through the rounding unchanged and is clamped below.
  const double value = std::round(number.value_or(0));
  // This test has to come before the cast: NaN fails both range comparisons, and converting it to
  // an integer is undefined behaviour.
  if (std::isnan(value)) return 0;
  // As a double this literal is 2^63, the first value too large for the type, so >= is needed;
  // 1e19 comes back as the largest 64-bit integer.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Copies only fields that hold strings; a missing field or one of another type is left out of the
// record, not stored as null. A meal with "calories": "250" gets a calories entry, while one with
// the JSON number 250 gets none.
foundation::Value mealRecord(const foundation::Value& meal) {
  foundation::Value record = foundation::Value::object();
  // The pointer refers into `meal`, so it must not outlive it; null stands for both a missing key
  // and a non-string value.
  auto string = [&](const char* key) -> const std::string* {
    auto found = meal.find(key);
    return found != meal.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  if (auto name = string("name")) record["name"] = *name;
  for (const char* nutrient : {"calories", "proteins", "carbs", "fats"})
    if (auto amount = string(nutrient)) record[nutrient] = leadingInteger(*amount);
  if (auto timestamp = string("timestamp")) record["timestamp"] = *timestamp;
  // The key changes here because the URL text is only a placeholder: the caller replaces it with a
  // file name once a thumbnail exists.
  if (auto image = string("imageURL")) record["imageName"] = *image;
  return record;
}

}  // namespace

// A null list is treated as an empty one, so it replaces the stored meals with none. The captured
// `self` keeps the module alive through the widget query and the image work.
void WorkoutWidgetModule::saveNutritionWidgetDataOfMeals(const List& meals) {
  isWidgetConfigured(
      nutritionWidgetKind, [self = self(), meals = meals ? meals->value : foundation::Value::array()](bool configured) {
        if (!configured) return;
        auto suite = foundation::UserDefaults::suite(appGroupIdentifier);

        std::vector<foundation::Value> records;
        // Runs parallel to `urls`. With three meals of which the second has no image, `urls` holds
        // two entries and this holds 0 and 2, so the second thumbnail name goes to the third
        // record.
        std::vector<std::size_t> imageOwners;  // the record each URL came from
        std::vector<foundation::URL> urls;
        for (const auto& meal : meals) {
          // Skipped entries add no record, which is why the owners are indexes into `records` and
          // not into `meals`.
          if (!meal.is_object()) continue;
          records.push_back(mealRecord(meal));
          const auto& record = records.back();
          if (record.contains("imageName"))
            if (auto url = foundation::URL::string(record["imageName"].get<std::string>())) {
              urls.push_back(*url);
              imageOwners.push_back(records.size() - 1);
            }
        }

        // The records wait for the images, so the widget is not asked to redraw before the
        // thumbnail step has finished. If there is no app group container the completion does not
        // run, and the stored meals stay as they were.
        self->saveThumbnailsByURL(urls, "nutrition_widget_meal_thumbnail", 44, 44,
                                  [self, suite, records = std::move(records),
                                   imageOwners](std::vector<std::optional<std::string>> names) mutable {
                                    // Each meal gets the file made from its own image; a meal whose
                                    // image failed keeps its URL text.
                                    for (std::size_t i = 0; i < names.size(); ++i)
                                      if (names[i]) records[imageOwners[i]]["imageName"] = *names[i];
                                    if (suite) {
                                      // The day stamp is taken when the record is stored, after
                                      // the downloads, not when the script made the call.
                                      suite->set({{"meals", records}, {"timeStamp", self->dayStamp()}}, mealsKey);
                                      suite->synchronize();
                                    }
                                    widgetkit::WidgetCenter::shared().reloadTimelines(nutritionWidgetKind);
                                  });
      });
}

void WorkoutWidgetModule::saveNutritionWidgetDataOfCalories(Number caloriesLeft, Number caloriesGoal,
                                                            Number proteinsGoal, Number carbsGoal,
                                                            Number proteinsConsumed, Number carbsConsumed,
                                                            Number fatsGoal, Number fatsConsumed) {
  foundation::Value values = {{"caloriesLeft", rounded(caloriesLeft)},
                              {"caloriesGoal", rounded(caloriesGoal)},
                              {"proteinsGoal", rounded(proteinsGoal)},
                              {"carbsGoal", rounded(carbsGoal)},
                              {"proteinsConsumed", rounded(proteinsConsumed)},
                              {"carbsConsumed", rounded(carbsConsumed)},
                              {"fatsGoal", rounded(fatsGoal)},
                              {"fatsConsumed", rounded(fatsConsumed)}};
  isWidgetConfigured(nutritionWidgetKind, [self = self(), values = std::move(values)](bool configured) mutable {
    if (!configured) return;
    auto suite = foundation::UserDefaults::suite(appGroupIdentifier);
    // Added only now so that it names the day of the write; this is why the lambda is mutable.
    values["timeStamp"] = self->dayStamp();
    if (suite) {
      suite->set(values, caloriesKey);
      suite->synchronize();
    }
    widgetkit::WidgetCenter::shared().reloadTimelines(nutritionWidgetKind);
  });
}

// Stores the list as JSON text, not as a structured value, under the script's key. Each path ends
// in a single reject or resolve.
void WorkoutWidgetModule::saveDataToSharedStorage(const List& data, const Text& key, scripthost::Promise promise) {
  std::cout << "Called" << std::endl;
  std::optional<foundation::Error> failure;
  auto suite = foundation::UserDefaults::suite(appGroupIdentifier, failure);
  std::string json;
  try {
    // Encoding comes before the store, so a list that cannot be encoded leaves the earlier value
    // under the key untouched. Null data is encoded as an empty array.
    json = foundation::JSONSerialization::data(data ? data->value : foundation::Value::array());
  } catch (const foundation::JSONSerializationError& encoding) {
    promise.reject("error", "Failed to encode data", encoding.error());
    return;
  }
  // A value that was not stored (no suite, a full disk, a read-only container) is never reported
  // as saved: the script hears why, and nothing else happens.
  if (suite) failure = suite->trySet(foundation::Value(json), key.value_or(std::string()));
  // Covers two cases: the suite did not open, so the error from that call is still here, or trySet
  // has replaced it with its own result.
  if (failure) {
    promise.reject("error", "Failed to save data: " + failure->localizedDescription, failure);
    return;
  }
  suite->synchronize();
  widgetkit::WidgetCenter::shared().reloadTimelines(todaysWorkoutWidgetKind);
  std::cout << "Truely saved" << std::endl;
  promise.resolve(nullptr);
}

}  // namespace liftwright
