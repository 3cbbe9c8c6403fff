/*
 * Implements the fixture that runs a script in a real host, and the probe module that records what
 * the script sends to native code. start() writes the source to a temporary bundle, creates the
 * host and waits for the load; drain() then lets the remaining work finish before a test looks at
 * the log. SetUp installs the manual clock before there is a host, and TearDown removes it only
 * after the host is gone.
 */
#include "tests/platform/scripthost/ScriptHostTest.h"

#include <fstream>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/scripthost/JSConversion.h"

namespace scripthost::testing {
namespace {

// An array of the values as given; braces alone would make [["key", v]] an object.
foundation::Value list(std::initializer_list<foundation::Value> values) {
  foundation::Value result = foundation::Value::array();
  for (const auto& value : values) result.push_back(value);
  return result;
}

foundation::Value nullable(const auto& value) {
  // An empty optional becomes JSON null. Otherwise the compiler picks the branch: a type with a
  // `value` member is unwrapped, while a string, number or boolean is used as it is.
  if (!value) return nullptr;
  if constexpr (requires { value->value; })
    return value->value;
  else
    return *value;
}

}  // namespace

ModuleClass ProbeModule::moduleClass() {
  return describeModule<ProbeModule>({
      .className = "ProbeModule",
      .scriptName = "Probe",
      .methods = {method("text", &ProbeModule::text), method("number", &ProbeModule::number),
                  method("boolean", &ProbeModule::boolean), method("array", &ProbeModule::array),
                  method("object", &ProbeModule::object), method("five", &ProbeModule::five),
                  method("none", &ProbeModule::none), method("note", &ProbeModule::note),
                  method("settle", &ProbeModule::settle)},
  });
}

void CallLog::add(const NativeModule& module, std::string method, foundation::Value arguments) {
  const auto queue = module.methodQueue();
  std::lock_guard lock(mutex_);
  // A module without a queue is logged as not on its queue. The lock is needed because tests read
  // the log from another thread.
  calls_.push_back({std::move(method), std::move(arguments), queue && queue->isCurrent()});
}

std::vector<CallLog::Call> CallLog::calls() const {
  // Callers get a copy made under the lock, so they can walk it while further calls arrive.
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<foundation::Value> CallLog::notes() const {
  // Arguments are stored as a list, so note([x]) is logged as [[x]] and index 0 twice yields x. A
  // null argument gives a null note.
  std::vector<foundation::Value> result;
  for (const Call& call : calls())
    if (call.method == "note") result.push_back(call.arguments[0].is_array() ? call.arguments[0][0] : nullptr);
  return result;
}

void ProbeModule::text(const std::optional<std::string>& value) { log.add(*this, "text", list({nullable(value)})); }
void ProbeModule::number(std::optional<double> value) { log.add(*this, "number", list({nullable(value)})); }
void ProbeModule::boolean(std::optional<bool> value) { log.add(*this, "boolean", list({nullable(value)})); }
void ProbeModule::array(const std::optional<Array>& value) { log.add(*this, "array", list({nullable(value)})); }
void ProbeModule::object(const std::optional<Object>& value) { log.add(*this, "object", list({nullable(value)})); }
void ProbeModule::five(const std::optional<std::string>& a, std::optional<double> b, std::optional<bool> c,
                       const std::optional<Array>& d, const std::optional<Object>& e) const {
  log.add(*this, "five", list({nullable(a), nullable(b), nullable(c), nullable(d), nullable(e)}));
}
int ProbeModule::none() const {
  log.add(*this, "none", foundation::Value::array());
  return 42;
}
void ProbeModule::note(const std::optional<Array>& value) { log.add(*this, "note", list({nullable(value)})); }

void ProbeModule::settle(const std::optional<std::string>& how, Promise promise) {
  log.add(*this, "settle", list({nullable(how)}));
  // A null mode becomes the empty string, which matches no branch, so the promise is dropped
  // unsettled.
  const std::string mode = how.value_or("");
  if (mode == "resolve") {
    promise.resolve({{"ok", true}});
  } else if (mode == "resolveNull") {
    promise.resolve(nullptr);
  } else if (mode == "twice") {
    promise.resolve(1);
    promise.resolve(2);
  } else if (mode == "rejectAfterResolve") {
    promise.resolve("first");
    promise.reject("late", "too late");
  } else if (mode == "reject") {
    promise.reject("error", "Failed to encode data",
                   foundation::Error{"NSCocoaErrorDomain", 3851, "Invalid type in JSON write"});
  } else if (mode == "race") {
    // Copies settled from several threads at once: exactly one settlement may reach the script.
    std::vector<std::thread> threads;
    // Even numbers resolve and odd ones reject, four of each, and every thread holds its own copy
    // of the promise.
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([promise, i] {
        if (i % 2)
          promise.reject("lost", "thread " + std::to_string(i));
        else
          promise.resolve(i);
      });
    // Joining here means all eight attempts are over before settle returns.
    for (auto& thread : threads) thread.join();
  } else if (mode == "keep") {
    kept.push_back(promise);
  }
  // "drop": the promise goes out of scope unsettled.
}

std::vector<ModuleClass> ScriptHostTest::moduleClasses() const {
  return {ProbeModule::moduleClass(), TestEmitter::moduleClass()};
}

void ScriptHostTest::SetUp() {
  clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::Clock::setCurrent(clock_);
}

void ScriptHostTest::TearDown() {
  // Ends a capture that a test left open, for instance after a failed assertion; GoogleTest allows
  // only one at a time.
  if (capturing_) captured();
  // The host goes first, so its timers no longer count as pending when drain() runs. The clock is
  // reset last because that remaining work may still use it.
  host_.reset();
  drain();
  dispatch::Clock::setCurrent(nullptr);
}

ScriptHost& ScriptHostTest::start(const std::string& source, foundation::Value initialProperties) {
  const auto path = directory_.path() / "main.jsbundle";
  // The temporary stream closes at the end of this statement, so the bundle is completely written
  // before the host opens it.
  std::ofstream(path, std::ios::binary) << source;
  host_ = std::make_unique<ScriptHost>(
      Settings{.bundleURL = path, .rootComponentName = "Test", .initialProperties = std::move(initialProperties)},
      moduleClasses());
  host_->start();
  // A load that fails also ends the wait, so tests that care must check the state themselves.
  EXPECT_TRUE(dispatch::RunLoop::runUntil([&] { return host_->loadState() != LoadState::loading; }))
      << "the load never ended";
  return *host_;
}

// A failed assertion returns from this function only; the caller carries on.
void ScriptHostTest::drain() { ASSERT_TRUE(dispatch::RunLoop::runUntilIdle()) << "work never settled"; }

std::string ScriptHostTest::evaluate(const std::string& source) {
  // The text is shared with the lambda, so it stays valid even if the drain gives up before the
  // lambda has run.
  auto result = std::make_shared<std::string>();
  EXPECT_TRUE(host_->invokeOnJSThread([source, result](JSContextRef ctx) {
    JSStringRef script = makeJSString(source);
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    if (exception) *result = toUTF8(ctx, exception);
  }));
  drain();
  return *result;
}

void ScriptHostTest::captureStandardError() {
  ::testing::internal::CaptureStderr();
  capturing_ = true;
}

std::string ScriptHostTest::captured() {
  capturing_ = false;
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace scripthost::testing
