// `liftwright-device completion bash|zsh`: made from the tool's own command line, so every command
// and flag its help shows is completed, and bash completes words as a user types them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/BuildPaths.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Runs the built device tool to get its bash and zsh completion scripts, then checks them in two
// ways. One test walks the `--help` pages from the top command down and looks for the words it
// finds in both scripts; the others load a script into a real shell, set the variables that the
// shell would set for a typed line, and read back what the script's function offers. The tool's
// failures are reported here with EXPECT, because ASSERT cannot be used in a function that returns
// a value.
std::string completionToolOutput(const std::vector<std::string>& arguments) {
  testsupport::Subprocess tool(testsupport::build::deviceTool, arguments);
  EXPECT_EQ(tool.wait(), 0) << tool.err();
  return tool.out();
}

// What `--help` of the command `path` lists: its subcommands' names and its flags.
struct HelpWords {
  std::vector<std::string> subcommands, flags;
};

HelpWords helpWordsOf(const std::vector<std::string>& path) {
  std::vector<std::string> arguments = path;
  arguments.emplace_back("--help");
  std::istringstream lines(completionToolOutput(arguments));
  HelpWords words;
  std::string section;
  static const std::regex flag(R"(-{1,2}[A-Za-z][\w-]*)");
  for (std::string line; std::getline(lines, line);) {
    // A line that starts in the first column is taken as a heading and holds until the next such
    // line; empty and indented lines leave it as it is.
    if (!line.empty() && line[0] != ' ') section = line;
    // An entry is indented by exactly two spaces; deeper lines continue a description and would
    // give false names. The size test comes first so that line[2] exists.
    if (line.size() < 3 || line.substr(0, 2) != "  " || line[2] == ' ') continue;
    // For "  tap  text" the space is found at 5, so 5 - 2 = 3 characters, "tap", are taken. With
    // no space after the word, npos - 2 is still longer than the line, and substr stops at its
    // end.
    const std::string first = line.substr(2, line.find(' ', 2) - 2);
    if (section == "Subcommands:") words.subcommands.push_back(first);
    // The first word may hold more than one flag: "-h,--help" would give "-h" and "--help", as the
    // pattern stops at the comma.
    if (section == "Options:")
      for (std::sregex_iterator match(first.begin(), first.end(), flag), end; match != end; ++match)
        words.flags.push_back(match->str());
  }
  return words;
}

// Hyphens count as part of a word, so "--help" and "live-activities" are compared whole and a
// longer name that merely contains a flag does not pass for it.
std::vector<std::string> wordsIn(const std::string& text) {
  static const std::regex word(R"([\w-]+)");
  std::vector<std::string> words;
  for (std::sregex_iterator match(text.begin(), text.end(), word), end; match != end; ++match)
    words.push_back(match->str());
  return words;
}

TEST(CompletionTest, EveryCommandAndFlagTheHelpShowsIsInBothScripts) {
  const std::string bash = completionToolOutput({"completion", "bash"}),
                    zsh = completionToolOutput({"completion", "zsh"});
  const auto bashWords = wordsIn(bash), zshWords = wordsIn(zsh);
  // Starts with the empty path, the tool itself. The last path added is taken first, so the walk
  // goes deep before it goes wide.
  std::vector<std::vector<std::string>> pending{{}};
  std::size_t commands = 0;
  while (!pending.empty()) {
    // A copy, since pop_back destroys the element, and the path is still needed for its
    // subcommands.
    const auto path = pending.back();
    pending.pop_back();
    SCOPED_TRACE(::testing::PrintToString(path));
    const HelpWords help = helpWordsOf(path);
    // If the help's layout changed and nothing were parsed, the superset checks below would pass
    // on empty lists; this stops the test instead.
    ASSERT_THAT(help.flags, Contains("--help"));
    for (const auto& words : {bashWords, zshWords}) {
      // Shows that the word stands somewhere in the script, not that it is offered in the right
      // place; the tests below look at that.
      EXPECT_THAT(words, IsSupersetOf(help.subcommands));
      EXPECT_THAT(words, IsSupersetOf(help.flags));
    }
    for (const auto& sub : help.subcommands) {
      // The child's path is the parent's with one name added: {"set"} and "widgets" give {"set",
      // "widgets"}.
      pending.push_back(path);
      pending.back().push_back(sub);
      ++commands;
    }
  }
  EXPECT_GE(commands, 20u) << "the help lists fewer commands than the tool has";
  EXPECT_THAT(bash, ::testing::HasSubstr("\ncomplete -F _liftwright_device liftwright-device\n"));
  EXPECT_THAT(zsh, ::testing::StartsWith("#compdef liftwright-device\n"));
}

// What the script's function offers for `line` typed after the program's name, as bash splits it:
// a final space starts an empty word.
std::vector<std::string> bashCompletes(const std::filesystem::path& script, const std::string& line) {
  // After -c, "bash" becomes $0 and the script $1, so the shift leaves the program's name and the
  // typed words. For "tap incr" that is three words, and COMP_CWORD is 2, the index of "incr".
  const std::string call = R"(source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _liftwright_device; )"
                           R"(printf '%s\n' "${COMPREPLY[@]}")";
  std::vector<std::string> arguments{"-c", call, "bash", script.string(), "liftwright-device"};
  std::istringstream split(line);
  // Splits at whitespace and knows no quotes. Extraction never yields an empty word, so a final
  // space is handled apart.
  for (std::string word; split >> word;) arguments.push_back(word);
  if (line.ends_with(' ')) arguments.emplace_back();
  testsupport::Subprocess bash("/bin/bash", arguments);
  EXPECT_EQ(bash.wait(), 0) << bash.err();
  EXPECT_EQ(bash.err(), "");
  // With an empty COMPREPLY printf still prints one blank line, which is dropped so that no offer
  // gives an empty list.
  std::vector<std::string> offered;
  std::istringstream lines(bash.out());
  for (std::string word; std::getline(lines, word);)
    if (!word.empty()) offered.push_back(word);
  return offered;
}

TEST(CompletionTest, BashCompletesCommandsActionsAndValuesAsTyped) {
  testsupport::TemporaryDirectory directory;
  const auto script = directory.path() / "liftwright-device.bash";
  // The unnamed stream closes at the end of the statement, so the script is complete on disk
  // before a shell sources it.
  std::ofstream(script) << completionToolOutput({"completion", "bash"});
  std::filesystem::create_directory(directory.path() / "renders");
  const struct {
    std::string line;  // after the program's name; the last word is the one completed
    // Further words may be offered beside those in `offered`; an empty `offered` means that
    // nothing at all may be.
    std::vector<std::string> offered, notOffered = {};
  } cases[] = {
      {"ta", {"tap"}},
      {"tap incr", {"increaseReps", "increaseWeight"}},
      {"tap LogS", {"LogSetIntent"}},
      {"tap increaseReps ", {"--timeout"}, {"logSet"}},  // one action only
      {"set ", {"live-activities", "notifications", "locale", "time-zone", "widgets"}},
      {"set live-activities o", {"on", "off"}},
      {"set widgets Workout ", {"Nutrition", "TodaysWorkoutWidget"}},  // as many kinds as wanted
      {"--device " + directory.path().string() + " st", {"status"}},   // the option's value is no command
      {"status --", {"--json", "--all", "--device", "--help"}},
      {"render --format s", {"svg"}},
      {"render --out " + directory.path().string() + "/ren", {directory.path().string() + "/renders"}},
      {"events --since ", {}, {"--json"}},  // a number: nothing to offer
      {"clock ", {"advance"}},
      {"completion ", {"bash", "zsh"}},
      {"-", {"--device", "--version", "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto offered = bashCompletes(script, c.line);
    EXPECT_THAT(offered, IsSupersetOf(c.offered));
    for (const auto& word : c.notOffered) EXPECT_THAT(offered, Not(Contains(word)));
    // Any list is a superset of an empty one, so this case needs a check of its own.
    if (c.offered.empty()) {
      EXPECT_THAT(offered, ::testing::IsEmpty());
    }
  }
}

// zsh's completion system needs a terminal; its functions are stood in for by ones that print what
// the script hands them, before the system would match them against the word typed.
TEST(CompletionTest, ZshOffersTheWordsOfTheCommandUnderTheCursor) {
  if (!std::filesystem::exists("/usr/bin/zsh")) GTEST_SKIP() << "no zsh";
  testsupport::TemporaryDirectory directory;
  const auto script = directory.path() / "_liftwright_device";
  std::ofstream(script) << completionToolOutput({"completion", "zsh"});
  // The last argument of compadd and _describe names an array, which (P) looks up; for _describe
  // the text from the first colon on is cut, so "tap:text" prints "tap". zsh counts from 1, so
  // CURRENT, the number of words, points at the last one.
  const std::string zshCall =
      R"(compdef() { :; }; compadd() { print -l -- ${(P)${@[-1]}}; }; )"
      R"(_describe() { print -l -- ${${(P)${@[-1]}}%%:*}; }; _files() { print -- '(directories)'; }; )"
      R"(source $1; shift; words=(liftwright-device "$@"); CURRENT=${#words}; _liftwright_device)";
  const struct {
    std::vector<std::string> words;  // after the program's name, the last one under the cursor
    // Nothing is filtered by the word typed, so "ta" is expected to bring "status" as well as
    // "tap".
    std::vector<std::string> offered, notOffered = {};
  } cases[] = {
      {{"ta"}, {"tap", "status", "--device"}},
      {{"tap", "incr"}, {"increaseReps", "LogSetIntent", "--timeout"}, {"tap"}},
      {{"tap", "increaseReps", ""}, {"--timeout"}, {"logSet"}},
      {{"--device", "/x", "set", "live-activities", ""}, {"on", "off"}, {"allow"}},
      {{"render", "--format", ""}, {"png", "svg", "json"}, {"--out"}},
      {{"render", "--out", ""}, {"(directories)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // -f keeps the user's own startup files from changing the result.
    std::vector<std::string> arguments{"-f", "-c", zshCall, "zsh", script.string()};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    testsupport::Subprocess zsh("/usr/bin/zsh", arguments);
    ASSERT_EQ(zsh.wait(), 0) << zsh.err();
    std::vector<std::string> offered;
    std::istringstream lines(zsh.out());
    for (std::string word; std::getline(lines, word);) offered.push_back(word);
    EXPECT_THAT(offered, IsSupersetOf(c.offered));
    for (const auto& word : c.notOffered) EXPECT_THAT(offered, Not(Contains(word)));
  }
}

}  // namespace
