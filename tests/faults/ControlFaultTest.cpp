// Attacks on how the device reaches a running app: commands in flight when the app exits, floods
// of idle and garbled connections, running out of file descriptors, a second app on the same
// device, and an app that takes a command and never answers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "simulator/device/Device.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ProcessExit.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/UnixClient.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Subprocess;
using testsupport::UnixClient;

const std::string logSetURL = "trainova://action/openWithLiveActivity";

// The script's addListener reaches the module on the module's queue, after the script has gone
// on to say "listening"; a tap before it is dropped with a warning, as on the phone.
const std::string listenerAdded = "WorkoutEventEmitter: a listener for \"logSet\" is added";

// Runs until it is stopped (a timer stays pending) and says what reaches it.
const std::string listeningScript = R"(
  setInterval(() => {}, 1000);
  new NativeEventEmitter(NativeModules.WorkoutEventEmitter).addListener('logSet', () => console.log('heard logSet'));
  new NativeEventEmitter(NativeModules.Linking).addListener('url', (event) => console.log('opened ' + event.url));
  AppRegistry.registerComponent('Liftwright', () => (props) => {
    Promise.resolve().then(() => NativeModules.SplashScreen.hide());
  });
  console.log('listening');
)";

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

class ControlFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { bundle_ = makeBundle("Liftwright.app"); }

  // The build's bundle with the script above.
  std::filesystem::path makeBundle(const std::string& name) {
    auto bundle = directory_.path() / name;
    std::filesystem::create_directories(bundle);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(testsupport::build::app).parent_path())) {
      const auto file = entry.path().filename();
      if (!entry.is_regular_file() || file == "main.jsbundle") continue;
      std::error_code elsewhere;
      if (file == "Liftwright") std::filesystem::create_hard_link(entry.path(), bundle / file, elsewhere);
      if (file != "Liftwright" || elsewhere) std::filesystem::copy_file(entry.path(), bundle / file);
    }
    std::ofstream(bundle / "main.jsbundle") << listeningScript;
    return bundle;
  }

  std::filesystem::path device() const { return directory_.path() / "phone"; }
  std::filesystem::path socket() const { return device() / "control.sock"; }

  // An app that ends by itself after a while, so that a fault that keeps it from answering fails
  // the test instead of hanging it.
  // Its log says when the script's listener has reached the module (see listenerAdded).
  std::unique_ptr<Subprocess> startApp(const std::filesystem::path& bundle, const std::string& runFor = "30") {
    return std::make_unique<Subprocess>(bundle / "Liftwright",
                                        std::vector<std::string>{"--device", device().string(), "--run-for", runFor},
                                        std::map<std::string, std::string>{{"LIFTWRIGHT_LOG", "scripthost=debug"}});
  }

  // Runs the device tool to its end; its exit status, or -1 when it had to be killed.
  int runTool(std::vector<std::string> arguments, std::string* err = nullptr) {
    arguments.insert(arguments.begin(), {"--device", device().string()});
    Subprocess tool(testsupport::build::deviceTool, arguments);
    const bool ended = testsupport::exitsWithin(tool.pid(), 30s);
    if (!ended) kill(tool.pid(), SIGKILL);
    const int status = tool.wait();
    if (err) *err = tool.err();
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop(Subprocess& app) {
    kill(app.pid(), SIGTERM);
    const int status = app.wait();
    EXPECT_TRUE(exitedWith(status, 0)) << app.err();
    EXPECT_EQ(app.err().find("Sanitizer"), std::string::npos) << app.err();
  }

  testsupport::TemporaryDirectory directory_;
  std::filesystem::path bundle_;
};

TEST_F(ControlFaultTest, TapsAndOpensInFlightAcrossTheExitEndCleanly) {
  for (int round = 0; round < 3; ++round) {
    auto app = startApp(bundle_);
    ASSERT_TRUE(app->waitForError(listenerAdded)) << app->err();
    std::vector<std::unique_ptr<UnixClient>> clients;
    for (int i = 0; i < 40; ++i) {
      clients.push_back(std::make_unique<UnixClient>(socket()));
      ASSERT_TRUE(clients.back()->send(i % 2 ? "tap logSet\n" : "open " + logSetURL + "\n"));
    }
    ASSERT_TRUE(app->waitForError("heard logSet")) << app->err();
    stop(*app);
    for (auto& client : clients) {
      const auto reply = client->received();
      EXPECT_TRUE(reply.empty() || reply == "ok\n" || (reply.starts_with("ok {") && reply.ends_with("}\n")) ||
                  (reply.starts_with("error: ") && reply.ends_with("\n")))
          << reply;
    }
  }
}

TEST_F(ControlFaultTest, AnIdleFloodAndGarbledLinesLeaveTheAppAnswering) {
  auto app = startApp(bundle_);
  ASSERT_TRUE(app->waitForError(listenerAdded)) << app->err();
  std::vector<std::unique_ptr<UnixClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<UnixClient>(socket()));
  std::string err;
  EXPECT_EQ(runTool({"tap", "logSet", "--timeout", "10"}, &err), 0) << err;

  for (const auto& [line, reply] : std::vector<std::pair<std::string, std::string>>{
           {"\n", "error: empty command\n"},
           {"\xff\xfe\x01 junk\n", "error: the app does not answer '\xff\xfe\x01'\n"},
           {"tap\n", "error: tap takes one action, then how long it may wait in milliseconds\n"},
           {"tap nothing\n", "error: no Live Activity action named 'nothing'\n"},
           {"open %zz\n", "error: the app does not open URLs like '%zz'\n"},
           {std::string(70000, 'x'), "error: the command line is longer than 64 KiB\n"},
       }) {
    UnixClient client(socket());
    ASSERT_TRUE(client.send(line));
    EXPECT_EQ(client.received(), reply) << line.substr(0, 20);
  }
  EXPECT_EQ(runTool({"tap", "logSet", "--timeout", "10"}, &err), 0) << err;
  stop(*app);
}

TEST_F(ControlFaultTest, RunningOutOfFileDescriptorsOnlyPausesTheChannel) {
  if (testsupport::underAddressSanitizer)
    GTEST_SKIP() << "UndefinedBehaviorSanitizer checks a virtual call's type through a pipe, so an app with no "
                    "descriptor left stops at the first call it has not checked before";
  auto app = startApp(bundle_);
  ASSERT_TRUE(app->waitForError(listenerAdded)) << app->err();
  // A couple of descriptors above what the app holds now, as `ulimit -n` would leave it.
  const auto held = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(app->pid()) + "/fd"),
                                  std::filesystem::directory_iterator());
  rlimit before{}, tight{};
  ASSERT_EQ(prlimit(app->pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  tight = {static_cast<rlim_t>(held + 2), before.rlim_max};
  ASSERT_EQ(prlimit(app->pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  {
    std::vector<std::unique_ptr<UnixClient>> flood;
    for (int i = 0; i < 30; ++i) flood.push_back(std::make_unique<UnixClient>(socket()));
    ASSERT_TRUE(app->waitForError("cannot accept a connection")) << app->err();
  }
  ASSERT_EQ(prlimit(app->pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  std::string err;
  EXPECT_EQ(runTool({"tap", "logSet", "--timeout", "10"}, &err), 0) << err;
  EXPECT_TRUE(app->waitForError("heard logSet")) << app->err();
  stop(*app);
  EXPECT_NE(app->err().find("accepting connections again"), std::string::npos) << app->err();
}

TEST_F(ControlFaultTest, ASecondAppOnTheDeviceIsRefusedAndAKilledOneBlocksNoOne) {
  auto first = startApp(bundle_);
  ASSERT_TRUE(first->waitForError(listenerAdded)) << first->err();

  const auto other = makeBundle("Other.app");
  {
    auto second = startApp(other, "5");
    EXPECT_TRUE(exitedWith(second->wait(), 4)) << second->err();  // the device cannot be used
    EXPECT_NE(second->err().find("another app is running on the device " + device().string() + " (pid " +
                                 std::to_string(first->pid()) + ")"),
              std::string::npos)
        << second->err();
  }
  EXPECT_EQ(device::Device(device()).settings().installedApp()->executable, bundle_ / "Liftwright")
      << "the second wrote";
  std::string err;
  EXPECT_EQ(runTool({"tap", "logSet", "--timeout", "10"}, &err), 0) << err;
  EXPECT_TRUE(first->waitForError("heard logSet")) << first->err();

  kill(first->pid(), SIGKILL);
  first->wait();
  auto next = startApp(other);
  ASSERT_TRUE(next->waitForError(listenerAdded)) << next->err();
  EXPECT_EQ(runTool({"tap", "logSet", "--timeout", "10"}, &err), 0) << err;
  EXPECT_TRUE(next->waitForError("heard logSet")) << next->err();
  stop(*next);
  EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(ControlFaultTest, TapAndOpenGiveUpOnAnAppThatNeverAnswers) {
  device::Device made(device());
  // Takes connections into its backlog and never accepts them.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  for (const auto& command : std::vector<std::vector<std::string>>{{"tap", "logSet"}, {"open", logSetURL}}) {
    auto arguments = command;
    arguments.insert(arguments.end(), {"--timeout", "1"});
    std::string err;
    EXPECT_EQ(runTool(arguments, &err), 1) << err;
    EXPECT_NE(err.find("gave no answer within 1 s"), std::string::npos) << err;
  }
  ::close(silent);
}

}  // namespace
