#pragma once
// A simulated device and an app bundle of the test's own: main.jsbundle as the test writes it,
// and well-formed messaging and backend settings.

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/Subprocess.h"

namespace apptest {

inline const std::string apiKeyDigits = "5e1f0c3a9b7d2e4f6a8c0b1d3e5f7a9c2b4d6e8f";
inline const std::string apiKey = "mk_live_" + apiKeyDigits;
inline const std::string appId = "tr41n0va";

// Registers the root component and hides the splash screen once it has run.
inline const std::string hidingScript = R"(
  AppRegistry.registerComponent('Liftwright', () => (props) => {
    Promise.resolve().then(() => NativeModules.SplashScreen.hide());
  });
)";

class AppFixture : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::filesystem::create_directories(bundle());
    write("Messaging.json", R"({ "apiKey": ")" + apiKey + R"(", "appId": ")" + appId + R"(" })");
    write("Backend.json", R"({ "baseURL": "https://api.trainova.ai" })");
  }

  std::filesystem::path bundle() const { return directory_->path() / "Liftwright.app"; }

  void write(const std::string& name, const std::string& text) { std::ofstream(bundle() / name) << text; }

  // Runs the device tool on `device`; returns its exit status (128 + the signal that ended it),
  // what it wrote in `out` and `err`.
  static int runTool(const std::string& device, std::vector<std::string> arguments, std::string* out = nullptr,
                     std::string* err = nullptr) {
    arguments.insert(arguments.begin(), {"--device", device});
    testsupport::Subprocess run(testsupport::build::deviceTool, arguments);
    const int status = run.wait();
    if (out) *out = run.out();
    if (err) *err = run.err();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

}  // namespace apptest
