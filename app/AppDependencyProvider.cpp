/*
 * Builds the lists of native modules, intent types and delegate classes that the app offers to the
 * script host and the process entry.
 */
#include "app/AppDependencyProvider.h"

#include "app/AppDelegate.h"
#include "intents/LiveActivityIntents.h"
#include "intents/WorkoutEventEmitter.h"
#include "module/WorkoutWidgetModule.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/services/SplashScreen.h"

namespace liftwright {

std::vector<scripthost::ModuleClass> AppDependencyProvider::moduleClasses() const {
  return {
      WorkoutWidgetModule::moduleClass(),
      WorkoutEventEmitter::moduleClass(),
      services::SplashScreen::moduleClass(),
  };
}

std::vector<appintents::IntentType> appIntentTypes() { return liveActivityIntentTypes(); }

// This text must equal the name main passes to UIApplicationMain, which finds the class by it.
std::vector<uikit::DelegateClass> appDelegateClasses() { return {uikit::delegateClass<AppDelegate>("AppDelegate")}; }

}  // namespace liftwright
