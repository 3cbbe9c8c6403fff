#include "intents/LiveActivityIntents.h"

#include "intents/WorkoutEventEmitter.h"

namespace liftwright {
namespace {

// The system runs perform on its background pool; with no emitter yet nothing is sent.
appintents::IntentResult send(const char* event) {
  if (auto emitter = WorkoutEventEmitter::shared()) emitter->sendEvent(event);
  return appintents::IntentResult::result();
}

}  // namespace

#define LIFTWRIGHT_INTENT(Type, titleText, event)                                 \
  const appintents::LocalizedStringResource& Type::title() {                      \
    static const appintents::LocalizedStringResource value{titleText, titleText}; \
    return value;                                                                 \
  }                                                                               \
  appintents::IntentResult Type::perform() const { return send(event); }

LIFTWRIGHT_INTENT(IncreaseRepsIntent, "Increase Reps", "increaseReps")
LIFTWRIGHT_INTENT(DecreaseRepsIntent, "Decrease Reps", "decreaseReps")
LIFTWRIGHT_INTENT(IncreaseWeightIntent, "Increase Weight", "increaseWeight")
LIFTWRIGHT_INTENT(DecreaseWeightIntent, "Decrease Weight", "decreaseWeight")
LIFTWRIGHT_INTENT(LogSetIntent, "Log Set", "logSet")
LIFTWRIGHT_INTENT(LoadHistoryIntent, "Log History", "loadHistory")

#undef LIFTWRIGHT_INTENT

appintents::IntentAuthenticationPolicy LogSetIntent::authenticationPolicy() {
  static const auto policy = appintents::IntentAuthenticationPolicy::alwaysAllowed;
  return policy;
}

appintents::IntentAuthenticationPolicy LoadHistoryIntent::authenticationPolicy() {
  static const auto policy = appintents::IntentAuthenticationPolicy::alwaysAllowed;
  return policy;
}

}  // namespace liftwright
