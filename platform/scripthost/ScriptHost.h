#pragma once
// The script host: one JavaScript thread running one JavaScriptCore context, the native modules
// the script calls, and the globals a React Native style bundle expects (NativeModules,
// NativeEventEmitter, AppRegistry, console, timers).

#include <JavaScriptCore/JSBase.h>
#include <cstdint>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole library, not json_fwd.hpp: Settings holds Values, and a member needs its type complete.
#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/NativeModule.h"

namespace scripthost {

namespace detail {
class HostCore;
}

// The largest script bundle the host loads (64 MiB); a larger one fails the load.
inline constexpr std::uintmax_t maximumBundleSize = std::uintmax_t{64} << 20;

struct Settings {
  // The script bundle; none makes the load fail with "No script URL provided".
  std::optional<std::filesystem::path> bundleURL;
  // The name the bundle registers its root component under with AppRegistry.
  std::string rootComponentName;
  // Handed to the root component; an object.
  foundation::Value initialProperties = foundation::Value::object();
  // What the app was launched with; kept for whoever asks, the script does not see it.
  std::optional<foundation::Value> launchOptions;
};

// An error of the script: why the bundle did not load, or what the script threw (or rejected a
// promise with) that nothing caught. `line` and `sourceURL` are set for errors the script raised.
// When the bundle has a source map (see BundleSourceMap.h), the place and the frames it maps are
// the original ones: "/app/src/timer.ts:12", "g (/app/src/timer.ts:12:11)".
struct ScriptError {
  std::string message;        // "SyntaxError: Unexpected token ';'", "\"Liftwright\" has not been registered"
  std::optional<int> line;    // 1-based
  std::optional<int> column;  // 1-based, when the engine or the map gives one
  std::string sourceURL;      // the bundle's file name, or the original file's path
  // The engine's stack, innermost first, without the host's own frames: "g (main.jsbundle:2:18)",
  // "main.jsbundle:5:8" for code outside a function; one frame for a syntax error.
  std::vector<std::string> stack;
  // Where it escaped the script: "load" (the bundle did not load), "timer", "listener", "promise"
  // (a rejection nothing handled, or a throw in a promise callback of the host's), or
  // "native-argument" (a native method refused its arguments and the script did not catch it).
  std::string kind;  // also "timeout": a turn ran past ScriptHost::setTurnLimit
  // "main.jsbundle:12: SyntaxError: ..." or the bare message when there is no line.
  std::string description() const;
  // The description, then "    at FRAME" on a line of its own for each frame.
  std::string withStack() const;
};
using LoadError = ScriptError;

enum class LoadState { notStarted, loading, finished, failed };

class ScriptHost {
 public:
  // The host publishes its own modules (SourceCode, Linking) and the given classes, in that
  // order. A class whose published name is taken is refused with a warning on standard error.
  explicit ScriptHost(Settings settings, std::vector<ModuleClass> moduleClasses = {});
  // Stops the host (see stop()).
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Does the engine's set-up for the whole process (about a millisecond and a half) on the
  // calling thread, so a launch can run it beside its other work before any host starts. A host
  // that starts first does it itself; either waits for the other.
  static void prepareEngine();

  // The longest one turn of a script may run without returning to the host (its bundle's
  // evaluation, a timer, a listener, a call): past it the turn is ended and reported as an
  // uncaught error of kind "timeout", "the script ran for S s without yielding", with the stack
  // where it was. Zero (the default): no limit. For every host of the process; any thread.
  static void setTurnLimit(std::chrono::milliseconds limit);
  // Whether a stop() of any host of the process has ended script that was still running: a turn
  // that had not returned (a loop) when the host stopped.
  static bool stopCutScriptShort();

  // Creates one instance of each of its module classes, starts the JS thread and loads the
  // bundle there: evaluate it, then run the root component with the initial properties. Returns
  // at once; the outcome reaches the observers below. Modules that require main-queue setup are
  // made on the main queue: inline when called on the main thread, otherwise the load waits for
  // the main run loop to make them. Call once.
  void start();
  // Where the bundle lies, when the host's owner learns it only once the host exists (it asks its
  // delegate with the host). Ignored after start().
  void setBundleURL(std::optional<std::filesystem::path> url);
  // Cancels the script's timers, drops JS work not yet run and joins the JS thread; a script
  // stuck in a loop is interrupted within a quarter of a second. Idempotent; never call it from
  // the JS thread. Module instances stay alive while something holds them, but are no longer
  // connected: their events and promise settlements are dropped, and calls already queued on
  // their method queues still run.
  void stop();
  bool isRunning() const;

  // The one seam for native-to-script calls: runs work on the JS thread with the context,
  // counted as pending work (dispatch::WorkTracker) until it has run. Returns false, and drops
  // the work, before start() and after stop(). Any thread.
  bool invokeOnJSThread(std::function<void(JSContextRef)> work) const;

  // Load observers run on the main queue, each once. One registered after the outcome is known
  // still hears it (queued at once). After a failed load the JS thread keeps running: timers the
  // script set before the failure still fire.
  void onLoadFinished(std::function<void()> observer);
  void onLoadFailed(std::function<void(const LoadError&)> observer);
  // Errors that nothing in the script caught once the load is over or while it runs (thrown by a
  // timer, a listener or a promise callback, or a promise rejected without a handler; the load's
  // own failure goes to onLoadFailed). Each observer hears every later one, on the main queue.
  // Errors of script cut short by stop() are not reported.
  void onUncaughtError(std::function<void(const ScriptError&)> observer);
  LoadState loadState() const;
  std::optional<LoadError> loadError() const;

  // This host's instance of a module, by published name or by type; null if there is none (yet).
  std::shared_ptr<NativeModule> module(std::string_view name) const;
  template <class T>
  std::shared_ptr<T> module() const {
    for (auto& instance : modules())
      if (auto typed = std::dynamic_pointer_cast<T>(instance)) return typed;
    return nullptr;
  }
  std::vector<std::shared_ptr<NativeModule>> modules() const;

  const Settings& settings() const;

 private:
  std::shared_ptr<detail::HostCore> core_;
};

}  // namespace scripthost
