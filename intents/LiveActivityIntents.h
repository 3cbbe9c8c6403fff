#pragma once
// The six intents bound to the workout Live Activity's controls. Each tells the script one
// action through the event emitter and changes nothing itself. Their names, titles and events are
// the rows of liveActivityActions.

#include <tuple>
#include <vector>

#include "platform/appintents/AppIntent.h"
#include "platform/appintents/IntentRunner.h"

namespace liftwright {

struct IncreaseRepsIntent : appintents::LiveActivityIntent {
  static const appintents::LocalizedStringResource& title();
  appintents::IntentResult perform() const;
};

struct DecreaseRepsIntent : appintents::LiveActivityIntent {
  static const appintents::LocalizedStringResource& title();
  appintents::IntentResult perform() const;
};

struct IncreaseWeightIntent : appintents::LiveActivityIntent {
  static const appintents::LocalizedStringResource& title();
  appintents::IntentResult perform() const;
};

struct DecreaseWeightIntent : appintents::LiveActivityIntent {
  static const appintents::LocalizedStringResource& title();
  appintents::IntentResult perform() const;
};

struct LogSetIntent : appintents::LiveActivityIntent {
  static const appintents::LocalizedStringResource& title();
  static appintents::IntentAuthenticationPolicy authenticationPolicy();
  appintents::IntentResult perform() const;
};

struct LoadHistoryIntent : appintents::LiveActivityIntent {
  static const appintents::LocalizedStringResource& title();
  static appintents::IntentAuthenticationPolicy authenticationPolicy();
  appintents::IntentResult perform() const;
};

// The six types in the order of liveActivityActions; LiveActivityIntents.cpp asserts at compile
// time that each stands at its own row.
using LiveActivityIntentTypes = std::tuple<IncreaseRepsIntent, DecreaseRepsIntent, IncreaseWeightIntent,
                                           DecreaseWeightIntent, LogSetIntent, LoadHistoryIntent>;

// The six types as the app declares them to the intent runner, in the table's order, each under
// its row's intent type name ("IncreaseRepsIntent").
std::vector<appintents::IntentType> liveActivityIntentTypes();

}  // namespace liftwright
