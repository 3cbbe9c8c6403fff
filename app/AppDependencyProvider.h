#pragma once
// What the app's packages contribute natively, listed by hand in this one place: nothing
// registers itself, and nothing else names them.

#include <vector>

#include "platform/appintents/IntentRunner.h"
#include "platform/scripthost/ScriptHostAppDelegate.h"
#include "platform/uikit/UIApplicationMain.h"

namespace liftwright {

// The native modules the script host publishes beside its own: WorkoutWidgetModule,
// WorkoutEventEmitter, SplashScreen.
class AppDependencyProvider : public scripthost::DependencyProvider {
 public:
  std::vector<scripthost::ModuleClass> moduleClasses() const override;
};

// The intent types the app declares: the six Live Activity intents, each under its type's name.
std::vector<appintents::IntentType> appIntentTypes();

// The application classes of the app that UIApplicationMain finds by name: "AppDelegate".
std::vector<uikit::DelegateClass> appDelegateClasses();

}  // namespace liftwright
