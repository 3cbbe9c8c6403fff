// UIApplicationMain as a whole process: flags, the loop's end, the device token, errors.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using testsupport::Subprocess;
using namespace std::chrono_literals;

// Runs the driver as a separate process in each test, since exit status and signals belong to a
// whole process. Tests start it with Subprocess, wait for its end and then read what it printed.
class UIApplicationMainTest : public ::testing::Test {
 protected:
  // Gives a path without creating anything there. The driver makes the device when it starts, and
  // the tests for refusals and help rely on this to show that none was made.
  std::filesystem::path device() const { return directory_.path() / "device"; }

  // Returns the hex digits of the first whole token line, or an empty string if there is none. The
  // newline in the pattern keeps a half-written line from matching.
  std::string tokenIn(const std::string& output) {
    std::smatch match;
    static const std::regex token("token ([0-9a-f]*)\n");
    return std::regex_search(output, match, token) ? match[1].str() : "";
  }

  // Belongs to the fixture, so it outlives the Subprocess objects local to a test body.
  testsupport::TemporaryDirectory directory_;
};

TEST_F(UIApplicationMainTest, UntilIdleLaunchesOnTheMainThreadAndExitsWhenWorkDrains) {
  // The 300 ms of work give the app something to wait for, so "work done" has to appear before
  // "exited".
  Subprocess app(testsupport::build::uikitDriver, {"--device", device().string(), "--until-idle"},
                 {{"DRIVER_BUSY_MS", "300"}});
  const int status = app.wait();
  // The status is a raw wait status: WEXITSTATUS has a meaning only when WIFEXITED holds, so a
  // process ended by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  // Launch first, then the token, then the work that kept the app alive, and only then the end.
  const auto& out = app.out();
  const auto launched = out.find("launched on the main thread\n");
  const auto token = out.find("token ");
  const auto done = out.find("work done\n");
  const auto exited = out.find("exited\n");
  ASSERT_NE(launched, std::string::npos) << out;
  // For missing text, find returns npos, the largest possible value, so without this check an
  // absent token would still satisfy the comparison below.
  ASSERT_NE(token, std::string::npos) << out;
  EXPECT_LT(launched, token);
  EXPECT_NE(done, std::string::npos) << out;
  EXPECT_LT(done, exited);
  EXPECT_EQ(out.find("with options"), std::string::npos) << "a plain start has no launch options";
}

TEST_F(UIApplicationMainTest, RunForKeepsAnIdleAppUpThatLong) {
  // Taken before the process starts, so the measured time includes start-up. The lower limit of
  // 400 ms is therefore strict about the run being too short, while 20 s leaves ample room for a
  // slow machine.
  const auto start = std::chrono::steady_clock::now();
  // Flags take their value after "=" here and as a separate argument in other tests; both forms
  // have to work.
  Subprocess app(testsupport::build::uikitDriver, {"--device=" + device().string(), "--run-for=0.4"});
  const int status = app.wait();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_GE(elapsed, 400ms);
  EXPECT_LT(elapsed, 20s);
  EXPECT_NE(app.out().find("exited\n"), std::string::npos);
}

TEST_F(UIApplicationMainTest, RunForEndsAnAppThatStaysBusy) {
  // The work would last 600000 ms, ten minutes, against a limit of 0.2 s. Given both flags, the
  // time limit ends the run although the app is not idle.
  Subprocess app(testsupport::build::uikitDriver, {"--device", device().string(), "--until-idle", "--run-for", "0.2"},
                 {{"DRIVER_BUSY_MS", "600000"}});
  const int status = app.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
  EXPECT_EQ(app.out().find("work done"), std::string::npos);
  EXPECT_NE(app.out().find("exited\n"), std::string::npos);
}

TEST_F(UIApplicationMainTest, TerminationSignalsEndAnOpenEndedRunCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // With neither --until-idle nor --run-for, the app runs until a signal ends it. The second
    // round starts on the device that the first one made.
    Subprocess app(testsupport::build::uikitDriver, {"--device", device().string()});
    // The token line shows that launch is well under way. A signal sent straight after the start
    // could arrive before the app handles it and kill the process by default.
    ASSERT_TRUE(app.waitForOutput("token ")) << app.err();
    kill(app.pid(), signal);
    const int status = app.wait();
    // The default action of either signal would end the process without an exit status, so a
    // normal exit with 0 shows that the signal was handled.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.err();
    EXPECT_NE(app.out().find("exited\n"), std::string::npos);
  }
}

TEST_F(UIApplicationMainTest, TheDeviceTokenIsMadeOncePerDeviceAndKept) {
  // Each call is a new process, so a token that comes back unchanged must have been kept outside
  // the process's memory.
  auto tokenOf = [&](const std::filesystem::path& dir) {
    Subprocess app(testsupport::build::uikitDriver, {"--device", dir.string(), "--until-idle"});
    app.wait();
    return tokenIn(app.out());
  };
  const auto first = tokenOf(device());
  // Two hex digits stand for one byte, so 32 bytes take 64 characters. This also rules out the
  // empty string that tokenIn returns when no token was printed.
  EXPECT_EQ(first.size(), 64u) << "32 bytes";
  EXPECT_EQ(tokenOf(device()), first);
  EXPECT_NE(tokenOf(directory_.path() / "another"), first);
}

TEST_F(UIApplicationMainTest, RefusalsExitWithTheirStatusSayWhyAndLeaveTheDeviceAlone) {
  const auto damaged = directory_.path() / "damaged";
  std::filesystem::create_directories(damaged);
  // The file exists but lacks the header of a SQLite database, so opening it as one fails.
  std::ofstream(damaged / "device.sqlite") << "this is not a database, it is a shopping list\n";
  const auto file = directory_.path() / "a-file";
  std::ofstream(file) << "x";
  const std::string usage = "Run with --help for more information.\n";

  // One refused start: the arguments and environment it gets, the exit status it must end with and
  // a piece of text that must appear on standard error.
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
    std::string said;
  };
  // The statuses fall into groups: 4 for a device that cannot be used, 2 for a wrong command line
  // or bundle, 1 for an unknown delegate class. A bundle named by the environment is refused like
  // one named by a flag, but the message names the variable.
  const std::vector<Case> cases{
      {"damaged device", {"--device", damaged.string(), "--until-idle"}, {}, 4, (damaged / "device.sqlite").string()},
      {"device is a file",
       {"--device", file.string(), "--until-idle"},
       {},
       4,
       file.string() + " is not a device: it is not a directory"},
      // A mistyped path does not become a tree of folders: the app makes only the last one.
      {"device in a folder that does not exist",
       {"--device", (directory_.path() / "no" / "such" / "phone").string(), "--until-idle"},
       {},
       4,
       "there is no folder " + (directory_.path() / "no" / "such").string() +
           " to make it in (make it with: liftwright-device create " +
           (directory_.path() / "no" / "such" / "phone").string() + ")"},
      {"device without a directory", {"--until-idle", "--device"}, {}, 2, "--device"},
      {"empty device", {"--device=", "--until-idle"}, {}, 2, "--device needs a value"},
      {"empty bundle", {"--device", device().string(), "--bundle=", "--until-idle"}, {}, 2, "--bundle needs a value"},
      {"run-for not a number", {"--device", device().string(), "--run-for", "soon"}, {}, 2, "'soon'"},
      {"negative run-for", {"--device", device().string(), "--run-for", "-1"}, {}, 2, "--run-for"},
      {"run-for not finite", {"--device", device().string(), "--run-for", "nan"}, {}, 2, "--run-for"},
      {"unknown flag",
       {"--device", device().string(), "--until_idle"},
       {},
       2,
       "--until_idle (did you mean --until-idle?)"},
      {"stray argument", {"--device", device().string(), "--until-idle", "now"}, {}, 2, "now"},
      {"flag given a value", {"--device", device().string(), "--until-idle=soon"}, {}, 2, "--until-idle"},
      {"missing bundle", {"--device", device().string(), "--bundle", "absent.js"}, {}, 2, "absent.js: no such file"},
      {"bundle is a directory",
       {"--device", device().string(), "--bundle", directory_.path().string()},
       {},
       2,
       directory_.path().string() + ": a directory"},
      {"missing bundle from the environment",
       {"--device", device().string()},
       {{"LIFTWRIGHT_BUNDLE", "absent.js"}},
       2,
       "LIFTWRIGHT_BUNDLE=absent.js: no such file"},
      {"unknown delegate class",
       {"--device", device().string(), "--until-idle"},
       {{"DRIVER_DELEGATE", "NoSuchDelegate"}},
       1,
       "NoSuchDelegate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Subprocess app(testsupport::build::uikitDriver, c.arguments, c.environment);
    const int status = app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << app.err();
    EXPECT_NE(app.err().find(c.said), std::string::npos) << app.err();
    // Compares two truth values: the usage hint must close the message when the status is 2 and
    // must not do so for 1 or 4.
    EXPECT_EQ(app.err().ends_with(usage), c.status == 2) << app.err();
    EXPECT_EQ(app.out().find("launched"), std::string::npos);
  }
  // Checked after the loop, so it covers all the cases together. Many of them name this device
  // correctly and are wrong in something else, so the arguments must be checked before the device
  // is made.
  EXPECT_FALSE(std::filesystem::exists(device())) << "a refused start made the device";
  EXPECT_FALSE(std::filesystem::exists(directory_.path() / "no")) << "a refused start made folders";
}

TEST_F(UIApplicationMainTest, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* flag : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(flag);
    // The flag must win over the device argument that follows it: the app answers and exits with 0
    // without launching.
    Subprocess app(testsupport::build::uikitDriver, {flag, "--device", device().string()});
    const int status = app.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << app.err();
    EXPECT_EQ(app.out().find("launched"), std::string::npos);
    EXPECT_EQ(app.err(), "");
  }
  Subprocess help(testsupport::build::uikitDriver, {"--help"});
  help.wait();
  for (const char* told : {"--device DIR", "--until-idle", "--run-for DURATION", "--open-url URL", "--bundle FILE",
                           "LIFTWRIGHT_BUNDLE", "--keep-going", "Exit status:"})
    EXPECT_NE(help.out().find(told), std::string::npos) << told << " is not told: " << help.out();
  Subprocess version(testsupport::build::uikitDriver, {"--version"});
  version.wait();
  // Checks the shape alone, three numbers joined by dots, so a new version number needs no change
  // here.
  EXPECT_TRUE(std::regex_search(version.out(), std::regex("^uikit_driver [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out();
  // Covers the runs in the loop above, which were given this path.
  EXPECT_FALSE(std::filesystem::exists(device()));
}

}  // namespace
