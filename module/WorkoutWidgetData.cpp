// Data for the home-screen workout widget: today's workout, a rest day, a finished workout's
// summary, and the active workout. The widget extension reads these keys and files.

#include <nlohmann/json.hpp>
#include "module/AppGroup.h"

#include "module/WidgetKinds.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/widgetkit/WidgetCenter.h"

namespace liftwright {
namespace {

// Writes the workout widget's records to the app group's user defaults, each time only after
// isWidgetConfigured has found the widget. The three show methods store under one key through
// storeWorkoutRecord, so the latest call replaces the record before it, and the `kind` field tells
// the reader which fields to expect. saveWorkoutWidgetInfo keeps a separate record under its own
// key and requests no redraw. Arguments are turned into plain values before the query, because the
// callbacks run after the method has returned.
constexpr const char* workoutWidgetKey = "com.trainova.ai.workout.widget";
constexpr const char* nextThumbnailsKey = "com.trainova.ai.workout.widget.next.thumbnails";
constexpr const char* activeWorkoutKey = "com.trainova.ai.active.workout.widget";

// The entries that are strings and parse as URLs, in order.
std::vector<foundation::URL> urls(const WorkoutWidgetModule::List& list) {
  // A null list, like one without usable entries, gives an empty result, and the thumbnail step
  // then runs with no images.
  std::vector<foundation::URL> result;
  if (!list) return result;
  for (const auto& entry : list->value)
    if (entry.is_string())
      if (auto url = foundation::URL::string(entry.get<std::string>())) result.push_back(*url);
  return result;
}

// Lets the JSON be stored as a data value instead of a string; saveWorkoutWidgetInfo reads its
// record back in the same form.
foundation::Data bytes(const std::string& json) { return foundation::Data(json.begin(), json.end()); }

// Stores a workout widget record and asks the widget to redraw; a record with no JSON form is
// dropped and nothing is reloaded.
void storeWorkoutRecord(const std::shared_ptr<foundation::UserDefaults>& suite, const foundation::Value& record) {
  std::string json;
  // Encoding is done before the suite is touched, so a failure leaves the previous record in
  // place.
  try {
    json = foundation::JSONSerialization::data(record);
  } catch (const foundation::JSONSerializationError&) {
    return;
  }
  if (suite) {
    suite->set(foundation::dataValue(bytes(json)), workoutWidgetKey);
    suite->synchronize();
  }
  // Requested even without a suite, when nothing new was stored.
  widgetkit::WidgetCenter::shared().reloadTimelines(workoutWidgetKind);
}

}  // namespace

// Saves two sets of images in turn, then the record. The prefixes differ so that the next
// workout's files do not overwrite those of the current one.
void WorkoutWidgetModule::showWorkoutWidget(const Text& workoutName, Number totalExercises, const List& thumbnailURLs,
                                            const List& nextThumbnailURLs, Number days) {
  isWidgetConfigured(workoutWidgetKind, [self = self(), name = text(workoutName), exercises = number(totalExercises),
                                         first = urls(thumbnailURLs), next = urls(nextThumbnailURLs),
                                         days = number(days)](bool configured) {
    if (!configured) return;
    self->saveThumbnails(first, "workout_widget_thumbnail", 82, 82, [=](std::vector<std::string> names) {
      // Started from the first set's completion, so the record is written only after both sets are
      // done. The copying captures carry the first names and the plain values into the last
      // callback.
      self->saveThumbnails(next, "workout_widget_next_thumbnail", 82, 82,
                           [=](const std::vector<std::string>& nextNames) {
                             auto suite = foundation::UserDefaults::suite(appGroupIdentifier);
                             foundation::Value record = {{"workoutName", name},    {"totalExercises", exercises},
                                                         {"thumbnailURLs", names}, {"days", days},
                                                         {"kind", "workout"},      {"timestamp", self->dayStamp()}};
                             // Has to come before storeWorkoutRecord, which synchronizes the suite
                             // and requests the redraw; the other way round, the widget could
                             // redraw with the old list.
                             if (suite) suite->set(foundation::Value(nextNames), nextThumbnailsKey);
                             storeWorkoutRecord(suite, record);
                           });
    });
  });
}

// Needs no images, so the record is stored straight from the widget check. It replaces a workout
// or summary record whole, leaving none of its fields behind.
void WorkoutWidgetModule::showWorkoutRestDayWidget() {
  isWidgetConfigured(workoutWidgetKind, [self = self()](bool configured) {
    if (!configured) return;
    auto suite = foundation::UserDefaults::suite(appGroupIdentifier);
    storeWorkoutRecord(suite, {{"kind", "restDay"}, {"timestamp", self->dayStamp()}});
  });
}

// The field names differ from those of the workout record, such as `workoutTitle` for
// `workoutName` and `daysCount` for `days`, so a reader must look at `kind` first.
void WorkoutWidgetModule::showSummaryWorkoutWidget(const Text& workoutName, Number totalExercises,
                                                   const Text& workoutImageURL, Number days, Number minutes,
                                                   Number calories, Number totalSets) {
  isWidgetConfigured(workoutWidgetKind, [self = self(), name = text(workoutName), exercises = number(totalExercises),
                                         image = text(workoutImageURL), days = number(days), minutes = number(minutes),
                                         calories = number(calories), sets = number(totalSets)](bool configured) {
    if (!configured) return;
    std::vector<foundation::URL> list;
    // The list holds one URL or none. With none, the thumbnail step still completes and the record
    // is stored with an empty `thumbnailURL`.
    if (auto url = foundation::URL::string(image)) list.push_back(*url);
    self->saveThumbnails(list, "workout_summary_widget_thumbnail", 164, 166, [=](std::vector<std::string> names) {
      auto suite = foundation::UserDefaults::suite(appGroupIdentifier);
      storeWorkoutRecord(suite, {{"workoutTitle", name},
                                 {"exerciseCount", exercises},
                                 {"thumbnailURL", names.empty() ? std::string() : names.front()},
                                 {"daysCount", days},
                                 {"minutes", minutes},
                                 {"calories", calories},
                                 {"sets", sets},
                                 {"kind", "summary"},
                                 {"timestamp", self->dayStamp()}});
    });
  });
}

// An absent or empty active workout ends the call before the widget query, so the stored record
// survives. The last completed workout has no such protection: a null there overwrites the stored
// one with empty text.
void WorkoutWidgetModule::saveWorkoutWidgetInfo(const Text& activeWorkout, const Text& lastCompletedWorkout,
                                                const Text& workoutCompleteDate) {
  if (text(activeWorkout).empty()) return;
  isWidgetConfigured(workoutWidgetKind, [active = text(activeWorkout), last = text(lastCompletedWorkout),
                                         date = text(workoutCompleteDate)](bool configured) {
    if (!configured) return;
    auto suite = foundation::UserDefaults::suite(appGroupIdentifier);
    // A copy is needed because the lambda is not mutable, which makes its captured `date` const.
    auto completeDate = date;
    if (completeDate.empty() && suite) {
      // Keep the date of the last completed workout when the script has none to give.
      if (auto stored = suite->data(activeWorkoutKey))
        if (auto record = foundation::JSONSerialization::jsonObject(std::string(stored->begin(), stored->end())))
          if (record->is_object() && record->contains("workoutCompleteDate") &&
              record->at("workoutCompleteDate").is_string())
            completeDate = record->at("workoutCompleteDate").get<std::string>();
    }
    std::string json;
    try {
      json = foundation::JSONSerialization::data(
          {{"activeWorkout", active}, {"lastCompletedWorkout", last}, {"workoutCompleteDate", completeDate}});
    } catch (const foundation::JSONSerializationError&) {
      return;
    }
    if (suite) {
      suite->set(foundation::dataValue(bytes(json)), activeWorkoutKey);
      suite->synchronize();
    }
  });
}

}  // namespace liftwright
