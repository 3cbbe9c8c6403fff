#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using liftwright::WorkoutWidgetExtensionAttributes;

TEST(WorkoutWidgetExtensionAttributes, EncodesToAnEmptyRecord) {
  EXPECT_EQ(foundation::JSONEncoder().encode(WorkoutWidgetExtensionAttributes{}), "{}");
}

// The attributes read nothing, so any JSON value will do; only text that is not JSON at all
// fails, in the decoder, before the attributes are asked.
TEST(WorkoutWidgetExtensionAttributes, DecodesFromAnyJSON) {
  for (const std::string json : {"{}", R"({"workoutName":"Push","isResting":"yes"})", "[]", "null", "0", R"("text")"})
    EXPECT_NO_THROW(foundation::JSONDecoder().decode<WorkoutWidgetExtensionAttributes>(json)) << json;
  EXPECT_THROW(foundation::JSONDecoder().decode<WorkoutWidgetExtensionAttributes>("{"), foundation::DecodingError);
}

TEST(WorkoutWidgetExtensionAttributes, AllAreEqualAndHashAlike) {
  const WorkoutWidgetExtensionAttributes a, b;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<WorkoutWidgetExtensionAttributes>{}(a), std::hash<WorkoutWidgetExtensionAttributes>{}(b));
}

}  // namespace
