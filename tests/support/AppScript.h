#pragma once
// Scripts for tests that run the real app on a script of their own.

#include <string>

namespace testsupport {

// Registers the root component and hides the splash screen once it has run; `body` runs then,
// with the app's modules at hand by name.
inline std::string appScript(const std::string& body) {
  return "const { WorkoutWidgetModule, SplashScreen, WorkoutEventEmitter } = NativeModules;\n"
         "AppRegistry.registerComponent('Liftwright', () => () => {\n"
         "  Promise.resolve().then(() => SplashScreen.hide());\n" +
         body + "\n});\n";
}

}  // namespace testsupport
