#pragma once
// A Live Activity of one attributes type. Handles are cheap: the activity itself lives in the
// system (the simulated device) and outlives the app; each read decodes the stored state.

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/activitykit/ActivityAuthorizationError.h"
#include "platform/activitykit/ActivityCenter.h"
#include "platform/activitykit/ActivityContent.h"
#include "platform/activitykit/ActivityState.h"
#include "platform/activitykit/ActivityUIDismissalPolicy.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

namespace activitykit {

// Remote updates through push notifications.
enum class PushType { token };

template <class Attributes>
class Activity {
 public:
  using ContentState = typename Attributes::ContentState;
  using Content = ActivityContent<Attributes>;

  explicit Activity(std::string id) : id_(std::move(id)) {}

  // The app's running activities of this type, oldest first, including those started by an
  // earlier run of the app.
  static std::vector<std::shared_ptr<Activity>> activities() {
    std::vector<std::shared_ptr<Activity>> handles;
    for (const auto& activity : ActivityCenter::activities(type()))
      handles.push_back(std::make_shared<Activity>(activity.id));
    return handles;
  }

  // Starts a new activity. Throws ActivityAuthorizationError when the system refuses, and
  // foundation::EncodingError when the content does not encode. This stand-in sends no pushes,
  // so a push type is accepted and has no effect.
  static std::shared_ptr<Activity> request(const Attributes& attributes, const Content& content,
                                           std::optional<PushType> pushType = std::nullopt) {
    static_cast<void>(pushType);
    return std::make_shared<Activity>(
        ActivityCenter::request(type(), foundation::JSONEncoder().encode(attributes), encode(content)));
  }

  const std::string& id() const { return id_; }

  Attributes attributes() const { return foundation::JSONDecoder().decode<Attributes>(stored().attributes); }

  // The content the system shows now. Throws foundation::DecodingError if the stored state
  // does not decode.
  Content content() const {
    const auto shown = stored().content;
    return Content(foundation::JSONDecoder().decode<ContentState>(shown.state), shown.staleDate, shown.relevanceScore);
  }

  ActivityState activityState() const { return stored().activityState; }

  // Shows a new content. Ignored once the activity has ended, and dropped when the encoded
  // state is over the system's size limit.
  void update(const Content& content) { ActivityCenter::update(id_, encode(content)); }

  void end(const std::optional<Content>& content,
           ActivityUIDismissalPolicy policy = ActivityUIDismissalPolicy::defaultPolicy()) {
    std::optional<EncodedContent> final;
    if (content) final = encode(*content);
    ActivityCenter::end(id_, final, policy);
  }

 private:
  static const std::string& type() {
    static const std::string name = typeName(typeid(Attributes));
    return name;
  }

  static EncodedContent encode(const Content& content) {
    return {foundation::JSONEncoder().encode(content.state), content.staleDate, content.relevanceScore};
  }

  EncodedActivity stored() const {
    auto activity = ActivityCenter::find(id_);
    if (!activity) throw ActivityAuthorizationError(ActivityAuthorizationError::Code::persistenceFailure);
    return *activity;
  }

  std::string id_;
};

}  // namespace activitykit
