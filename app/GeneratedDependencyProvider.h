#pragma once
// What the app's packages contribute natively, listed in one place as the build generates it
// from the packages' manifests: nothing registers itself, and nothing else names them.

#include <vector>

#include "platform/appintents/IntentRunner.h"
#include "platform/scripthost/ScriptHostAppDelegate.h"
#include "platform/uikit/UIApplicationMain.h"

namespace liftwright {

// The native modules the script host publishes beside its own: WorkoutWidgetModule,
// WorkoutEventEmitter, SplashScreen.
class GeneratedDependencyProvider : public scripthost::DependencyProvider {
 public:
  std::vector<scripthost::ModuleClass> moduleClasses() const override;
};

// The intent types the app declares, as the build's App Intents metadata lists them: the six
// Live Activity intents, each under its type's name.
std::vector<appintents::IntentType> generatedIntentTypes();

// The application classes of the app's image that UIApplicationMain finds by name: "AppDelegate".
std::vector<uikit::DelegateClass> generatedDelegateClasses();

}  // namespace liftwright
