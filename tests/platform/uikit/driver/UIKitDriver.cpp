// An app for the tests of UIApplicationMain: it reports what UIKit does to it on standard
// output, one line per event. The environment shapes it:
//   DRIVER_DELEGATE   the delegate class name to ask for (default "DriverDelegate")
//   DRIVER_BUSY_MS    work that keeps the app busy this long after launch

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Task.h"
#include "platform/uikit/UIApplicationMain.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class DriverDelegate : public uikit::UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(uikit::UIApplication&,
                                     const std::optional<uikit::LaunchOptions>& options) override {
    // The launch may wait for work of other threads: the main queue keeps running inside it.
    bool answered = false;
    dispatch::Task::detached([&answered] { dispatch::DispatchQueue::main().async([&answered] { answered = true; }); });
    dispatch::RunLoop::runUntil([&] { return answered; }, std::chrono::milliseconds::max());
    say(std::string("launched") + (options ? " with options" : "") +
        (dispatch::RunLoop::isMainThread() ? " on the main thread" : " elsewhere"));

    if (const char* busy = std::getenv("DRIVER_BUSY_MS")) {
      const auto deadline = dispatch::Clock::current()->now() + std::chrono::milliseconds(std::atoi(busy));
      dispatch::DispatchQueue::main().asyncAfter(
          deadline, [] { say("work done"); }, /*keepsAlive*/ true);
    }
    return true;
  }

  void didRegisterForRemoteNotificationsWithDeviceToken(uikit::UIApplication&,
                                                        const std::vector<std::uint8_t>& token) override {
    std::string hex;
    char digits[3];
    for (auto byte : token) {
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    say("token " + hex);
  }

  void didFailToRegisterForRemoteNotificationsWithError(uikit::UIApplication&,
                                                        const foundation::Error& error) override {
    say("token error " + error.localizedDescription);
  }
};

}  // namespace

int main(int argc, char** argv) {
  uikit::registerDelegateClass<DriverDelegate>("DriverDelegate");
  const char* name = std::getenv("DRIVER_DELEGATE");
  const int status = uikit::UIApplicationMain(argc, argv, std::nullopt, std::string(name ? name : "DriverDelegate"));
  say("exited");
  return status;
}
