#pragma once
// The system's Live Activity service as the app process reaches it: activities in encoded form,
// kept on the simulated device. Activity<Attributes> is the typed face of it.

#include <cstddef>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/activitykit/ActivityState.h"
#include "platform/activitykit/ActivityUIDismissalPolicy.h"
#include "platform/dispatch/Clock.h"

namespace activitykit {

struct EncodedContent {
  std::string state;
  std::optional<dispatch::Clock::time_point> staleDate;
  double relevanceScore = 0;
};

// An activity as the system answers for it: what it was started with, what it shows now, and
// its state at the moment of asking.
struct EncodedActivity {
  std::string id;
  std::string attributes;
  EncodedContent content;
  ActivityState activityState = ActivityState::active;
};

class ActivityCenter {
 public:
  // The phone's limit on an encoded content state.
  static constexpr std::size_t maximumContentSize = 4096;

  // Throws ActivityAuthorizationError when the system refuses; returns the new activity's id.
  static std::string request(const std::string& type, const std::string& attributes, const EncodedContent& content);
  // The running activities of one attributes type, oldest first.
  static std::vector<EncodedActivity> activities(const std::string& type);
  static std::optional<EncodedActivity> find(const std::string& id);
  // An oversized content is dropped, as the phone drops it.
  static void update(const std::string& id, const EncodedContent& content);
  static void end(const std::string& id, const std::optional<EncodedContent>& content,
                  const ActivityUIDismissalPolicy& policy);
};

// The readable name of a C++ type, stable across runs of one build.
std::string typeName(const std::type_info& type);

}  // namespace activitykit
