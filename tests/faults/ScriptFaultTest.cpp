// A script that never yields, in the app as the phone starts it: --run-for, SIGTERM and SIGINT
// end the app all the same, long after the engine's first check of whether it may go on; and a
// script in an endless chain of promise jobs, or looping in one, which that check does not watch,
// fails the app.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/BuildPaths.h"
#include "tests/support/ProcessExit.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ScriptFaultTest : public ::testing::Test {
 protected:
  // One copy of the app bundle for all cases, its script replaced by one stuck in a loop.
  static void SetUpTestSuite() {
    directory_ = std::make_unique<testsupport::TemporaryDirectory>();
    std::filesystem::copy(std::filesystem::path(testsupport::build::app).parent_path(), bundle(),
                          std::filesystem::copy_options::recursive);
    std::ofstream(bundle() / "main.jsbundle") << R"JS(
      AppRegistry.registerComponent('Liftwright', () => () => {
        NativeModules.SplashScreen.hide();
        setTimeout(() => { console.log('looping'); for (;;) {} }, 100);
      });
    )JS";
  }
  // A script for --bundle, in the test's folder.
  static std::filesystem::path script(const std::string& name, const std::string& text) {
    auto file = directory_->path() / (name + ".js");
    std::ofstream(file) << text;
    return file;
  }
  static void TearDownTestSuite() { directory_.reset(); }

  static std::filesystem::path bundle() { return directory_->path() / "Liftwright.app"; }

  std::unique_ptr<testsupport::Subprocess> launch(const std::string& device, std::vector<std::string> flags = {}) {
    flags.insert(flags.begin(), {"--device", (directory_->path() / device).string()});
    return std::make_unique<testsupport::Subprocess>(bundle() / "Liftwright", flags);
  }

  // Processor time the app's JS thread has had so far; zero before it has a name.
  static std::chrono::milliseconds scriptTime(pid_t pid) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name != "JavaScript") continue;
      std::string stat;
      std::getline(std::ifstream(task.path() / "stat"), stat);
      // The thread may end between the two reads.
      const auto nameEnd = stat.rfind(')');
      if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) return {};
      // Fields after the name in parentheses; user and system time are the 14th and 15th.
      std::istringstream fields(stat.substr(nameEnd + 2));
      std::string skip;
      for (int i = 3; i < 14; ++i) fields >> skip;
      long user = 0, system = 0;
      fields >> user >> system;
      return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
    }
    return {};
  }

  static inline std::unique_ptr<testsupport::TemporaryDirectory> directory_;
};

TEST_F(ScriptFaultTest, RunForEndsTheAppWhileItsScriptLoops) {
  const auto started = Clock::now();
  auto app = launch("run-for", {"--run-for", "2"});
  ASSERT_TRUE(app->waitForError("looping")) << app->err();
  // The app has a second after the two to end, more on a busy machine.
  std::chrono::milliseconds looped{};
  bool exited = false;
  while (!exited && Clock::now() < started + 7s) {
    looped = std::max(looped, scriptTime(app->pid()));
    exited = testsupport::exitsWithin(app->pid(), 20ms);
  }
  ASSERT_TRUE(exited) << "still running " << app->err();
  const int status = app->wait();
  // Ended in the middle of the loop: no clean run.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << app->err();
  EXPECT_GE(Clock::now() - started, 2s);
  if (looped < 400ms) GTEST_SKIP() << "the machine was too busy for the loop to pass the engine's first check";
}

TEST_F(ScriptFaultTest, TerminationSignalsEndTheAppWhileItsScriptLoops) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    auto app = launch(std::string("signal-") + strsignal(signal));
    ASSERT_TRUE(app->waitForError("looping")) << app->err();
    // Past the engine's first checks, a quarter of a second of the thread's time each; polled,
    // as nothing outside the process tells of them.
    const auto giveUp = Clock::now() + 30s;
    while (scriptTime(app->pid()) < 400ms && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    ASSERT_GE(scriptTime(app->pid()), 400ms);

    kill(app->pid(), signal);
    ASSERT_TRUE(testsupport::exitsWithin(app->pid(), 5s)) << "still running " << app->err();
    const int status = app->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << app->err();
  }
}

TEST_F(ScriptFaultTest, AnEndlessChainOfPromiseJobsFailsTheAppWhenTheRunEnds) {
  const std::string start =
      "AppRegistry.registerComponent('Liftwright', () => () => {\n"
      "  NativeModules.SplashScreen.hide();\n"
      "  setTimeout(() => { console.log('chaining');\n";
  const std::string end = "  }, 10);\n});\n";
  const struct {
    const char* name;
    const char* chain;
    int signal;  // 0: --run-for ends the run
  } cases[] = {
      {"await", "(async () => { for (;;) await null; })();", 0},
      {"queueMicrotask", "const again = () => queueMicrotask(again); again();", 0},
      {"then", "const next = () => Promise.resolve().then(next); next();", SIGTERM},
      // Promise jobs run unwatched by the engine's check (it would cost every job its price).
      {"a loop in a promise job", "Promise.resolve().then(() => { for (;;) {} });", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = start;
    text += c.chain;
    text += end;
    std::vector<std::string> flags = {"--bundle", script(c.name, text).string()};
    if (!c.signal) flags.insert(flags.end(), {"--run-for", "1"});
    auto app = launch(std::string("chain-") + c.name, flags);
    ASSERT_TRUE(app->waitForError("chaining")) << app->err();
    if (c.signal) kill(app->pid(), c.signal);
    ASSERT_TRUE(testsupport::exitsWithin(app->pid(), 30s)) << "still running " << app->err();
    const int status = app->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << app->err();
    EXPECT_NE(app->err().find("the script did not stop within 3 s of the end of the run"), std::string::npos)
        << app->err();
  }
}

// 100 000 rejections in one turn fail the app once: the report is written once and counted.
TEST_F(ScriptFaultTest, AStormOfRejectionsIsOneReportAndACount) {
  const auto bundle = script("storm", R"JS(
    AppRegistry.registerComponent('Liftwright', () => () => {
      NativeModules.SplashScreen.hide();
      for (let i = 0; i < 100000; ++i) Promise.reject(new Error('lost'));
    });
  )JS");
  auto app = launch("storm", {"--bundle", bundle.string(), "--until-idle"});
  ASSERT_TRUE(testsupport::exitsWithin(app->pid(), 60s)) << "still running";
  const int status = app->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_LT(app->err().size(), 8192u) << app->err().substr(0, 4096);
  EXPECT_NE(app->err().find("Uncaught error in a promise: storm.js:4: Error: lost"), std::string::npos) << app->err();
  EXPECT_NE(app->err().find(" more times)"), std::string::npos) << app->err();
}

}  // namespace
