/*
 * Runs the app from command line to exit status. Flags, URL and class names are checked first,
 * then the session takes the device, the delegate is launched and the main run loop turns until
 * the termination condition holds. Teardown follows a fixed order: serving stops, the delegate
 * goes, then signals and dispatch are shut down. Delegate classes come from a mutex-guarded
 * registry that must be filled before the run starts.
 */
#include "platform/uikit/UIApplicationMain.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/UIApplication.h"
#include "simulator/launch/AppSession.h"
#include "simulator/launch/ExitStatus.h"

namespace uikit {
namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparator lets makeDelegate search with a string_view without building a
  // string.
  std::map<std::string, DelegateFactory, std::less<>> classes;
};

Registry& registry() {
  // Made on first use, so classes can be registered during static initialisation, and never
  // destroyed, so late callers still find it.
  static auto* instance = new Registry();
  return *instance;
}

std::string programName(int argc, char** argv) {
  if (argc < 1 || !argv[0]) return "app";
  return std::filesystem::path(argv[0]).filename().string();
}

}  // namespace

bool registerDelegateClass(std::string className, DelegateFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // emplace leaves an existing entry alone and reports false, so the first registration of a name
  // wins.
  return r.classes.emplace(std::move(className), std::move(factory)).second;
}

std::shared_ptr<UIApplicationDelegate> makeDelegate(std::string_view className) {
  DelegateFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.classes.find(className);
    if (found == r.classes.end()) return nullptr;
    // Copied out so that the factory runs unlocked: a delegate's constructor may then use the
    // registry itself.
    factory = found->second;
  }
  return factory();
}

int UIApplicationMain(int argc, char** argv, std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName) {
  namespace ExitStatus = simulator::ExitStatus;
  const std::string name = programName(argc, argv);
  auto refuse = [&](const std::string& why, int status) {
    std::cerr << name << ": " << why << '\n';
    if (status == ExitStatus::usage) std::cerr << "Run with --help for more information.\n";
    return status;
  };

  // Everything that can be refused is, before the device is touched.
  simulator::LaunchFlags flags;
  try {
    int answered = ExitStatus::success;
    auto parsed = simulator::LaunchFlags::parse(argc, argv, name, answered);
    // No flags means that parse has already settled the run, and answered holds the exit status to
    // return.
    if (!parsed) return answered;
    flags = std::move(*parsed);
  } catch (const simulator::UsageError& error) {
    return refuse(error.what(), ExitStatus::usage);
  }
  // Replaced before the delegate is made, so even its constructor sees the new resource.
  if (flags.bundle) foundation::Bundle::main()->replaceResource("main", "jsbundle", *flags.bundle);
  if (flags.openURL && !UIApplication::declaresURLScheme(*flags.openURL))
    return refuse("--open-url: the app does not open URLs like '" + *flags.openURL + "'", ExitStatus::usage);
  if (principalClassName && *principalClassName != "UIApplication")
    return refuse("no application class named '" + *principalClassName + "'", ExitStatus::appFailed);
  std::shared_ptr<UIApplicationDelegate> delegate;
  // Without a class name the delegate stays null and the app still runs, just with nobody to tell.
  if (delegateClassName) {
    delegate = makeDelegate(*delegateClassName);
    if (!delegate)
      return refuse("no application delegate class named '" + *delegateClassName + "'", ExitStatus::appFailed);
  }
  // Declared outside the try so that a failing constructor can be reported here while a working
  // session lives until the final finish call.
  std::optional<simulator::AppSession> session;
  try {
    session.emplace(flags);
  } catch (const std::exception& error) {
    return refuse(error.what(), ExitStatus::deviceUnusable);
  }

  auto& application = UIApplication::shared();
  // The lambda refers to the local session and flags, while the application outlives this
  // function, so the condition has to be cleared before returning. With keepGoing set, a failure
  // no longer ends the run but still reaches the outcome.
  application.setTerminationCondition(
      [&] { return session->isOver() || (application.hasFailed() && !flags.keepGoing); });
  application.setDelegate(delegate);

  simulator::RunOutcome outcome;
  {
    dispatch::RunLoop::adoptMainThread();
    session->startServing([] { dispatch::RunLoop::wake(); });

    std::optional<LaunchOptions> launchOptions;
    if (flags.openURL) launchOptions = LaunchOptions{{std::string(LaunchOptionsKey::url), *flags.openURL}};
    LW_VERIFY_THREAD(dispatch::RunLoop::isMainThread(), "main thread");
    if (delegate) delegate->didFinishLaunchingWithOptions(application, launchOptions);

    // Comes after the launch callback, so the delegate has finished launching before it hears
    // about a token.
    application.registerForRemoteNotifications();

    // --run-for, signals and failures end the loop through the same condition as --until-idle.
    dispatch::RunLoop::runUntil([&] { return application.isTerminating(); }, std::chrono::milliseconds::max());
    // Read before the app goes: errors of script cut short by the end do not count.
    outcome = {application.hasFailed(), application.isLaunchScreenShown()};
    session->boundTheStop(name);

    // The app goes before the threads its work runs on: the script host joins its own thread.
    session->stopServing();
    // Both the application's reference and the local one must go, or the delegate would outlive
    // this step.
    application.setDelegate(nullptr);
    delegate.reset();
    session->stopSignals();
  }

  application.setTerminationCondition(nullptr);
  dispatch::shutdown();
  return session->finish(name, outcome);
}

}  // namespace uikit
