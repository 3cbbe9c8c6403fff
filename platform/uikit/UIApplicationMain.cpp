#include "platform/uikit/UIApplicationMain.h"

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "simulator/control/ControlChannel.h"
#include "simulator/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/dispatch/WorkTracker.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/os/Logger.h"
#include "platform/uikit/UIApplication.h"

namespace uikit {
namespace {

constexpr os::Logger uikitLog("uikit");

struct Registry {
  std::mutex mutex;
  std::map<std::string, DelegateFactory, std::less<>> classes;
};

Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

struct Flags {
  std::filesystem::path device = device::Device::defaultDirectory();
  bool untilIdle = false;
  std::optional<std::chrono::milliseconds> runFor;
  std::optional<std::string> openURL;           // the app is launched to open this URL
  std::optional<std::filesystem::path> bundle;  // the script run in place of the bundle's own
  bool keepGoing = false;
};

// A bad flag or value: said in one line, then where to look.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 1e9)
    return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

constexpr const char* exitStatusHelp = R"(Exit status:
  0  the script ran cleanly (or the app was ended by SIGINT or SIGTERM, or --keep-going)
  1  the script failed: it did not load, or threw an error or rejected a promise that nothing
     caught; the app ends at once, the error and its stack on standard error
  2  a bad flag or value (a --bundle that is not a readable file)
  3  the script had not hidden the splash screen when the app went idle or its time was up
  4  the device cannot be used (not a directory, damaged, full, another app runs on it))";

// The stand-in's flags. --help and --version answer on standard output and end the process
// (nullopt); anything else the app does not know is a UsageError.
std::optional<Flags> parseFlags(int argc, char** argv, const std::string& name, int& status) {
  Flags flags;
  CLI::App cli("Runs the Liftwright app on a simulated device, as the phone would start it.", name);
  cli.set_version_flag("--version", name + " " LIFTWRIGHT_VERSION);
  std::string device, runFor, bundle;
  cli.add_option("--device", device,
                 "the simulated device (default: $XDG_STATE_HOME/liftwright/device, else "
                 "~/.local/state/liftwright/device); made on first use")
      ->type_name("DIR");
  cli.add_flag("--until-idle", flags.untilIdle,
               "end once no work is queued, no download is in flight and no script timer is pending");
  cli.add_option("--run-for", runFor, "end after this long")->type_name("SECONDS");
  cli.add_option("--open-url", flags.openURL, "launch to open a URL of a scheme the bundle declares")->type_name("URL");
  cli.add_option("--bundle", bundle,
                 "run this script in place of the bundle's main.jsbundle, with the app's other resources "
                 "(also LIFTWRIGHT_BUNDLE)")
      ->type_name("FILE");
  cli.add_flag("--keep-going", flags.keepGoing, "report the script's failures but run on and exit 0");
  cli.footer(std::string("Without --until-idle or --run-for the app runs until SIGINT or SIGTERM.\n\n") +
             exitStatusHelp);
  // CLI11 reads "--device=" as "--device" and takes the next argument for its value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.starts_with("--") && arg.ends_with('=') && arg.find('=') == arg.size() - 1)
      throw UsageError(std::string(arg.substr(0, arg.size() - 1)) + " needs a value");
  }
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& done) {
    status = cli.exit(done);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }

  if (cli.count("--device")) {
    if (device.empty()) throw UsageError("--device needs a value");
    flags.device = device;
  }
  if (cli.count("--run-for")) {
    flags.runFor = parseSeconds(runFor);
    if (!flags.runFor) throw UsageError("--run-for takes a number of seconds, not '" + runFor + "'");
  }
  // An empty LIFTWRIGHT_BUNDLE is as good as none.
  std::string source = "--bundle ";
  if (!cli.count("--bundle")) {
    const char* fromEnvironment = std::getenv("LIFTWRIGHT_BUNDLE");
    bundle = fromEnvironment ? fromEnvironment : "";
    source = "LIFTWRIGHT_BUNDLE=";
  }
  if (!bundle.empty() || cli.count("--bundle")) {
    if (bundle.empty()) throw UsageError("--bundle needs a file");
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(bundle, error);
    const auto type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::not_found) throw UsageError(source + bundle + ": no such file");
    if (type == std::filesystem::file_type::directory)
      throw UsageError(source + bundle + ": a directory, not a script file");
    if (type != std::filesystem::file_type::regular || !std::ifstream(path))
      throw UsageError(source + bundle + ": not a readable file");
    flags.bundle = path;
  }
  return flags;
}

// SIGINT and SIGTERM end the app cleanly. Asio turns them into a callback on a thread of its
// own, away from signal context.
class TerminationSignals {
 public:
  TerminationSignals(dispatch::Mailbox self, std::function<void(int)> onSignal)
      : signals_(self.context(), SIGINT, SIGTERM) {
    signals_.async_wait([onSignal = std::move(onSignal)](const asio::error_code& error, int number) {
      if (!error) onSignal(number);
    });
  }

 private:
  asio::signal_set signals_;
};

bool declaresScheme(const std::string& url) {
  const auto parsed = foundation::URL::string(url);
  const auto scheme = parsed ? parsed->scheme() : std::string();
  if (scheme.empty()) return false;
  for (auto declared : foundation::Bundle::main()->urlSchemes()) {
    for (auto& c : declared) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (declared == scheme) return true;
  }
  return false;
}

// `liftwright-device open URL` hands the URL to the running app's delegate on the main thread,
// as the system does when the user follows a link of the app's scheme.
void routeOpenURL() {
  using Reply = device::ControlChannel::Reply;
  device::ControlChannel::routeAsync("open", [](const std::vector<std::string>& arguments, Reply reply) {
    if (arguments.size() != 1) return reply("error: open takes one URL");
    const auto url = arguments[0];
    if (!declaresScheme(url)) return reply("error: the app does not open URLs like '" + url + "'");
    dispatch::DispatchQueue::main().async([url, reply] {
      LW_VERIFY_THREAD(dispatch::RunLoop::isMainThread(), "main thread");
      auto& application = UIApplication::shared();
      auto delegate = application.delegate();
      const bool handled = delegate && delegate->openURL(application, url, foundation::Value::object());
      if (handled) device::recordEvent("url.opened", {{"url", url}});
      reply(handled ? "ok" : "error: the app did not open '" + url + "'");
    });
  });
}

std::string programName(int argc, char** argv) {
  if (argc < 1 || !argv[0]) return "app";
  return std::filesystem::path(argv[0]).filename().string();
}

// How the run ended, as the driver saw it.
struct Outcome {
  bool signalled = false;          // SIGINT or SIGTERM
  bool failed = false;             // the app's code failed (UIApplication::recordFailure)
  bool launchScreenShown = false;  // the splash screen still covered the app
};

// The process's exit status for a run that launched; says why when it is not 0.
int exitStatus(const std::string& name, const Flags& flags, const Outcome& outcome) {
  if (outcome.failed && !flags.keepGoing) {
    std::cerr << name << ": the script failed (exit status " << ExitStatus::appFailed << "; --keep-going runs on)\n";
    return ExitStatus::appFailed;
  }
  if (outcome.signalled) return ExitStatus::success;
  if (outcome.launchScreenShown) {
    uikitLog.error(
        "The script had not hidden the splash screen (NativeModules.SplashScreen.hide()) when the app "
        "ended");
    if (!flags.keepGoing) return ExitStatus::splashScreenShown;
  }
  return ExitStatus::success;
}

}  // namespace

bool registerDelegateClass(std::string className, DelegateFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.classes.emplace(std::move(className), std::move(factory)).second;
}

std::shared_ptr<UIApplicationDelegate> makeDelegate(std::string_view className) {
  DelegateFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.classes.find(className);
    if (found == r.classes.end()) return nullptr;
    factory = found->second;
  }
  return factory();
}

int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName) {
  const std::string name = programName(argc, argv);
  auto refuse = [&](const std::string& why, int status) {
    std::cerr << name << ": " << why << '\n';
    if (status == ExitStatus::usage) std::cerr << "Run with --help for more information.\n";
    return status;
  };

  // Everything that can be refused is, before the device is touched.
  Flags flags;
  try {
    int answered = ExitStatus::success;
    auto parsed = parseFlags(argc, argv, name, answered);
    if (!parsed) return answered;
    flags = std::move(*parsed);
  } catch (const UsageError& error) {
    return refuse(error.what(), ExitStatus::usage);
  }
  if (flags.bundle) foundation::Bundle::main()->replaceResource("main", "jsbundle", *flags.bundle);
  if (flags.openURL && !declaresScheme(*flags.openURL))
    return refuse("--open-url: the app does not open URLs like '" + *flags.openURL + "'", ExitStatus::usage);
  if (principalClassName && *principalClassName != "UIApplication")
    return refuse("no application class named '" + *principalClassName + "'", ExitStatus::appFailed);
  std::shared_ptr<UIApplicationDelegate> delegate;
  if (delegateClassName) {
    delegate = makeDelegate(*delegateClassName);
    if (!delegate)
      return refuse("no application delegate class named '" + *delegateClassName + "'", ExitStatus::appFailed);
  }
  // One app per device, refused before it touches the device's state or its socket.
  std::optional<device::DeviceLock> deviceLock;
  try {
    deviceLock.emplace(flags.device);
    auto device = std::make_shared<device::Device>(flags.device);
    device::Device::setCurrent(device);
    device->useDeviceClock();
    device::recordEvent("app.started", {{"pid", ::getpid()}});
    // The device starts the app itself to open a URL when it is not running.
    std::error_code unknown;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (!unknown) device->settings().setAppExecutable(executable);
  } catch (const std::exception& error) {
    return refuse(error.what(), ExitStatus::deviceUnusable);
  }

  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> signalled{false};
  auto& application = UIApplication::shared();
  application.setTerminationCondition([&] {
    if (signalled.load()) return true;
    if (application.hasFailed() && !flags.keepGoing) return true;
    if (flags.runFor && std::chrono::steady_clock::now() - started >= *flags.runFor) return true;
    return flags.untilIdle && dispatch::WorkTracker::pending() == 0;
  });
  application.setDelegate(delegate);

  Outcome outcome;
  {
    dispatch::Thread<TerminationSignals> signals("Signals", [&](int) {
      signalled.store(true);
      dispatch::RunLoop::wake();
    });

    // The device reaches the running app through this; an app that cannot serve it still runs.
    static const bool routed = (routeOpenURL(), true);
    static_cast<void>(routed);
    std::unique_ptr<device::ControlChannel> channel;
    try {
      channel = std::make_unique<device::ControlChannel>(device::Device::current()->controlSocket());
    } catch (const std::exception& error) {
      uikitLog.warning(std::string(error.what()) + "; the device cannot reach this app");
    }

    // Makes this thread the main thread before the launch runs on it.
    dispatch::RunLoop::runUntil([] { return true; });

    std::optional<LaunchOptions> launchOptions;
    if (flags.openURL) launchOptions = LaunchOptions{{std::string(LaunchOptionsKey::url), *flags.openURL}};
    LW_VERIFY_THREAD(dispatch::RunLoop::isMainThread(), "main thread");
    if (delegate) delegate->didFinishLaunchingWithOptions(application, launchOptions);

    application.registerForRemoteNotifications();

    // --run-for, signals and failures end the loop through the same condition as --until-idle.
    dispatch::RunLoop::runUntil([&] { return application.isTerminating(); }, std::chrono::milliseconds::max());
    // Read before the app goes: errors of script cut short by the end do not count.
    outcome = {signalled.load(), application.hasFailed(), application.isLaunchScreenShown()};

    // The app goes before the threads its work runs on: the script host joins its own thread.
    channel.reset();
    application.setDelegate(nullptr);
    delegate.reset();
  }

  application.setTerminationCondition(nullptr);
  dispatch::shutdown();
  const int status = exitStatus(name, flags, outcome);
  device::recordEvent("app.exited", {{"pid", ::getpid()}, {"status", status}});
  return status;
}

}  // namespace uikit
