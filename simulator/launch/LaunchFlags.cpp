/*
 * Turns the command line and the LIFTWRIGHT_BUNDLE variable into checked flags, throwing
 * UsageError at the first bad one. The raw words are scanned first, then CLI11 parses them,
 * writing some flags straight into the result and those that need a check into local text, which
 * is converted last. installedFlags() goes the other way and turns the flags that stay with the
 * app back into command-line words.
 */
#include "simulator/launch/LaunchFlags.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/os/Duration.h"
#include "platform/os/NearestWord.h"
#include "simulator/device/Device.h"

namespace simulator {
namespace {

// The value of a flag that takes a length of time as people type it (90, 90s, 1m30s, ...), at
// most 1e9 s.
std::chrono::milliseconds lengthOf(const std::string& flag, const std::string& text) {
  const auto seconds = os::parseDuration(text);
  // Checked before the conversion: 1e9 s is 1e12 ms, which fits a long long with room to spare.
  if (!seconds || *seconds > 1e9)
    throw UsageError(flag + " takes a length of time (" + os::durationForms + "), not '" + text + "'");
  // Rounds to the nearest millisecond, so 1m30s, read as 90 s, becomes 90000.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(*seconds * 1000)));
}

// The numbers repeat those of ExitStatus by hand, so a change there has to be made here too.
constexpr const char* exitStatusHelp = R"(Exit status:
  0  the script ran cleanly (or the app was ended by SIGINT or SIGTERM, or --keep-going)
  1  the script failed: it did not load, or threw an error or rejected a promise that nothing
     caught; the app ends at once, the error and its stack on standard error; or --run-for
     ended while the script was still running
  2  a bad flag or value (a --bundle that is not a readable file)
  3  the script had not hidden the splash screen when the app went idle or its time was up
  4  the device cannot be used (not a directory, damaged, full, another app runs on it))";

}  // namespace

// Writes status only when it returns nullopt; with flags returned or an error thrown it stays as
// the caller left it.
std::optional<LaunchFlags> LaunchFlags::parse(int argc, char** argv, const std::string& name, int& status) {
  LaunchFlags flags;
  flags.device = device::Device::defaultDirectory();
  CLI::App cli("Runs the Liftwright app on a simulated device, as the phone would start it.", name);
  // LIFTWRIGHT_VERSION has to be a string literal, since it is joined to the space before it at
  // compile time.
  cli.set_version_flag("--version", name + " " LIFTWRIGHT_VERSION);
  // CLI11 keeps references to these and fills them during parse(), so they must live as long as
  // cli is used.
  std::string device, runFor, bundle, scriptTimeout;
  cli.add_option("--device", device,
                 "the simulated device (default: $XDG_STATE_HOME/liftwright/device, else "
                 "~/.local/state/liftwright/device); made on first use, in a folder that exists")
      ->type_name("DIR");
  cli.add_flag("--until-idle", flags.untilIdle,
               "end once no work is queued, no download is in flight and no script timer is pending");
  cli.add_option("--run-for", runFor, "end after this long (90, 90s, 1m30s, 1.5h)")->type_name("DURATION");
  cli.add_option("--open-url", flags.openURL, "launch to open a URL of a scheme the bundle declares")->type_name("URL");
  cli.add_option("--bundle", bundle,
                 "run this script in place of the bundle's main.jsbundle, with the app's other resources "
                 "(also LIFTWRIGHT_BUNDLE)")
      ->type_name("FILE");
  cli.add_flag("--keep-going", flags.keepGoing, "report the script's failures but run on and exit 0");
  cli.add_option("--script-timeout", scriptTimeout,
                 "fail a script that runs this long without yielding, e.g. in an endless loop (default 10s; 0: "
                 "never)")
      ->type_name("DURATION");
  cli.footer(std::string("Without --until-idle or --run-for the app runs until SIGINT or SIGTERM.\n\n") +
             exitStatusHelp);
  // CLI11 reads "--device=" as "--device" and takes the next argument for its value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // What follows a bare "--" is not read as flags, so the scan stops there.
    if (arg == "--") break;
    if (arg.starts_with("--") && arg.ends_with('=') && arg.find('=') == arg.size() - 1)
      throw UsageError(std::string(arg.substr(0, arg.size() - 1)) + " needs a value");
  }
  // Success, thrown for --help and --version, derives from ParseError, so it has to be caught
  // first or it would be reported as a bad flag.
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& done) {
    // exit() prints the help or version text and returns the status that goes with it.
    status = cli.exit(done);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    std::vector<std::string> flagNames;
    // CLI11 gives the long names without dashes; they are put back to compare with the words as
    // typed.
    for (const auto* option : cli.get_options())
      for (const auto& longName : option->get_lnames()) flagNames.push_back("--" + longName);
    throw UsageError(error.what() + os::didYouMeanFlag({argv + 1, argv + argc}, flagNames));
  }

  // Asks whether the flag was given, not whether the text is empty, so an explicit empty value is
  // an error and an absent flag keeps the default.
  if (cli.count("--device")) {
    if (device.empty()) throw UsageError("--device needs a value");
    flags.device = device;
  }
  if (cli.count("--run-for")) flags.runFor = lengthOf("--run-for", runFor);
  if (cli.count("--script-timeout")) flags.scriptTimeout = lengthOf("--script-timeout", scriptTimeout);
  // An empty LIFTWRIGHT_BUNDLE is as good as none.
  std::string source = "--bundle ";
  // The flag wins: the variable is read only without it. The prefix in source lets an error name
  // the place the path came from.
  if (!cli.count("--bundle")) {
    const char* fromEnvironment = std::getenv("LIFTWRIGHT_BUNDLE");
    bundle = fromEnvironment ? fromEnvironment : "";
    source = "LIFTWRIGHT_BUNDLE=";
  }
  // An empty path gets past this only when the flag itself was given, and is then refused; an
  // empty variable skips the block.
  if (!bundle.empty() || cli.count("--bundle")) {
    if (bundle.empty()) throw UsageError("--bundle needs a file");
    std::error_code error;
    // Made absolute because the device records this path and may launch the app later from another
    // working directory.
    const std::filesystem::path path = std::filesystem::absolute(bundle, error).lexically_normal();
    // With an error code, a failed lookup yields a type that the checks below refuse, not an
    // exception.
    const auto type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::not_found) throw UsageError(source + bundle + ": no such file");
    if (type == std::filesystem::file_type::directory)
      throw UsageError(source + bundle + ": a directory, not a script file");
    // Opening the file is the test of read permission; the stream closes again at once. Pipes and
    // devices are refused by their type.
    if (type != std::filesystem::file_type::regular || !std::ifstream(path))
      throw UsageError(source + bundle + ": not a readable file");
    flags.bundle = path;
  }
  return flags;
}

std::vector<std::string> LaunchFlags::installedFlags() const {
  std::vector<std::string> words;
  // The default adds no words. Whole milliseconds keep the value exact: 1.5 s is written as
  // "1500ms".
  if (scriptTimeout != defaultScriptTimeout)
    words.insert(words.end(), {"--script-timeout", std::to_string(scriptTimeout.count()) + "ms"});
  if (keepGoing) words.emplace_back("--keep-going");
  return words;
}

}  // namespace simulator
