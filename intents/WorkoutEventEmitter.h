#pragma once
// Tells the script that a control on the workout Live Activity was used. The intents send one
// named event each through the newest emitter; the script decides what it means.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/scripthost/EventEmitter.h"

namespace scripthost {
struct ModuleClass;
}

namespace liftwright {

class WorkoutEventEmitter : public scripthost::EventEmitter {
 public:
  // Published under its class name, made by create(); the script's "supportedEvents" call does
  // nothing it can see.
  static scripthost::ModuleClass moduleClass();

  // The only way an emitter is made: plain initialisation, then it becomes `shared`.
  static std::shared_ptr<WorkoutEventEmitter> create();

  // The newest emitter, or null before the script host has made one. Read from intent threads
  // while the host may be replacing it, hence atomic.
  static std::shared_ptr<WorkoutEventEmitter> shared();

  // The actions of liveActivityActions, in its order.
  std::vector<std::string> supportedEvents() const override;

 private:
  WorkoutEventEmitter() = default;
  static std::atomic<std::shared_ptr<WorkoutEventEmitter>> shared_;
};

}  // namespace liftwright
