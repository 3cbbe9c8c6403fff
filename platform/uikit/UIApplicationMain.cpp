#include "platform/uikit/UIApplicationMain.h"

#include <asio.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/device/ControlChannel.h"
#include "platform/device/Device.h"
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
  std::optional<std::string> openURL;  // the app is launched to open this URL
};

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

// Reads the stand-in's flags, in either "--flag value" or "--flag=value" form. Everything else
// belongs to the app.
Flags parseFlags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto valueOf = [&](std::string_view flag) -> std::optional<std::string> {
      if (arg == flag) {
        if (i + 1 >= argc) throw UsageError(std::string(flag) + " needs a value");
        return std::string(argv[++i]);
      }
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=')
        return std::string(arg.substr(flag.size() + 1));
      return std::nullopt;
    };
    if (arg == "--until-idle") {
      flags.untilIdle = true;
    } else if (auto dir = valueOf("--device")) {
      if (dir->empty()) throw UsageError("--device needs a directory");
      flags.device = *dir;
    } else if (auto url = valueOf("--open-url")) {
      flags.openURL = *url;
    } else if (auto seconds = valueOf("--run-for")) {
      flags.runFor = parseSeconds(*seconds);
      if (!flags.runFor) throw UsageError("--run-for takes a number of seconds, not '" + *seconds + "'");
    }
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
  auto fail = [&](const std::string& why) {
    std::cerr << name << ": " << why << '\n';
    return 1;
  };

  Flags flags;
  try {
    flags = parseFlags(argc, argv);
  } catch (const UsageError& error) {
    return fail(error.what());
  }
  if (principalClassName && *principalClassName != "UIApplication")
    return fail("no application class named '" + *principalClassName + "'");

  std::shared_ptr<UIApplicationDelegate> delegate;
  if (delegateClassName) {
    delegate = makeDelegate(*delegateClassName);
    if (!delegate) return fail("no application delegate class named '" + *delegateClassName + "'");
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
    return fail(error.what());
  }
  if (flags.openURL && !declaresScheme(*flags.openURL))
    return fail("the app does not open URLs like '" + *flags.openURL + "'");

  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> signalled{false};
  auto& application = UIApplication::shared();
  application.setTerminationCondition([&] {
    if (signalled.load()) return true;
    if (flags.runFor && std::chrono::steady_clock::now() - started >= *flags.runFor) return true;
    return flags.untilIdle && dispatch::WorkTracker::pending() == 0;
  });
  application.setDelegate(delegate);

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

    // --run-for and signals end the loop through the same condition as --until-idle.
    dispatch::RunLoop::runUntil([&] { return application.isTerminating(); }, std::chrono::milliseconds::max());

    // The app goes before the threads its work runs on: the script host joins its own thread.
    channel.reset();
    application.setDelegate(nullptr);
    delegate.reset();
  }

  application.setTerminationCondition(nullptr);
  dispatch::shutdown();
  device::recordEvent("app.exited", {{"pid", ::getpid()}, {"status", 0}});
  return 0;
}

}  // namespace uikit
