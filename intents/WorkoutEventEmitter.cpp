/*
 * Keeps the newest event emitter in one process-wide atomic slot. The script host's factory,
 * create(), fills the slot, and shared() hands out an owning pointer, so a caller's emitter stays
 * alive even when a newer one replaces it. The supported events are copied from the action table
 * at each call.
 */
#include "intents/WorkoutEventEmitter.h"

#include "intents/LiveActivityActions.h"
#include "platform/scripthost/ModuleClass.h"

namespace liftwright {

std::atomic<std::shared_ptr<WorkoutEventEmitter>> WorkoutEventEmitter::shared_;

std::shared_ptr<WorkoutEventEmitter> WorkoutEventEmitter::create() {
  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<WorkoutEventEmitter> emitter(new WorkoutEventEmitter());
  shared_.store(emitter);
  return emitter;
}

std::shared_ptr<WorkoutEventEmitter> WorkoutEventEmitter::shared() { return shared_.load(); }

std::vector<std::string> WorkoutEventEmitter::supportedEvents() const {
  std::vector<std::string> events;
  events.reserve(liveActivityActions.size());
  for (const auto& action : liveActivityActions) events.emplace_back(action.name);
  return events;
}

scripthost::ModuleClass WorkoutEventEmitter::moduleClass() {
  return scripthost::describeModule<WorkoutEventEmitter>({
      .className = "WorkoutEventEmitter",
      .methods = {scripthost::method("supportedEvents", &WorkoutEventEmitter::supportedEvents)},
      .factory = &WorkoutEventEmitter::create,
  });
}

}  // namespace liftwright
