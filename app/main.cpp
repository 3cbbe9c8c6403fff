#include <optional>
#include <string>

#include "app/AppDependencyProvider.h"
#include "platform/appintents/IntentRunner.h"
#include "platform/dispatch/Task.h"
#include "platform/scripthost/ScriptHost.h"
#include "platform/uikit/UIApplicationMain.h"

int main(int argc, char** argv) {
  // The system knows the app's classes and intents from its image before it launches the app.
  for (auto& [name, factory] : liftwright::appDelegateClasses()) uikit::registerDelegateClass(name, factory);
  for (auto& type : liftwright::appIntentTypes()) appintents::IntentRunner::declare(std::move(type));
  // The script engine's process-wide set-up runs on the background pool beside the launch's first
  // steps (the device). A host that starts before it is done waits for it (see prepareEngine).
  dispatch::Task::detached(scripthost::ScriptHost::prepareEngine);
  return uikit::UIApplicationMain(argc, argv, std::nullopt, std::string("AppDelegate"));
}
