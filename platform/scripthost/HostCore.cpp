#include "platform/scripthost/HostCore.h"

#include <array>
#include <atomic>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadChecker.h"
#include "platform/os/Logger.h"
#include "platform/os/NearestWord.h"
#include "platform/scripthost/JSConversion.h"
#include "platform/scripthost/Linking.h"
#include "platform/scripthost/Prelude.h"
#include "platform/scripthost/SourceCode.h"

// Exported by JavaScriptCore but left out of its public headers.
extern "C" {
void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function, JSValueRef* exception);
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* context);
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
JSStringRef JSContextCreateBacktrace(JSContextRef ctx, unsigned maxStackSize);
}

namespace scripthost::detail {
namespace {

constexpr os::Logger hostLog("scripthost");
// The script's console.
constexpr os::Logger console("script");

thread_local HostCore* threadCore = nullptr;

// Seconds of script time between two checks of whether the host is stopping.
constexpr double kLoopCheckSeconds = 0.25;

// ScriptHost::setTurnLimit, in milliseconds; 0: none.
std::atomic<std::int64_t> turnLimitMs{0};

std::string secondsText(std::chrono::milliseconds length) {
  std::ostringstream text;
  text << static_cast<double>(length.count()) / 1000;
  return text.str();
}

// The report of a turn the turn limit ended, with the engine's backtrace of where it was.
ScriptError overrunAt(JSContextRef ctx, std::chrono::milliseconds limit) {
  ScriptError overrun{"the script ran for " + secondsText(limit) + " s without yielding"};
  overrun.kind = "timeout";
  const JSStringRef trace = JSContextCreateBacktrace(ctx, 32);
  std::istringstream lines(trace ? toUTF8(trace) : std::string());
  if (trace) JSStringRelease(trace);
  // "#0 spin() at main.jsbundle:2" becomes "spin (main.jsbundle:2)", as the engine's own
  // stacks name frames; the host's frames and the engine's native ones are left out.
  static const std::regex frame(R"(#\d+ (.*)\(\) at (.+))");
  std::smatch parts;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, parts, frame)) continue;
    const std::string name = parts[1], place = parts[2];
    if (place.find(kPreludeURL) != std::string::npos || place == "[native code]") continue;
    if (name.empty() || name == "global code") {
      overrun.stack.push_back(place);
    } else {
      std::string shown = name;
      shown.append(" (").append(place).append(")");
      overrun.stack.push_back(std::move(shown));
    }
    // "main.jsbundle:2": the place of the error is the innermost frame's.
    const auto colon = place.rfind(':');
    int number = 0;
    if (!overrun.line && colon != std::string::npos &&
        std::from_chars(place.data() + colon + 1, place.data() + place.size(), number).ptr ==
            place.data() + place.size()) {
      overrun.sourceURL = place.substr(0, colon);
      overrun.line = number;
    }
  }
  return overrun;
}

class JSString {
 public:
  explicit JSString(std::string_view text) : string_(makeJSString(text)) {}
  ~JSString() { JSStringRelease(string_); }
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;
  operator JSStringRef() const { return string_; }

 private:
  JSStringRef string_;
};

JSValueRef get(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  return JSObjectGetProperty(ctx, object, JSString(name), nullptr);
}

JSObjectRef getObject(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  JSValueRef value = get(ctx, object, name);
  return JSValueIsObject(ctx, value) ? JSValueToObject(ctx, value, nullptr) : nullptr;
}

void set(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
         JSPropertyAttributes attributes = kJSPropertyAttributeNone) {
  JSObjectSetProperty(ctx, object, JSString(name), value, attributes, nullptr);
}

JSValueRef string(JSContextRef ctx, std::string_view text) { return JSValueMakeString(ctx, JSString(text)); }

std::string typeName(JSContextRef ctx, JSValueRef value) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return "undefined";
    case kJSTypeNull: return "null";
    case kJSTypeBoolean: return "boolean";
    case kJSTypeNumber: return "number";
    case kJSTypeString: return "string";
    case kJSTypeSymbol: return "symbol";
    case kJSTypeBigInt: return "bigint";
    case kJSTypeObject: break;
  }
  if (JSValueIsArray(ctx, value)) return "array";
  if (JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr))) return "function";
  return "object";
}

bool accepts(JSContextRef ctx, ArgumentKind kind, JSValueRef value) {
  switch (kind) {
    case ArgumentKind::text: return JSValueIsString(ctx, value);
    case ArgumentKind::number: return JSValueIsNumber(ctx, value);
    case ArgumentKind::boolean: return JSValueIsBoolean(ctx, value);
    case ArgumentKind::array: return JSValueIsArray(ctx, value);
    case ArgumentKind::object:
      return JSValueIsObject(ctx, value) && !JSValueIsArray(ctx, value) &&
             !JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr));
  }
  return false;
}

std::string plural(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// ---- callbacks from the script -------------------------------------------------------------

JSValueRef methodCallback(JSContextRef ctx, JSObjectRef function, JSObjectRef, std::size_t argc,
                          const JSValueRef argv[], JSValueRef* exception) {
  const auto* binding = static_cast<const MethodBinding*>(JSObjectGetPrivate(function));
  return binding->core->callMethod(ctx, *binding, argc, argv, exception);
}

JSValueRef logCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc, const JSValueRef argv[],
                       JSValueRef*) {
  if (argc < 2) return JSValueMakeUndefined(ctx);
  const std::string level = toUTF8(ctx, argv[0]);
  if (level == "warn")
    console.warning("warning: " + toUTF8(ctx, argv[1]));
  else if (level == "error")
    console.error("error: " + toUTF8(ctx, argv[1]));
  else
    console.info(toUTF8(ctx, argv[1]));
  return JSValueMakeUndefined(ctx);
}

JSValueRef armTimerCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc, const JSValueRef argv[],
                            JSValueRef*) {
  if (argc >= 2)
    HostCore::onThisThread()->armTimer(JSValueToInt32(ctx, argv[0], nullptr), JSValueToNumber(ctx, argv[1], nullptr));
  return JSValueMakeUndefined(ctx);
}

JSValueRef cancelTimerCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc, const JSValueRef argv[],
                               JSValueRef*) {
  if (argc >= 1) HostCore::onThisThread()->cancelTimer(JSValueToInt32(ctx, argv[0], nullptr));
  return JSValueMakeUndefined(ctx);
}

JSValueRef reportErrorCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc, const JSValueRef argv[],
                               JSValueRef*) {
  // The prelude reports what its listeners threw.
  if (argc >= 1) HostCore::onThisThread()->reportUncaught(argv[0], argc >= 2 ? toUTF8(ctx, argv[1]) : "", "listener");
  return JSValueMakeUndefined(ctx);
}

JSValueRef rejectionCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t argc, const JSValueRef argv[],
                             JSValueRef*) {
  // Called with (promise, reason) once a rejected promise is left without a handler.
  HostCore::onThisThread()->reportUncaught(argc >= 2 ? argv[1] : JSValueMakeUndefined(ctx), "a promise", "promise");
  return JSValueMakeUndefined(ctx);
}

}  // namespace

PromiseState::~PromiseState() {
  if (!settled.load())
    if (auto core = host.lock()) core->releasePromise(id);
}

HostCore::HostCore(Settings settings, std::vector<ModuleClass> moduleClasses)
    : settings_(std::move(settings)), thread_(std::make_shared<JSThread>("com.liftwright.JavaScript")) {
  // The host's own modules come first: an app's module cannot take their names.
  std::vector<ModuleClass> all;
  all.reserve(moduleClasses.size() + 2);
  all.push_back(SourceCode::moduleClass());
  all.push_back(Linking::moduleClass());
  std::move(moduleClasses.begin(), moduleClasses.end(), std::back_inserter(all));
  for (ModuleClass& moduleClass : all) {
    auto taken = std::find_if(classes_.begin(), classes_.end(), [&](const auto& existing) {
      return existing->publishedName() == moduleClass.publishedName();
    });
    if (taken != classes_.end()) {
      hostLog.warning("A module named " + moduleClass.publishedName() + " is already registered (by " +
                      (*taken)->className + "); " + moduleClass.className + " is ignored.");
      continue;
    }
    classes_.push_back(std::make_shared<const ModuleClass>(std::move(moduleClass)));
  }
}

HostCore::~HostCore() {
  // ScriptHost stops before letting go, so the thread is normally joined already.
  stopping_.store(true);
  if (!thread_->isCurrent()) thread_->stop();
}

HostCore* HostCore::onThisThread() { return threadCore; }

// ---- start and stop ------------------------------------------------------------------------

void HostCore::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) throw std::logic_error("a script host starts once");
    started_ = true;
    loadState_ = LoadState::loading;
    for (const auto& moduleClass : classes_) {
      const std::string& name = moduleClass->publishedName();
      std::shared_ptr<dispatch::DispatchQueue> queue;
      if (moduleClass->methodQueue == MethodQueue::javaScriptThread)
        queue = thread_;
      else
        queue = dispatch::DispatchQueue::makeSerial("com.liftwright." + name + "Queue");
      records_.push_back({moduleClass, name, std::move(queue), nullptr});
    }
  }
  thread_->start([this] { prologue(); }, [this] { epilogue(); });
  makeModules(false);
  const bool needsMain = std::any_of(records_.begin(), records_.end(),
                                     [](const ModuleRecord& r) { return r.moduleClass->requiresMainQueueSetup; });
  if (!needsMain || dispatch::RunLoop::isMainThread()) {
    makeModules(true);
    thread_->async([this] { load(); });
    return;
  }
  dispatch::DispatchQueue::main().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->isRunning()) return;
    self->makeModules(true);
    self->thread_->async([raw = self.get()] { raw->load(); });
  });
}

void HostCore::stop() {
  stopping_.store(true);
  thread_->stop();
}

void HostCore::makeModules(bool mainQueueOnes) {
  for (ModuleRecord& record : records_) {
    if (record.moduleClass->requiresMainQueueSetup != mainQueueOnes) continue;
    std::shared_ptr<NativeModule> instance;
    try {
      instance = record.moduleClass->factory();
    } catch (const std::exception& error) {
      hostLog.error("Could not create the module " + record.name + ": " + error.what());
    }
    if (!instance) continue;
    instance->attach(weak_from_this(), record.name, record.queue);
    std::lock_guard lock(mutex_);
    record.instance = std::move(instance);
  }
}

bool HostCore::invoke(std::function<void(JSContextRef)> work) {
  if (!thread_->isAccepting()) return false;
  thread_->async([this, work = std::move(work)] {
    // What the work runs in the engine is watched as the host's own turns are (see call()).
    watchTurn();
    work(ctx_);
    disarmLoopCheck();
  });
  return true;
}

// ---- the JS thread -------------------------------------------------------------------------

void HostCore::prologue() {
  threadCore = this;
  group_ = JSContextGroupCreate();
  ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
  intrinsics_.emplace(ctx_);
  JSObjectRef global = JSContextGetGlobalObject(ctx_);

  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "NativeMethod";
  definition.callAsFunction = methodCallback;
  methodClass_ = JSClassCreate(&definition);

  typeError_ = getObject(ctx_, global, "TypeError");
  functionPrototype_ = getObject(ctx_, getObject(ctx_, global, "Function"), "prototype");
  JSValueProtect(ctx_, typeError_);
  JSValueProtect(ctx_, functionPrototype_);
  argumentErrorMark_ = JSValueMakeSymbol(ctx_, JSString("native argument refused"));
  JSValueProtect(ctx_, argumentErrorMark_);

  JSObjectRef hooks = JSObjectMake(ctx_, nullptr, nullptr);
  auto hook = [&](const char* name, JSObjectCallAsFunctionCallback callback) {
    set(ctx_, hooks, name, JSObjectMakeFunctionWithCallback(ctx_, JSString(name), callback));
  };
  hook("log", logCallback);
  hook("armTimer", armTimerCallback);
  hook("cancelTimer", cancelTimerCallback);
  hook("reportError", reportErrorCallback);
  hook("endTurn", endTurnCallback);

  JSValueRef exception = nullptr;
  JSValueRef factory = JSEvaluateScript(ctx_, JSString(kPrelude), nullptr, JSString(kPreludeURL), 1, &exception);
  JSValueRef entries = exception ? nullptr : call(JSValueToObject(ctx_, factory, nullptr), {hooks}, &exception);
  if (exception) {
    // Only a broken build gets here; the load will report it.
    hostLog.error("The host's own script failed: " + errorFrom(exception).description());
    return;
  }
  JSObjectRef entryObject = JSValueToObject(ctx_, entries, nullptr);
  for (auto [name, slot] :
       {std::pair{"attachModule", &attachModule_}, std::pair{"emit", &emit_}, std::pair{"fireTimer", &fireTimer_},
        std::pair{"runApplication", &runApplication_}, std::pair{"turn", &turn_}}) {
    *slot = getObject(ctx_, entryObject, name);
    JSValueProtect(ctx_, *slot);
  }

  JSGlobalContextSetUnhandledRejectionCallback(ctx_, JSObjectMakeFunctionWithCallback(ctx_, nullptr, rejectionCallback),
                                               nullptr);
}

void HostCore::epilogue() {
  reportRepeats();
  for (auto& [id, timer] : timers_) timer->cancel();
  timers_.clear();
  for (auto& [id, pair] : promises_) {
    JSValueUnprotect(ctx_, pair.first);
    JSValueUnprotect(ctx_, pair.second);
  }
  promises_.clear();
  for (JSObjectRef kept : {typeError_, functionPrototype_, attachModule_, emit_, fireTimer_, runApplication_, turn_})
    if (kept) JSValueUnprotect(ctx_, kept);
  if (argumentErrorMark_) JSValueUnprotect(ctx_, argumentErrorMark_);
  bindings_.clear();
  intrinsics_.reset();
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
  JSClassRelease(methodClass_);
  ctx_ = nullptr;
  threadCore = nullptr;
}

void HostCore::armLoopCheck() {
  // A script stuck in a loop is asked at this pace whether to go on, so stop() can end it. The
  // engine checks once per limit and does not count again on its own, so each check that lets
  // the script go on arms the next one.
  loopCheckArmed_ = true;
  JSContextGroupSetExecutionTimeLimit(
      group_, kLoopCheckSeconds,
      [](JSContextRef ctx, void* context) {
        auto* core = static_cast<HostCore*>(context);
        if (core->stopping_.load()) return true;
        const auto limit = std::chrono::milliseconds(turnLimitMs.load());
        if (limit.count() > 0 && std::chrono::steady_clock::now() - core->turnStarted_ >= limit) {
          // Where it was, read now: the exception that ends the turn has no stack of its own.
          core->overrun_ = overrunAt(ctx, limit);
          return true;
        }
        core->armLoopCheck();
        return false;
      },
      this);
}

void HostCore::watchTurn() {
  if (loopCheckArmed_) return;
  turnStarted_ = std::chrono::steady_clock::now();
  armLoopCheck();
}

void HostCore::setTurnLimit(std::chrono::milliseconds limit) {
  turnLimitMs.store(std::max<std::int64_t>(0, limit.count()));
}

ScriptError HostCore::failureFrom(JSValueRef exception) {
  ScriptError error = overrun_ ? std::move(*overrun_) : errorFrom(exception);
  overrun_.reset();
  if (!settings_.bundleURL) return error;
  if (!sourceMap_) sourceMap_.emplace(*settings_.bundleURL);
  // The bundle's own places stay in the debug log.
  const bool debugging = hostLog.isEnabled(os::LogLevel::debug);
  const std::string generated = debugging ? error.withStack() : std::string();
  if (sourceMap_->apply(error) && debugging)
    hostLog.debug("Mapped by " + sourceMap_->mapName() + "; in the bundle: " + generated);
  return error;
}

void HostCore::disarmLoopCheck() {
  if (!loopCheckArmed_) return;
  loopCheckArmed_ = false;
  JSContextGroupClearExecutionTimeLimit(group_);
}

JSValueRef HostCore::call(JSObjectRef function, std::initializer_list<JSValueRef> arguments, JSValueRef* exception) {
  // Called back from the script: the turn under way goes on.
  if (inTurn_ || !turn_)
    return JSObjectCallAsFunction(ctx_, function, nullptr, arguments.size(), arguments.begin(), exception);
  // A turn of the host's: the loop check watches it, and the prelude's turn() ends the check as
  // the script's code returns, before the engine runs the promise jobs it queued. The check
  // costs the engine a reading of the thread's processor time at every entry, and each promise
  // job is an entry of its own: a chain of them would pay it per step. A loop in a promise job is
  // ended by the bound on a stop instead.
  std::array<JSValueRef, 5> all{};
  all.fill(JSValueMakeUndefined(ctx_));
  all[0] = function;
  std::copy_n(arguments.begin(), std::min<std::size_t>(arguments.size(), all.size() - 1), all.begin() + 1);
  inTurn_ = true;
  watchTurn();
  JSValueRef result = JSObjectCallAsFunction(ctx_, turn_, nullptr, all.size(), all.data(), exception);
  inTurn_ = false;
  disarmLoopCheck();  // when the turn was ended from outside, its end never ran
  return result;
}

JSValueRef HostCore::endTurnCallback(JSContextRef, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[],
                                     JSValueRef*) {
  if (auto* core = threadCore) core->disarmLoopCheck();
  return nullptr;
}

void HostCore::publishModules() {
  std::vector<std::pair<const ModuleRecord*, std::shared_ptr<NativeModule>>> published;
  {
    std::lock_guard lock(mutex_);
    for (const ModuleRecord& record : records_)
      if (record.instance) published.emplace_back(&record, record.instance);
  }
  for (auto& [record, instance] : published) {
    JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
    const auto constants = instance->constantsToExport();
    if (constants.is_object())
      for (const auto& [key, value] : constants.items())
        set(ctx_, object, key, toJS(ctx_, value), kJSPropertyAttributeReadOnly);
    for (const ExportedMethod& entry : record->moduleClass->methods) {
      MethodBinding& binding = bindings_.emplace_back(MethodBinding{this, record, &entry, instance});
      JSObjectRef function = JSObjectMake(ctx_, methodClass_, &binding);
      // Named first: Function.prototype's read-only name would refuse the write afterwards.
      set(ctx_, function, "name", string(ctx_, entry.name),
          kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum);
      // Lets the script use call, apply and bind on native methods like on its own functions.
      JSObjectSetPrototype(ctx_, function, functionPrototype_);
      set(ctx_, object, entry.name, function);
    }
    call(attachModule_, {string(ctx_, record->name), object}, nullptr);
  }
}

void HostCore::load() {
  if (!runApplication_) return finishLoad(LoadError{"The script host could not set up its globals"});
  publishModules();
  if (!settings_.bundleURL) return finishLoad(LoadError{"No script URL provided"});
  const std::filesystem::path& path = *settings_.bundleURL;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return finishLoad(LoadError{"Could not read the script bundle " + path.string() + ": " +
                                (std::filesystem::exists(path, error) ? "not a file" : "no such file")});
  // Read once into a string of its size, handed to the engine and let go before it runs: the
  // engine's own copy is the only one left while the script runs.
  std::string source;
  {
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > maximumBundleSize)
      return finishLoad(LoadError{"The script bundle " + path.string() + " is " + std::to_string(size) +
                                  " bytes; a bundle may have at most " + std::to_string(maximumBundleSize) +
                                  " bytes (64 MiB)"});
    std::ifstream file(path, std::ios::binary);
    source.resize(error ? 0 : static_cast<std::size_t>(size));
    file.read(source.data(), static_cast<std::streamsize>(source.size()));
    if (!file || file.gcount() != static_cast<std::streamsize>(source.size()))
      return finishLoad(LoadError{"Could not read the script bundle " + path.string() + ": " +
                                  (errno ? std::strerror(errno) : "it changed while it was read")});
  }
  JSStringRef script = makeSourceJSString(source);
  source = std::string();
  JSValueRef exception = nullptr;
  {
    // The bundle's own code runs as a turn of the host's (see call()): inside the prelude's turn(),
    // so that the promise jobs it queues run once the turn has ended.
    const JSString url(path.filename().string());
    evaluating_ = {script, url};
    // A function without a name, as a module's method is: no frame of its own in a stack.
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Evaluate";
    definition.callAsFunction = [](JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[],
                                   JSValueRef* thrown) {
      const auto [bundle, name] = threadCore->evaluating_;
      return JSEvaluateScript(ctx, bundle, nullptr, name, 1, thrown);
    };
    JSClassRef evaluateClass = JSClassCreate(&definition);
    JSObjectRef evaluate = JSObjectMake(ctx_, evaluateClass, nullptr);
    JSClassRelease(evaluateClass);
    call(evaluate, {}, &exception);
    evaluating_ = {};
  }
  JSStringRelease(script);
  if (exception) return finishLoad(failureFrom(exception));

  JSValueRef registered =
      call(runApplication_, {string(ctx_, settings_.rootComponentName), toJS(ctx_, settings_.initialProperties)},
           &exception);
  if (exception) return finishLoad(failureFrom(exception));
  if (!JSValueIsBoolean(ctx_, registered)) {
    // The keys that are registered, and the nearest: a typo or another app's name is the usual cause.
    std::vector<std::string> keys;
    if (JSValueIsArray(ctx_, registered)) {
      JSObjectRef list = JSValueToObject(ctx_, registered, nullptr);
      const auto count = JSValueToNumber(ctx_, get(ctx_, list, "length"), nullptr);
      for (unsigned i = 0; i < count && i < 20; ++i)
        keys.push_back(toUTF8(ctx_, JSObjectGetPropertyAtIndex(ctx_, list, i, nullptr)));
    }
    std::string known;
    for (const auto& key : keys) known += (known.empty() ? "\"" : ", \"") + key + "\"";
    const std::vector<std::string_view> candidates(keys.begin(), keys.end());
    return finishLoad(LoadError{"\"" + settings_.rootComponentName + "\" has not been registered" +
                                os::didYouMean(settings_.rootComponentName, candidates) +
                                (known.empty() ? std::string(" (AppRegistry.registerComponent registered nothing)")
                                               : " (registered: " + known + ")")});
  }
  finishLoad(std::nullopt);
}

void HostCore::finishLoad(std::optional<LoadError> error) {
  std::vector<std::function<void()>> finished;
  std::vector<std::function<void(const LoadError&)>> failed;
  {
    std::lock_guard lock(mutex_);
    if (loadState_ != LoadState::loading) return;
    loadState_ = error ? LoadState::failed : LoadState::finished;
    loadError_ = error;
    finished.swap(finishedObservers_);
    failed.swap(failedObservers_);
  }
  if (error) {
    // Whatever it was that stopped it (a throw, a refused native argument), the bundle did not
    // load; only a turn that never yielded keeps its own kind.
    if (error->kind != "timeout") error->kind = "load";
    hostLog.error("The script failed to load: " + error->withStack());
    for (auto& observer : failed)
      dispatch::DispatchQueue::main().async([observer = std::move(observer), error = *error] { observer(error); });
  } else {
    for (auto& observer : finished) dispatch::DispatchQueue::main().async(std::move(observer));
  }
}

namespace {

// One line of the engine's stack ("g@main.jsbundle:2:18", "global code@main.jsbundle:5:8",
// "@[native code]") as the host shows it; none for the host's own frames.
std::optional<std::string> frameFrom(std::string_view line) {
  const auto at = line.find('@');
  std::string_view function = at == std::string_view::npos ? std::string_view() : line.substr(0, at);
  const std::string_view location = at == std::string_view::npos ? line : line.substr(at + 1);
  if (location.empty() || location.starts_with(kPreludeURL)) return std::nullopt;
  // A native function without a name (a module's method) tells nothing the next frame does not.
  if (function.empty() && location == "[native code]") return std::nullopt;
  if (function.empty() || function == "global code" || function == "module code") return std::string(location);
  return std::string(function) + " (" + std::string(location) + ")";
}

// "main.jsbundle:5:8" of a frame: the file, and the line when it is a number.
std::optional<std::pair<std::string, int>> placeOf(std::string_view frame) {
  if (const auto open = frame.rfind(" ("); open != std::string_view::npos && frame.ends_with(')'))
    frame = frame.substr(open + 2, frame.size() - open - 3);
  const auto lastColon = frame.rfind(':');
  if (lastColon == std::string_view::npos) return std::nullopt;
  const auto lineColon = frame.rfind(':', lastColon - 1);
  if (lineColon == std::string_view::npos || lineColon == 0) return std::nullopt;
  int line = 0;
  const auto digits = frame.substr(lineColon + 1, lastColon - lineColon - 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{std::string(frame.substr(0, lineColon)), line};
}

}  // namespace

ScriptError HostCore::errorFrom(JSValueRef exception) const {
  ScriptError error{toUTF8(ctx_, exception)};
  error.message += hintFor(error.message);
  if (!JSValueIsObject(ctx_, exception)) return error;
  JSObjectRef object = JSValueToObject(ctx_, exception, nullptr);
  if (JSValueToBoolean(ctx_, JSObjectGetPropertyForKey(ctx_, object, argumentErrorMark_, nullptr)))
    error.kind = "native-argument";
  // The script may write these too: only a whole number an int holds is a place.
  auto placeNumber = [&](const char* name) -> std::optional<int> {
    JSValueRef value = get(ctx_, object, name);
    if (!JSValueIsNumber(ctx_, value)) return std::nullopt;
    const double number = JSValueToNumber(ctx_, value, nullptr);
    if (!(number >= 0 && number <= std::numeric_limits<int>::max()) || number != std::floor(number))
      return std::nullopt;
    return static_cast<int>(number);
  };
  error.line = placeNumber("line");
  if (error.line) error.column = placeNumber("column");
  JSValueRef url = get(ctx_, object, "sourceURL");
  if (JSValueIsString(ctx_, url)) error.sourceURL = toUTF8(ctx_, url);
  JSValueRef stack = get(ctx_, object, "stack");
  if (JSValueIsString(ctx_, stack)) {
    // The script may write its own stack: what is shown of it stays small.
    constexpr std::size_t maxFrames = 64, maxFrameBytes = 512;
    const std::string text = toUTF8(ctx_, stack);
    std::string_view rest = text;
    std::size_t left = 0;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      if (auto frame = frameFrom(rest.substr(0, end))) {
        if (error.stack.size() == maxFrames) {
          ++left;
        } else {
          if (frame->size() > maxFrameBytes) {
            std::size_t cut = maxFrameBytes;
            while (cut > 0 && (static_cast<unsigned char>((*frame)[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            frame->replace(cut, std::string::npos, "...");
          }
          error.stack.push_back(std::move(*frame));
        }
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (left) error.stack.push_back("... " + std::to_string(left) + " more");
  }
  // Raised by the host's own code for the script (a bad argument to setTimeout): told where the
  // script called it.
  if (error.sourceURL == kPreludeURL) {
    error.line.reset();
    error.column.reset();
    error.sourceURL.clear();
    for (const auto& frame : error.stack)
      if (auto place = placeOf(frame)) {
        error.sourceURL = place->first;
        error.line = place->second;
        break;
      }
  }
  // An error with no stack of its own (a syntax error raised with no caller): its place is its
  // one frame.
  if (error.stack.empty() && error.line && !error.sourceURL.empty()) {
    std::string frame = error.sourceURL + ":" + std::to_string(*error.line);
    if (error.column) frame += ":" + std::to_string(*error.column);
    error.stack.push_back(std::move(frame));
  }
  return error;
}

void HostCore::reportUncaught(JSValueRef exception, const std::string& where, const char* kind) {
  LW_VERIFY_THREAD(threadCore == this, "JS thread");
  // Stopping ends script that still runs, which the engine reports as an uncaught error.
  if (stopping_.load() && !overrun_) {
    cutShort_.store(true);
    report(false, "The script was still running in " + (where.empty() ? "the host" : where) + " when the host stopped");
    return;
  }
  ScriptError error = failureFrom(exception);
  if (error.kind.empty()) error.kind = kind;
  if (!report(true, "Uncaught error" + (where.empty() ? "" : " in " + where) + ": " + error.withStack())) return;
  std::lock_guard lock(mutex_);
  for (const auto& observer : errorObservers_)
    dispatch::DispatchQueue::main().async([observer, error] { (*observer)(error); });
}

bool HostCore::report(bool error, std::string text) {
  // A storm of the same failure (a rejection in a loop) is one report and a count.
  if (text == lastReport_) {
    ++repeats_;
    return false;
  }
  reportRepeats();
  if (error)
    hostLog.error(text);
  else
    hostLog.warning(text);
  lastReport_ = std::move(text);
  return true;
}

void HostCore::reportRepeats() {
  if (repeats_ == 0) return;
  hostLog.warning("(the report above came " + std::to_string(repeats_) + " more time" + (repeats_ == 1 ? "" : "s") +
                  ")");
  repeats_ = 0;
}

JSValueRef HostCore::makeTypeError(const std::string& message) const {
  JSValueRef argument = string(ctx_, message);
  return JSObjectCallAsConstructor(ctx_, typeError_, 1, &argument, nullptr);
}

// What the report adds to the engine's words for the usual slips; the script's objects stay as
// they are. Only the message's start is read: a script may throw megabytes.
std::string HostCore::hintFor(std::string_view message) const {
  message = message.substr(0, 1024);
  std::vector<std::string_view> modules;
  for (const ModuleRecord& record : records_) modules.emplace_back(record.name);
  // "NativeModules.WorkoutWidgetModule.startActivty is not a function": a module's method, or a
  // module, that is not there.
  static const std::regex notAFunction(R"(([A-Za-z_$][\w$]*)\.([A-Za-z_$][\w$]*) is not a function)");
  // "undefined is not an object (evaluating 'NativeModules.WorkoutWidgetModul.startActivity')"
  static const std::regex noModule(R"(evaluating 'NativeModules\.([A-Za-z_$][\w$]*)\.)");
  std::match_results<std::string_view::const_iterator> found;
  if (std::regex_search(message.begin(), message.end(), found, notAFunction)) {
    const std::string owner = found[1], name = found[2];
    if (owner == "NativeModules") return os::didYouMean(name, modules);
    for (const ModuleRecord& record : records_) {
      if (record.name != owner) continue;
      std::vector<std::string_view> methods;
      for (const auto& method : record.moduleClass->methods) methods.emplace_back(method.name);
      return os::didYouMean(name, methods);
    }
  } else if (std::regex_search(message.begin(), message.end(), found, noModule)) {
    return os::didYouMean(std::string(found[1]), modules);
  }
  // An ES module's `import` or `export`: the engine reads the bundle as a classic script.
  if (message.find("import call expects") != std::string_view::npos ||
      message.find("Unexpected keyword 'export'") != std::string_view::npos ||
      message.find("Cannot use import statement outside a module") != std::string_view::npos)
    return " (the bundle is run as a classic script, as React Native runs it: bundle its modules into one "
           "script, e.g. esbuild --bundle --format=iife)";
  return {};
}

// ---- methods -------------------------------------------------------------------------------

JSValueRef HostCore::callMethod(JSContextRef ctx, const MethodBinding& binding, std::size_t argc,
                                const JSValueRef argv[], JSValueRef* exception) {
  LW_VERIFY_THREAD(threadCore == this, "JS thread");
  const ExportedMethod& entry = *binding.entry;
  auto fail = [&](const std::string& problem) {
    *exception = makeTypeError(binding.record->name + "." + entry.name + ": " + problem);
    if (*exception && JSValueIsObject(ctx_, *exception))
      JSObjectSetPropertyForKey(ctx_, JSValueToObject(ctx_, *exception, nullptr), argumentErrorMark_,
                                JSValueMakeBoolean(ctx_, true), kJSPropertyAttributeDontEnum, nullptr);
    return nullptr;
  };
  if (argc != entry.arguments.size())
    return fail("expects " + plural(entry.arguments.size(), "argument") + ", got " + std::to_string(argc));

  std::vector<foundation::Value> values;
  values.reserve(argc);
  ArgumentConverter converter(ctx, *intrinsics_);
  for (std::size_t i = 0; i < argc; ++i) {
    const ArgumentKind kind = entry.arguments[i];
    const std::string position = "argument " + std::to_string(i + 1);
    if (JSValueIsUndefined(ctx, argv[i]) || JSValueIsNull(ctx, argv[i])) {
      values.emplace_back(nullptr);
    } else if (!accepts(ctx, kind, argv[i])) {
      return fail(position + " must be " + std::string(describe(kind)) + ", got " + typeName(ctx, argv[i]));
    } else if (kind == ArgumentKind::number) {
      values.emplace_back(JSValueToNumber(ctx, argv[i], nullptr));
    } else if (kind == ArgumentKind::boolean) {
      values.emplace_back(JSValueToBoolean(ctx, argv[i]));
    } else {
      try {
        values.push_back(kind == ArgumentKind::text ? foundation::Value(converter.text(argv[i]))
                                                    : converter.value(argv[i]));
      } catch (const ConversionError& error) {
        fail(position + " " + error.what());
        // What the script threw stays reachable from the TypeError.
        if (converter.thrown() && *exception && JSValueIsObject(ctx_, *exception))
          set(ctx_, JSValueToObject(ctx_, *exception, nullptr), "cause", converter.thrown(),
              kJSPropertyAttributeDontEnum);
        return nullptr;
      }
    }
  }

  std::shared_ptr<PromiseState> promise;
  JSValueRef result = JSValueMakeUndefined(ctx);
  if (entry.isPromise) {
    JSObjectRef resolve = nullptr, reject = nullptr;
    result = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
    if (!result) return nullptr;
    JSValueProtect(ctx, resolve);
    JSValueProtect(ctx, reject);
    const std::uint64_t id = nextPromiseId_++;
    promises_.emplace(id, std::pair{resolve, reject});
    promise = std::make_shared<PromiseState>(weak_from_this(), id);
  }
  if (binding.record->queue.get() == thread_.get()) {
    // A module of the JS thread runs at the call. What it settles there is settled at once, so
    // the script's reactions run once its turn is over, as for any settled promise, without a
    // trip through the thread's queue and a new entry into the engine.
    ++settlingInline_;
    try {
      entry.invoke(*binding.instance, values, std::move(promise));
    } catch (const std::exception& error) {
      hostLog.error("uncaught exception in " + binding.record->name + "." + entry.name + ": " + error.what());
    }
    --settlingInline_;
    return result;
  }
  // The class holds `entry`: the call keeps it alive, as it may run after the host is gone.
  binding.record->queue->async(
      [instance = binding.instance, moduleClass = binding.record->moduleClass, &entry, values = std::move(values),
       promise = std::move(promise)]() mutable { entry.invoke(*instance, values, std::move(promise)); });
  return result;
}

// ---- promises ------------------------------------------------------------------------------

void HostCore::settlePromise(std::uint64_t id, Settlement settlement) {
  if (threadCore == this && settlingInline_ > 0) return settle(id, settlement);
  invoke([this, id, settlement = std::move(settlement)](JSContextRef) { settle(id, settlement); });
}

void HostCore::settle(std::uint64_t id, const Settlement& settlement) {
  auto slot = promises_.find(id);
  if (slot == promises_.end()) return;
  auto [resolve, reject] = slot->second;
  promises_.erase(slot);
  JSValueRef argument;
  if (settlement.fulfilled) {
    argument = toJS(ctx_, settlement.value);
  } else {
    JSValueRef message = string(ctx_, settlement.message);
    JSObjectRef error = JSObjectMakeError(ctx_, 1, &message, nullptr);
    set(ctx_, error, "code", string(ctx_, settlement.code));
    if (settlement.error) {
      JSObjectRef native = JSObjectMake(ctx_, nullptr, nullptr);
      set(ctx_, native, "domain", string(ctx_, settlement.error->domain));
      set(ctx_, native, "code", JSValueMakeNumber(ctx_, static_cast<double>(settlement.error->code)));
      set(ctx_, native, "localizedDescription", string(ctx_, settlement.error->localizedDescription));
      set(ctx_, error, "nativeError", native);
    }
    argument = error;
  }
  JSValueRef exception = nullptr;
  call(settlement.fulfilled ? resolve : reject, {argument}, &exception);
  if (exception) reportUncaught(exception, "a promise callback", "promise");
  JSValueUnprotect(ctx_, resolve);
  JSValueUnprotect(ctx_, reject);
}

void HostCore::releasePromise(std::uint64_t id) {
  invoke([this, id](JSContextRef) {
    auto slot = promises_.find(id);
    if (slot == promises_.end()) return;
    JSValueUnprotect(ctx_, slot->second.first);
    JSValueUnprotect(ctx_, slot->second.second);
    promises_.erase(slot);
  });
}

// ---- events and timers ---------------------------------------------------------------------

void HostCore::emitEvent(std::string moduleName, std::string eventName, std::optional<foundation::Value> body,
                         std::function<void(std::vector<std::string>)> delivered) {
  invoke([this, moduleName = std::move(moduleName), eventName = std::move(eventName), body = std::move(body),
          delivered = std::move(delivered)](JSContextRef) {
    JSValueRef exception = nullptr;
    JSValueRef heard =
        call(emit_,
             {string(ctx_, moduleName), string(ctx_, eventName), body ? toJS(ctx_, *body) : JSValueMakeUndefined(ctx_)},
             &exception);
    if (exception) reportUncaught(exception, "a listener for \"" + eventName + "\"", "listener");
    if (!delivered) return;
    std::vector<std::string> listeners;
    if (heard && JSValueIsArray(ctx_, heard)) {
      JSObjectRef list = JSValueToObject(ctx_, heard, nullptr);
      const auto count = JSValueToNumber(ctx_, get(ctx_, list, "length"), nullptr);
      for (unsigned i = 0; i < count; ++i)
        listeners.push_back(toUTF8(ctx_, JSObjectGetPropertyAtIndex(ctx_, list, i, nullptr)));
    }
    delivered(std::move(listeners));
  });
}

void HostCore::armTimer(int id, double milliseconds) {
  LW_VERIFY_THREAD(threadCore == this, "JS thread");
  // Longer delays than a 32-bit millisecond count are clamped, as browsers do.
  milliseconds = std::clamp(std::isnan(milliseconds) ? 0.0 : milliseconds, 0.0, 2147483647.0);
  const auto deadline =
      dispatch::Clock::current()->now() +
      std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double, std::milli>(milliseconds));
  auto timer = thread_->asyncAfter(
      deadline,
      [this, id] {
        timers_.erase(id);
        JSValueRef exception = nullptr;
        call(fireTimer_, {JSValueMakeNumber(ctx_, id)}, &exception);
        if (exception) reportUncaught(exception, "a timer", "timer");
      },
      /*keepsAlive*/ true);
  auto& slot = timers_[id];
  if (slot) slot->cancel();
  slot = std::move(timer);
}

void HostCore::cancelTimer(int id) {
  LW_VERIFY_THREAD(threadCore == this, "JS thread");
  auto timer = timers_.find(id);
  if (timer == timers_.end()) return;
  timer->second->cancel();
  timers_.erase(timer);
}

// ---- observers and lookups -----------------------------------------------------------------

void HostCore::onLoadFinished(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  if (loadState_ == LoadState::finished)
    dispatch::DispatchQueue::main().async(std::move(observer));
  else if (loadState_ == LoadState::notStarted || loadState_ == LoadState::loading)
    finishedObservers_.push_back(std::move(observer));
}

void HostCore::onLoadFailed(std::function<void(const LoadError&)> observer) {
  std::lock_guard lock(mutex_);
  if (loadState_ == LoadState::failed)
    dispatch::DispatchQueue::main().async([observer = std::move(observer), error = *loadError_] { observer(error); });
  else if (loadState_ == LoadState::notStarted || loadState_ == LoadState::loading)
    failedObservers_.push_back(std::move(observer));
}

void HostCore::onUncaughtError(std::function<void(const ScriptError&)> observer) {
  std::lock_guard lock(mutex_);
  errorObservers_.push_back(std::make_shared<const std::function<void(const ScriptError&)>>(std::move(observer)));
}

LoadState HostCore::loadState() const {
  std::lock_guard lock(mutex_);
  return loadState_;
}

std::optional<LoadError> HostCore::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

std::vector<std::shared_ptr<NativeModule>> HostCore::modules() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<NativeModule>> result;
  for (const ModuleRecord& record : records_)
    if (record.instance) result.push_back(record.instance);
  return result;
}

std::shared_ptr<NativeModule> HostCore::module(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const ModuleRecord& record : records_)
    if (record.name == name) return record.instance;
  return nullptr;
}

}  // namespace scripthost::detail
