#include "intents/LiveActivityIntents.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "intents/LiveActivityActions.h"
#include "intents/WorkoutEventEmitter.h"

namespace liftwright {
namespace {

// The system runs perform on its background pool; with no emitter yet nothing is sent.
appintents::IntentResult send(std::string_view event) {
  if (auto emitter = WorkoutEventEmitter::shared()) emitter->sendEvent(std::string(event));
  return appintents::IntentResult::result();
}

// The index of the row whose intent type is `intentType`; no constant (so a compile error) when
// the table has no such row.
// (By index, not through findAction's pointer: GCC's UndefinedBehaviorSanitizer makes a pointer's
// comparison with null no constant.)
consteval std::size_t intentRow(std::string_view intentType) {
  for (std::size_t row = 0; row < liveActivityActions.size(); ++row)
    if (liveActivityActions[row].intentType == intentType) return row;
  throw "no row of liveActivityActions has this intent type";
}

static_assert(std::tuple_size_v<LiveActivityIntentTypes> == liveActivityActions.size(),
              "one intent type for each row of liveActivityActions");

}  // namespace

// Type's title and event are those of the table's row named #Type, and Type stands at that row's
// place in LiveActivityIntentTypes.
#define LIFTWRIGHT_INTENT(Type)                                                                        \
  static_assert(std::is_same_v<std::tuple_element_t<intentRow(#Type), LiveActivityIntentTypes>, Type>, \
                #Type " stands at its row of liveActivityActions in LiveActivityIntentTypes");         \
  const appintents::LocalizedStringResource& Type::title() {                                           \
    constexpr std::string_view text = liveActivityActions[intentRow(#Type)].title;                     \
    static const appintents::LocalizedStringResource value{std::string(text), std::string(text)};      \
    return value;                                                                                      \
  }                                                                                                    \
  appintents::IntentResult Type::perform() const { return send(liveActivityActions[intentRow(#Type)].name); }

LIFTWRIGHT_INTENT(IncreaseRepsIntent)
LIFTWRIGHT_INTENT(DecreaseRepsIntent)
LIFTWRIGHT_INTENT(IncreaseWeightIntent)
LIFTWRIGHT_INTENT(DecreaseWeightIntent)
LIFTWRIGHT_INTENT(LogSetIntent)
LIFTWRIGHT_INTENT(LoadHistoryIntent)

#undef LIFTWRIGHT_INTENT

appintents::IntentAuthenticationPolicy LogSetIntent::authenticationPolicy() {
  static const auto policy = appintents::IntentAuthenticationPolicy::alwaysAllowed;
  return policy;
}

appintents::IntentAuthenticationPolicy LoadHistoryIntent::authenticationPolicy() {
  static const auto policy = appintents::IntentAuthenticationPolicy::alwaysAllowed;
  return policy;
}

std::vector<appintents::IntentType> liveActivityIntentTypes() {
  return []<std::size_t... row>(std::index_sequence<row...>) {
    return std::vector<appintents::IntentType>{
        appintents::IntentRunner::type<std::tuple_element_t<row, LiveActivityIntentTypes>>(
            std::string(liveActivityActions[row].intentType))...};
  }
  (std::make_index_sequence<liveActivityActions.size()>{});
}

}  // namespace liftwright
