// Following the Live Activity's "Log Set" link: the device hands the URL to the running app, or
// launches the app with it; either way it reaches the script through the Linking module.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "simulator/device/Device.h"
#include "tests/app/AppFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ProcessExit.h"
#include "tests/support/Subprocess.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* logSetURL = "trainova://action/openWithLiveActivity";

class OpenURLTest : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::copy_file(testsupport::build::app, bundle() / "Liftwright");
    write("Info.json", R"({"CFBundleURLTypes": [{"CFBundleURLSchemes": ["trainova"]}]})");
  }

  std::string device() const { return (directory_->path() / "phone").string(); }

  testsupport::Subprocess tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--device", device()});
    return testsupport::Subprocess(testsupport::build::deviceTool, arguments);
  }
};

// Reports the launch URL and each opened URL; a pending timer keeps the app running until one
// arrives.
const std::string linkingScript = R"(
  const { Linking } = NativeModules;
  const wait = setTimeout(() => console.log('no url came'), 60000);
  new NativeEventEmitter(Linking).addListener('url', (event) => {
    console.log('opened ' + event.url);
    clearTimeout(wait);
  });
  Linking.getInitialURL().then((url) => {
    console.log('launched with ' + url);
    if (url) clearTimeout(wait);
  });
)" + apptest::hidingScript;

TEST_F(OpenURLTest, TheRunningAppHearsTheURLAsAnEvent) {
  write("main.jsbundle", linkingScript);
  testsupport::Subprocess app(bundle() / "Liftwright", {"--device", device(), "--until-idle"});
  ASSERT_TRUE(app.waitForError("launched with null")) << app.err();

  auto open = tool({"open", logSetURL});
  EXPECT_EQ(open.wait(), 0) << open.err();
  app.wait();
  EXPECT_NE(app.err().find(std::string("opened ") + logSetURL), std::string::npos) << app.err();

  auto foreign = tool({"open", "https://trainova.ai/"});
  EXPECT_NE(foreign.wait(), 0);
}

TEST_F(OpenURLTest, WithNoAppRunningTheDeviceLaunchesTheLastOneWithTheURL) {
  write("main.jsbundle", linkingScript);
  device::Device made(device());  // a device no app has run on
  {
    auto never = tool({"open", logSetURL});
    EXPECT_NE(never.wait(), 0) << "no app has run on this device yet";
    EXPECT_NE(never.err().find("none has run there"), std::string::npos) << never.err();
  }
  device::Device(device()).settings().setInstalledApp({bundle() / "Liftwright"});

  auto open = tool({"open", logSetURL});
  EXPECT_EQ(open.wait(), 0) << open.err();
  EXPECT_NE(open.err().find(std::string("launched with ") + logSetURL), std::string::npos) << open.err();
}

TEST_F(OpenURLTest, TheAppRefusesToLaunchForASchemeItDoesNotDeclare) {
  write("main.jsbundle", linkingScript);
  testsupport::Subprocess app(bundle() / "Liftwright",
                              {"--device", device(), "--open-url", "other://x", "--until-idle"});
  EXPECT_EQ(WEXITSTATUS(app.wait()), 2);
  EXPECT_NE(app.err().find("does not open URLs like 'other://x'"), std::string::npos) << app.err();
  EXPECT_FALSE(std::filesystem::exists(device())) << "the device was made";
}

// Never idle: a timer repeats for good.
const std::string neverIdleScript = R"(
  const { Linking } = NativeModules;
  setInterval(() => {}, 1000);
  new NativeEventEmitter(Linking).addListener('url', (event) => console.log('opened ' + event.url));
  Linking.getInitialURL().then((url) => console.log('launched with ' + url));
)" + apptest::hidingScript;

// Ends a process that is not the test's child when the test ends.
struct Ending {
  pid_t pid = 0;
  ~Ending() {
    if (pid > 0) kill(pid, SIGKILL);
  }
};

// A device folder may come from someone else, who can name any program as its last app: only a
// Liftwright app of this user's (or root's), writable by nobody else, is started.
TEST_F(OpenURLTest, TheDeviceStartsOnlyALiftwrightAppOfThisUsers) {
  const auto marker = directory_->path() / "ran";
  const auto program = directory_->path() / "evil";
  std::ofstream(program) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto writable = directory_->path() / "shared" / "Liftwright";
  std::filesystem::create_directories(writable.parent_path());
  std::filesystem::copy_file(bundle() / "Liftwright", writable);
  std::filesystem::copy_file(bundle() / "Info.json", writable.parent_path() / "Info.json");
  std::filesystem::permissions(writable, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  // A script others may change, which the app would run.
  const auto sharedScript = directory_->path() / "shared.js";
  std::ofstream(sharedScript) << "require('child_process');\n";
  std::filesystem::permissions(sharedScript, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  const auto app = bundle() / "Liftwright";
  const struct {
    device::InstalledApp installed;
    const char* why;
  } cases[] = {
      {{program}, "cannot be launched: it is not a Liftwright app"},
      {{"/bin/true"}, "cannot be launched: it is not a Liftwright app"},
      {{writable}, "cannot be launched: it belongs to another user or others may change it"},
      {{app, sharedScript}, "cannot be run: it belongs to another user or others may change it"},
      {{app, std::nullopt, {"--bundle", sharedScript.string()}}, "'--bundle' is not a flag the device passes on"},
      {{app, std::nullopt, {"--script-timeout"}}, "'--script-timeout' is not a flag the device passes on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed.executable.string());
    device::Device(device()).settings().setInstalledApp(c.installed);
    auto open = tool({"open", logSetURL});
    const int status = open.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(open.err().find(c.why), std::string::npos) << open.err();
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the named program ran";
}

TEST_F(OpenURLTest, ALaunchedAppThatNeverGoesIdleIsLeftRunningInTheBackground) {
  write("main.jsbundle", neverIdleScript);
  device::Device(device()).settings().setInstalledApp({bundle() / "Liftwright"});

  Ending app;
  {
    auto open = tool({"open", logSetURL, "--timeout", "2"});
    if (!testsupport::exitsWithin(open.pid(), 30s)) {
      std::ifstream(("/proc/" + std::to_string(open.pid()) + "/task/" + std::to_string(open.pid()) + "/children")) >>
          app.pid;
      FAIL() << "the tool waits for good on an app that never goes idle";
    }
    EXPECT_EQ(open.wait(), 0) << open.err();
    const auto at = open.err().find("keeps running in the background (pid ");
    ASSERT_NE(at, std::string::npos) << open.err();
    app.pid = std::stoi(open.err().substr(at + std::string_view("keeps running in the background (pid ").size()));
  }
  ASSERT_EQ(kill(app.pid, 0), 0) << "the app is still running";
  auto again = tool({"open", logSetURL});
  EXPECT_EQ(again.wait(), 0) << again.err();

  kill(app.pid, SIGTERM);
  EXPECT_TRUE(testsupport::exitsWithin(app.pid, 10s));
  app.pid = 0;
  std::stringstream output;
  output << std::ifstream(directory_->path() / "phone" / "app.err").rdbuf();
  EXPECT_NE(output.str().find(std::string("launched with ") + logSetURL), std::string::npos) << output.str();
  EXPECT_NE(output.str().find(std::string("opened ") + logSetURL), std::string::npos) << output.str();
}

}  // namespace
