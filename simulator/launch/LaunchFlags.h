#pragma once
// The simulator's flags of an app process, checked before the device is touched.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace simulator {

// A bad flag or value: said in one line, then where to look.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LaunchFlags {
  std::filesystem::path device;  // default: device::Device::defaultDirectory()
  bool untilIdle = false;
  std::optional<std::chrono::milliseconds> runFor;
  std::optional<std::string> openURL;           // the app is launched to open this URL
  std::optional<std::filesystem::path> bundle;  // the script run in place of the bundle's own
  bool keepGoing = false;
  // The longest a turn of the script may run without yielding (0: no limit); see
  // scripthost::ScriptHost::setTurnLimit.
  std::chrono::milliseconds scriptTimeout{defaultScriptTimeout};
  static constexpr std::chrono::milliseconds defaultScriptTimeout{10000};

  // The flags that stay with the app when the device records it as installed: how its script is
  // run (--script-timeout, --keep-going), not this run's own (--device, --bundle, which the
  // device keeps apart, --run-for, --until-idle, --open-url).
  std::vector<std::string> installedFlags() const;

  // The flags (CLI11; anything else is refused, see --help):
  //   --device DIR        the simulated device
  //   --until-idle        end once no work is pending (queues, tasks, downloads, script timers)
  //   --run-for DURATION  end after this long
  //   --script-timeout DURATION  end a script turn that runs longer without yielding (0: never)
  //   --open-url URL      launch to open a URL (launch option "url")
  //   --bundle FILE       the main bundle's "main.jsbundle" is this file (else LIFTWRIGHT_BUNDLE)
  //   --keep-going        failures of the app's code are reported but do not end the app
  // --help and --version answer on standard output and give nullopt with `status` set; anything
  // else the app does not know throws UsageError.
  static std::optional<LaunchFlags> parse(int argc, char** argv, const std::string& programName, int& status);
};

}  // namespace simulator
