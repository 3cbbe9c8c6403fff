/*
 * Loads bundles and checks how each load ends: the root component runs with its initial
 * properties, or the failure is reported with a message and, where there is one, a line and stack.
 * Observers add to a local list, which shows that exactly one outcome was announced. Some are
 * registered after start and some before it, and both must hear the result once drain has run. The
 * last test checks the location that a loaded script sees for itself.
 */
#include <filesystem>
#include <fstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/platform/scripthost/ScriptHostTest.h"

namespace scripthost::testing {
namespace {

using foundation::Value;
using ::testing::StartsWith;

class LoadTest : public ScriptHostTest {};

TEST_F(LoadTest, TheRootComponentRunsWithTheInitialPropertiesAndObserversHearOfIt) {
  // A function component and a class component must receive the same properties; the class notes
  // them only when render is called.
  for (const char* registration : {
           "AppRegistry.registerComponent('Test', () => props => NativeModules.Probe.note([props]));",
           "AppRegistry.registerComponent('Test', () => class { constructor(props) { this.props = props; }"
           "  render() { NativeModules.Probe.note([this.props]); return {}; } });",
       }) {
    SCOPED_TRACE(registration);
    std::vector<std::string> heard;
    // Drops the previous round's host, so the single note expected below belongs to this
    // registration.
    host_.reset();
    // The extra component throws if it is run, which would turn a wrong choice of root into a
    // failed load.
    start(std::string("AppRegistry.registerComponent('Other', () => () => { throw new Error('wrong root'); });\n") +
              registration,
          Value{{"workout", "Push"}, {"sets", 5}});
    host_->onLoadFinished(
        [&] { heard.push_back(dispatch::RunLoop::isMainThread() ? "finished on main" : "elsewhere"); });
    host_->onLoadFailed([&](const LoadError&) { heard.push_back("failed"); });
    drain();
    EXPECT_EQ(host_->loadState(), LoadState::finished);
    EXPECT_EQ(notes(), (std::vector<Value>{Value::parse(R"({"workout": "Push", "sets": 5.0})")}));
    EXPECT_EQ(heard, (std::vector<std::string>{"finished on main"}));
  }
}

TEST_F(LoadTest, FailuresAreReportedWithMessageAndLine) {
  struct Failure {
    std::string bundle;
    std::string description;  // a prefix of LoadError::description()
    // Empty when the error has no place in the script, as with an unregistered name or a thrown
    // string.
    std::optional<int> line;
    // Left empty, it demands an empty stack.
    std::string frame = {};  // a prefix of the innermost frame, if any
  };
  const std::vector<Failure> failures = {
      {"AppRegistry.registerComponent('test', () => () => {});", "\"Test\" has not been registered", std::nullopt},
      {"", "\"Test\" has not been registered", std::nullopt},
      {"const a = 1;\n\nconst = 3;\nAppRegistry.registerComponent('Test', () => () => {});",
       "main.jsbundle:3: SyntaxError: ", 3, "main.jsbundle:3"},
      {"AppRegistry.registerComponent('Test', () => () => {});\nconst f = () => {\n  throw new Error('boom at "
       "load');\n};\nf();",
       "main.jsbundle:3: Error: boom at load", 3, "f (main.jsbundle:3:"},
      {"AppRegistry.registerComponent('Test', () => props => {\n  props.missing.field;\n});",
       "main.jsbundle:2: TypeError: ", 2, "main.jsbundle:2:"},
      {"AppRegistry.registerComponent('Test', () => { throw 'a bare string'; });", "a bare string", std::nullopt},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.bundle);
    host_.reset();
    std::vector<std::string> heard;
    // Opened before start because the report must be the very first thing in the output.
    captureStandardError();
    start(failure.bundle);
    host_->onLoadFailed([&](const LoadError& error) { heard.push_back(error.description()); });
    host_->onLoadFinished([&] { heard.push_back("finished"); });
    drain();
    const std::string output = captured();
    // Stops the test here on a mismatch, as the next line dereferences the error.
    ASSERT_EQ(host_->loadState(), LoadState::failed);
    const LoadError error = *host_->loadError();
    EXPECT_THAT(error.description(), StartsWith(failure.description));
    EXPECT_EQ(error.line, failure.line);
    EXPECT_EQ(error.stack.empty(), failure.frame.empty()) << error.withStack();
    if (!error.stack.empty()) {
      EXPECT_THAT(error.stack.front(), StartsWith(failure.frame));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{error.description()}));
    EXPECT_THAT(output, StartsWith("[scripthost] The script failed to load: " + error.withStack() + "\n"));
  }
}

TEST_F(LoadTest, AMissingOrOversizedBundleFailsTheLoadAndObserversRegisteredEarlyHearIt) {
  struct Missing {
    std::optional<std::filesystem::path> url;
    std::string message;
  };
  const auto absent = directory_.path() / "absent.jsbundle";
  // A bundle one byte over the limit: a file with a hole, which takes no disk and is never read.
  const auto huge = directory_.path() / "huge.jsbundle";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(huge) << "";
  // 64 * 1024 * 1024 is 67108864, so this file has 67108865 bytes, the figure the message must
  // quote.
  std::filesystem::resize_file(huge, maximumBundleSize + 1);
  for (const Missing& missing :
       {Missing{std::nullopt, "No script URL provided"},
        Missing{huge, "The script bundle " + huge.string() +
                          " is 67108865 bytes; a bundle may have at most 67108864 bytes (64 MiB)"},
        Missing{absent, "Could not read the script bundle " + absent.string() + ": no such file"},
        Missing{directory_.path(),
                "Could not read the script bundle " + directory_.path().string() + ": not a file"}}) {
    ScriptHost host(Settings{.bundleURL = missing.url, .rootComponentName = "Test"});
    std::vector<std::string> heard;
    // Registered before start, so even a failure found without running any script must reach the
    // observer.
    host.onLoadFailed([&](const LoadError& error) { heard.push_back(error.message); });
    captureStandardError();
    host.start();
    drain();
    // Ends the capture and discards the load report; only the observer's message matters here.
    captured();
    EXPECT_EQ(heard, (std::vector<std::string>{missing.message}));
  }
}

}  // namespace
}  // namespace scripthost::testing

namespace scripthost::testing {
namespace {

TEST_F(LoadTest, TheScriptFindsItsOwnLocationAsAFileURL) {
  start(
      "AppRegistry.registerComponent('Test', () => () => "
      "NativeModules.Probe.note([NativeModules.SourceCode.scriptURL]));");
  drain();
  ASSERT_EQ(notes().size(), 1u);
  const auto url = notes()[0].get<std::string>();
  EXPECT_THAT(url, StartsWith("file:///"));
  EXPECT_THAT(url, ::testing::EndsWith(".jsbundle"));
  // The write must neither throw, which would make the result non-empty, nor change what the next
  // read gives.
  EXPECT_EQ(evaluate("NativeModules.SourceCode.scriptURL = 'elsewhere';"
                     "NativeModules.Probe.note([NativeModules.SourceCode.scriptURL]);"),
            "");
  EXPECT_EQ(notes().back(), url) << "a constant";
}

}  // namespace
}  // namespace scripthost::testing
