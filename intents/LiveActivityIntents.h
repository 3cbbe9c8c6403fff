#pragma once
// The six intents bound to the workout Live Activity's controls. Each tells the script one
// action through the event emitter and changes nothing itself.

#include "platform/appintents/AppIntent.h"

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

}  // namespace liftwright
