// A TypeScript app of two files, bundled by esbuild with a source map: its errors name the
// original files, lines and columns; a map that cannot be used leaves the bundle's places.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/Logger.h"
#include "platform/scripthost/SourceMap.h"
#include "tests/platform/scripthost/ScriptHostTest.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"

namespace scripthost::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* const utilSource = R"TS(// Helpers.
export function explode(what: string): never {
  throw new Error(`boom: ${what}`);
}
)TS";

// Here explode is called at 10:3 and the first timer calls onTick at 14:18, the other two places
// the tests expect. The interface and the type annotations leave no code in the bundle, so its
// lines do not follow these.
const char* const indexSource = R"TS(import { explode } from './util';

declare const AppRegistry: { registerComponent(name: string, provider: () => () => void): void };

interface Tick {
  count: number;
}

function onTick(tick: Tick): void {
  explode(`tick ${tick.count}`);
}

AppRegistry.registerComponent('Test', () => () => {});
setTimeout(() => onTick({ count: 1 }), 10);
setTimeout(() => onTick({ count: 2 }), 20);
)TS";

// Writes the two sources into the test's directory, bundles them there and runs the result, so
// each test can change the map or the bundle's text between bundle() and run().
class SourceMappedErrorTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    // An ofstream makes no missing directories and would fail silently, so src has to exist before
    // the two files are written.
    std::filesystem::create_directories(sources());
    std::ofstream(sources() / "util.ts") << utilSource;
    std::ofstream(sources() / "index.ts") << indexSource;
  }
  void TearDown() override {
    ScriptHostTest::TearDown();
    // The logger's configuration belongs to the process, not to the test, so the debug level one
    // test sets is taken back here.
    os::Logger::configure("info");
  }

  std::filesystem::path sources() const { return directory_.path() / "src"; }
  std::filesystem::path bundlePath() const { return directory_.path() / "main.jsbundle"; }

  // Bundles src/index.ts into main.jsbundle with esbuild's --sourcemap=MODE; returns the bundle.
  std::string bundle(const std::string& mode) {
    // In the modes used here, esbuild writes main.jsbundle.map and names it in a last comment
    // (linked), writes it without a comment (external), or puts the map into the comment itself
    // (inline).
    testsupport::Subprocess esbuild(
        testsupport::build::esbuild,
        {(sources() / "index.ts").string(), "--bundle", "--format=iife", "--log-level=warning", "--sourcemap=" + mode,
         "--outfile=" + bundlePath().string()});
    // ASSERT_EQ cannot stand in a function that returns a value, so a failed build is recorded
    // here and the reading goes on.
    EXPECT_EQ(esbuild.wait(), 0) << esbuild.err();
    std::ostringstream text;
    text << std::ifstream(bundlePath()).rdbuf();
    return text.str();
  }

  // Runs the bundle until both timers have thrown; what the observers heard.
  std::vector<ScriptError> run(const std::string& bundleText) {
    start(bundleText);
    std::vector<ScriptError> heard;
    // Both throws come from timers, due at 10 and 20 ms, so an observer added after the start
    // still hears them: nothing is due until the clock is advanced by the 20 ms that cover both.
    host_->onUncaughtError([&](const ScriptError& error) { heard.push_back(error); });
    clock_->advance(20ms);
    drain();
    return heard;
  }
};

TEST_F(SourceMappedErrorTest, FramesShowTheOriginalFilesWhereverTheMapIs) {
  const std::string util = (sources() / "util.ts").string(), index = (sources() / "index.ts").string();
  // `mode` goes to esbuild, then `place` may move the map and returns the text to run; by default
  // it leaves the text as it is.
  const struct {
    std::string name, mode;
    // Moves the map and rewrites the bundle's comment for the case.
    std::function<std::string(std::string)> place = [](std::string text) { return text; };
  } cases[] = {
      {"named by the bundle's comment", "linked"},
      {"inline", "inline"},
      {"beside the bundle, no comment", "external"},
      {"named by the legacy comment, with a comment after it", "linked",
       [&](std::string text) {
         // Under its new name the map can be found only through the rewritten comment, not by
         // looking for the bundle's name with .map added.
         std::filesystem::rename(bundlePath().string() + ".map", directory_.path() / "app.map");
         const auto comment = text.rfind("//# sourceMappingURL=main.jsbundle.map");
         EXPECT_NE(comment, std::string::npos);
         return text.replace(comment, std::string::npos, "//@ sourceMappingURL=./app.map\n// built\n\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reset();
    // The linked case leaves a map beside the bundle, and the inline case writes none; a leftover
    // would let that case pass without its inline map being read.
    std::filesystem::remove(bundlePath().string() + ".map");
    captureStandardError();
    const auto heard = run(c.place(bundle(c.mode)));
    const std::string output = captured();
    ASSERT_EQ(heard.size(), 2u) << output;
    const ScriptError& error = heard[0];
    // The description carries the file and line, while the column has its own field. The last
    // frame below has no function name because the timer's callback is an anonymous arrow
    // function.
    EXPECT_EQ(error.description(), util + ":3: Error: boom: tick 1");
    EXPECT_EQ(error.column, 13);
    EXPECT_EQ(error.stack, (std::vector<std::string>{"explode (" + util + ":3:13)", "onTick (" + index + ":10:3)",
                                                     index + ":14:18"}));
    EXPECT_THAT(output, HasSubstr("Uncaught error in a timer: " + error.withStack()));
    // With the colon this matches a place in the bundle, not a mere mention of its name. At the
    // usual log level no such place may be printed.
    EXPECT_THAT(output, Not(HasSubstr("main.jsbundle:")));
    EXPECT_EQ(heard[1].stack[0], "explode (" + util + ":3:13)");
  }
}

// Mapping replaces the generated places in the error, so the debug log is where a maintainer can
// still find them, with the map that was used.
TEST_F(SourceMappedErrorTest, TheBundlesPlacesStayInTheDebugLog) {
  ASSERT_TRUE(os::Logger::configure("scripthost=debug"));
  captureStandardError();
  const auto heard = run(bundle("linked"));
  const std::string output = captured();
  ASSERT_EQ(heard.size(), 2u) << output;
  EXPECT_THAT(output, HasSubstr("[scripthost] Mapped by the source map of main.jsbundle (" + bundlePath().string() +
                                ".map); in the bundle: main.jsbundle:"));
  EXPECT_THAT(output, HasSubstr("\n    at explode (main.jsbundle:"));
}

TEST_F(SourceMappedErrorTest, AMapThatCannotBeUsedIsReportedOnceAndTheFramesStayAsGenerated) {
  const auto map = bundlePath().string() + ".map";
  // `spoil` puts a bad map, or none, where the bundle's comment points; `comment` replaces the
  // map's name in that comment, for the cases where the name itself is at fault. `reason` is a
  // part of the expected warning.
  const struct {
    std::string name, reason;
    std::function<void()> spoil;
    std::string comment = "main.jsbundle.map";
  } cases[] = {
      {"not JSON", "it is not JSON", [&] { std::ofstream(map) << "{\"version\": 3,"; }},
      {"deep", "nests deeper than 512 levels", [&] { std::ofstream(map) << std::string(100000, '['); }},
      {"bad VLQ", "not base64",
       [&] { std::ofstream(map) << R"({"version": 3, "sources": ["a.ts"], "names": [], "mappings": "AAAA;A*"})"; }},
      {"a huge number", "more than 32 bits",
       [&] { std::ofstream(map) << R"({"version": 3, "sources": ["a.ts"], "mappings": "ggggggggggggggggA"})"; }},
      {"a negative index", "the source index -1",
       [&] { std::ofstream(map) << R"({"version": 3, "sources": ["a.ts"], "mappings": "ADAA"})"; }},
      {"an index map", "index map", [&] { std::ofstream(map) << R"({"version": 3, "sections": []})"; }},
      {"too large", "at most 67108864",
       [&] {
         // The file must exist before it can be resized. Resizing gives it one byte more than the
         // limit without writing that much data.
         std::ofstream(map) << "";
         std::filesystem::resize_file(map, SourceMap::maximumSize + 1);
       }},
      {"missing", "there is no such file", [&] { std::filesystem::remove(map); }},
      {"a folder", "it is not a file",
       [&] {
         std::filesystem::remove(map);
         std::filesystem::create_directory(map);
       }},
      {"not a file URL", "it names no file", [] {}, "https://example.com/main.jsbundle.map"},
      {"inline, not base64", "its base64 is not valid", [] {}, "data:application/json;base64,e30*"},
      {"inline, not JSON", "not a data:application/json;base64", [] {}, "data:text/plain,hello"},
  };
  // One build serves every case, since they differ only in the map file and in the end of the
  // text.
  const std::string built = bundle("linked");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reset();
    // An earlier case may have left a folder with this name, perhaps none at all is there;
    // remove_all copes with both.
    std::filesystem::remove_all(map);
    c.spoil();
    std::string text = built;
    // The last mention of the name is in the closing comment. Replacing from there to the end
    // keeps the comment's own start, so the new text becomes the place it names.
    text.replace(text.rfind("main.jsbundle.map"), std::string::npos, c.comment + "\n");
    captureStandardError();
    const auto heard = run(text);
    const std::string output = captured();
    ASSERT_EQ(heard.size(), 2u) << output;
    EXPECT_THAT(heard[0].description(), StartsWith("main.jsbundle:"));
    EXPECT_THAT(heard[0].stack[0], StartsWith("explode (main.jsbundle:"));
    EXPECT_THAT(output, HasSubstr(c.reason));
    const auto warning = output.find("[scripthost] The source map of main.jsbundle (");
    EXPECT_NE(output.find("; its errors show the bundle's places\n", warning), std::string::npos) << output;
    ASSERT_NE(warning, std::string::npos) << output;
    // The search starts at the end of the warning's line. Two errors were thrown, so a second
    // mention after it would mean that the bad map was reported again for the second one.
    EXPECT_EQ(output.find("The source map", output.find('\n', warning)), std::string::npos) << "said twice: " << output;
  }
}

}  // namespace
}  // namespace scripthost::testing
