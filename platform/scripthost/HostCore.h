#pragma once
// What a ScriptHost is made of. Members marked "JS thread" are touched only there.

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The whole library, not json_fwd.hpp: Settlement holds a Value, and a member needs its type complete.
#include <nlohmann/json.hpp>

#include "platform/dispatch/Timer.h"
#include "platform/scripthost/BundleSourceMap.h"
#include "platform/scripthost/JSConversion.h"
#include "platform/scripthost/JSThread.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/ScriptHost.h"

namespace scripthost::detail {

class HostCore;

struct PromiseState {
  PromiseState(std::weak_ptr<HostCore> owner, std::uint64_t number) : host(std::move(owner)), id(number) {}
  // Unsettled: lets go of the resolve/reject pair; the script's promise stays pending.
  ~PromiseState();

  std::weak_ptr<HostCore> host;
  std::uint64_t id;
  std::atomic<bool> settled{false};
};

struct Settlement {
  bool fulfilled = true;
  foundation::Value value;  // fulfilled
  std::string code, message;
  std::optional<foundation::Error> error;
};

struct ModuleRecord {
  // Shared with the method calls queued for it, which may still run once the host is gone.
  std::shared_ptr<const ModuleClass> moduleClass;
  std::string name;
  std::shared_ptr<dispatch::DispatchQueue> queue;
  std::shared_ptr<NativeModule> instance;  // guarded by HostCore::mutex_; null until made
};

struct MethodBinding {
  HostCore* core;
  const ModuleRecord* record;
  const ExportedMethod* entry;
  std::shared_ptr<NativeModule> instance;
};

class HostCore : public std::enable_shared_from_this<HostCore> {
 public:
  HostCore(Settings settings, std::vector<ModuleClass> moduleClasses);
  ~HostCore();

  void start();
  void stop();
  bool isRunning() const { return thread_->isAccepting(); }
  bool invoke(std::function<void(JSContextRef)> work);

  void onLoadFinished(std::function<void()> observer);
  void onLoadFailed(std::function<void(const LoadError&)> observer);
  void onUncaughtError(std::function<void(const ScriptError&)> observer);
  LoadState loadState() const;
  std::optional<LoadError> loadError() const;

  std::vector<std::shared_ptr<NativeModule>> modules() const;
  std::shared_ptr<NativeModule> module(std::string_view name) const;
  const Settings& settings() const { return settings_; }
  // Before start() only: nothing else reads the settings yet.
  void setBundleURL(std::optional<std::filesystem::path> url) { settings_.bundleURL = std::move(url); }

  // Any thread; the work hops to the JS thread.
  void settlePromise(std::uint64_t id, Settlement settlement);
  void releasePromise(std::uint64_t id);
  // `delivered` (optional) hears, on the JS thread, the names of the listeners that heard it.
  void emitEvent(std::string moduleName, std::string eventName, std::optional<foundation::Value> body,
                 std::function<void(std::vector<std::string>)> delivered = {});

  // JS thread: callbacks from the script.
  JSValueRef callMethod(JSContextRef ctx, const MethodBinding& binding, std::size_t argc, const JSValueRef argv[],
                        JSValueRef* exception);
  void armTimer(int id, double milliseconds);
  void cancelTimer(int id);
  // `where` for the report ("a timer"); `kind` for ScriptError::kind.
  void reportUncaught(JSValueRef exception, const std::string& where, const char* kind);
  static HostCore* onThisThread();
  static void setTurnLimit(std::chrono::milliseconds limit);
  static bool stopCutScriptShort() { return cutShort_.load(); }

 private:
  static inline std::atomic<bool> cutShort_{false};  // see ScriptHost::stopCutScriptShort
  void makeModules(bool mainQueueOnes);
  void prologue();
  void armLoopCheck();
  void disarmLoopCheck();
  // Arms the loop check unless it is armed.
  void watchTurn();
  static JSValueRef endTurnCallback(JSContextRef ctx, JSObjectRef function, JSObjectRef self, std::size_t argc,
                                    const JSValueRef argv[], JSValueRef* exception);
  void epilogue();
  void load();
  void publishModules();
  void finishLoad(std::optional<LoadError> error);
  ScriptError errorFrom(JSValueRef exception) const;
  // What ended a turn: the turn limit's report when the limit ended it, else the exception's;
  // with the original places when the bundle has a source map.
  ScriptError failureFrom(JSValueRef exception);
  std::string hintFor(std::string_view message) const;
  JSValueRef makeTypeError(const std::string& message) const;
  JSValueRef call(JSObjectRef function, std::initializer_list<JSValueRef> arguments, JSValueRef* exception);
  void settle(std::uint64_t id, const Settlement& settlement);
  // Writes a report of the script's, or counts it when it repeats the one before; false for a
  // repeat. The count is written with the next other report, or at the end.
  bool report(bool error, std::string text);
  void reportRepeats();

  Settings settings_;
  std::vector<std::shared_ptr<const ModuleClass>> classes_;  // fixed at construction
  std::shared_ptr<JSThread> thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  bool started_ = false;
  std::deque<ModuleRecord> records_;  // fixed at start
  LoadState loadState_ = LoadState::notStarted;
  std::optional<LoadError> loadError_;
  std::vector<std::function<void()>> finishedObservers_;
  std::vector<std::function<void(const LoadError&)>> failedObservers_;
  std::vector<std::shared_ptr<const std::function<void(const ScriptError&)>>> errorObservers_;

  // JS thread
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  std::optional<Intrinsics> intrinsics_;
  JSClassRef methodClass_ = nullptr;
  JSObjectRef typeError_ = nullptr;
  // A symbol the host keys its own TypeErrors for refused arguments with: unseen by the script's
  // property listings and JSON, and no name of the script's can clash with it.
  JSValueRef argumentErrorMark_ = nullptr;
  JSObjectRef functionPrototype_ = nullptr;
  JSObjectRef attachModule_ = nullptr, emit_ = nullptr, fireTimer_ = nullptr, runApplication_ = nullptr;
  JSObjectRef turn_ = nullptr;  // the prelude's turn(fn, ...args): calls fn, then ends the loop check
  bool inTurn_ = false;
  std::pair<JSStringRef, JSStringRef> evaluating_{};  // the bundle's source and name, while it loads
  bool loopCheckArmed_ = false;
  std::chrono::steady_clock::time_point turnStarted_;
  std::optional<ScriptError> overrun_;        // set when the turn limit ended the turn under way
  std::optional<BundleSourceMap> sourceMap_;  // made when the first failure is reported
  std::string lastReport_;
  std::size_t repeats_ = 0;
  std::deque<MethodBinding> bindings_;
  std::uint64_t nextPromiseId_ = 1;
  std::unordered_map<std::uint64_t, std::pair<JSObjectRef, JSObjectRef>> promises_;
  int settlingInline_ = 0;  // inside a method of a JS-thread module, called by the script
  std::unordered_map<int, std::shared_ptr<dispatch::Timer>> timers_;
};

}  // namespace scripthost::detail
