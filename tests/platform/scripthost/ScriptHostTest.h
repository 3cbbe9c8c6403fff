#pragma once
// Runs real bundles in a real host, with a manual clock and small test-only modules that record
// what reaches native code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Value.h"
#include "platform/scripthost/EventEmitter.h"
#include "platform/scripthost/ModuleClass.h"
#include "platform/scripthost/ScriptHost.h"
#include "tests/support/TemporaryDirectory.h"

namespace scripthost::testing {

// What reached one module: one entry per call, in the order the module queue ran them.
class CallLog {
 public:
  struct Call {
    std::string method;
    foundation::Value arguments;  // an array
    bool onMethodQueue = false;
  };
  void add(const NativeModule& module, std::string method, foundation::Value arguments);
  std::vector<Call> calls() const;
  // The `value`s the script passed to note(), in order.
  std::vector<foundation::Value> notes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Published as "Probe": one method per argument kind, one with all five, a promise method and
// note([value]) for the script to report what it saw.
class ProbeModule : public NativeModule {
 public:
  static ModuleClass moduleClass();

  void text(const std::optional<std::string>& value);
  void number(std::optional<double> value);
  void boolean(std::optional<bool> value);
  void array(const std::optional<Array>& value);
  void object(const std::optional<Object>& value);
  void five(const std::optional<std::string>& a, std::optional<double> b, std::optional<bool> c,
            const std::optional<Array>& d, const std::optional<Object>& e) const;
  int none() const;  // returns something, which the script never sees
  void note(const std::optional<Array>& value);
  // how: "resolve", "resolveNull", "twice", "rejectAfterResolve", "reject", "race", "keep", "drop"
  void settle(const std::optional<std::string>& how, Promise promise);

  mutable CallLog log;
  std::vector<Promise> kept;  // module queue only
};

// Published as "TestEmitter", sends "ping" and "pong".
class TestEmitter : public EventEmitter {
 public:
  static ModuleClass moduleClass() { return describeModule<TestEmitter>({.className = "TestEmitter"}); }
  std::vector<std::string> supportedEvents() const override { return {"ping", "pong"}; }
};

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The module classes the host gets: Probe and TestEmitter.
  virtual std::vector<ModuleClass> moduleClasses() const;
  // Writes the bundle, starts a host with moduleClasses() on it and runs the main loop until the load has ended
  // (script timers may still be pending).
  ScriptHost& start(const std::string& source, foundation::Value initialProperties = foundation::Value::object());
  // Runs the main loop until no work is pending anywhere.
  void drain();
  // Evaluates more script in the running host, then drains; returns the exception text, if any.
  std::string evaluate(const std::string& source);

  std::shared_ptr<ProbeModule> probe() const { return host_->module<ProbeModule>(); }
  std::vector<foundation::Value> notes() const { return probe()->log.notes(); }

  // Standard error from here until captured() is called.
  void captureStandardError();
  std::string captured();

  testsupport::TemporaryDirectory directory_;
  std::shared_ptr<dispatch::ManualClock> clock_;
  std::unique_ptr<ScriptHost> host_;
  bool capturing_ = false;
};

}  // namespace scripthost::testing
