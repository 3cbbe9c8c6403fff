#include <cmath>

#include "tests/platform/scripthost/ScriptHostTest.h"

namespace scripthost::testing {
namespace {

using foundation::Value;

struct Case {
  const char* call;   // script; NativeModules.Probe is `P`
  const char* error;  // the TypeError's message, or "" when the method must run
  Value received;     // what the method got, when it ran
};

// Each case runs in its own try block; the script then notes the case's number and the error it
// saw. Notes and Probe's methods share Probe's queue, so the log tells whether the method ran.
std::string bundleFor(const std::vector<Case>& cases) {
  std::string source =
      "const P = NativeModules.Probe;\n"
      "AppRegistry.registerComponent('Test', () => () => {});\n";
  for (std::size_t i = 0; i < cases.size(); ++i)
    source += "try { " + std::string(cases[i].call) + "; P.note([" + std::to_string(i) +
              ", null]); } catch (e) { P.note([" + std::to_string(i) +
              ", (e instanceof TypeError ? '' : 'not a TypeError: ') + e.message]); }\n";
  return source;
}

void expectCases(const std::vector<Case>& cases, const std::vector<CallLog::Call>& calls) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call);
    std::optional<CallLog::Call> ran;
    if (at < calls.size() && calls[at].method != "note") ran = calls[at++];
    ASSERT_LT(at, calls.size());
    const Value note = calls[at++].arguments[0];
    ASSERT_EQ(note[0], static_cast<double>(i));
    if (*cases[i].error) {
      EXPECT_EQ(note[1], cases[i].error);
      EXPECT_FALSE(ran) << "the method ran with " << ran->arguments.dump();
    } else {
      EXPECT_TRUE(note[1].is_null()) << note[1].dump();
      ASSERT_TRUE(ran);
      EXPECT_TRUE(ran->onMethodQueue);
      EXPECT_EQ(ran->arguments, cases[i].received) << ran->arguments.dump();
    }
  }
  EXPECT_EQ(at, calls.size());
}

Value args(std::initializer_list<Value> values) {
  Value result = Value::array();
  for (const auto& value : values) result.push_back(value);
  return result;
}

class ArgumentConversionTest : public ScriptHostTest {};

TEST_F(ArgumentConversionTest, EachKindTakesItsTypeAndNullAndRefusesTheRest) {
  const std::vector<Case> cases = {
      {"P.text('Día 2 💪')", "", args({"Día 2 💪"})},
      {"P.text('')", "", args({""})},
      {"P.text(null)", "", args({nullptr})},
      {"P.text(undefined)", "", args({nullptr})},
      {"P.text('a\\uD800b\\uDC00')", "",
       args({"a\xEF\xBF\xBD"
             "b\xEF\xBF\xBD"})},
      {"P.text('x'.repeat(1 << 20))", "", args({std::string(1 << 20, 'x')})},
      {"P.text(5)", "Probe.text: argument 1 must be a string, got number", {}},
      {"P.text(new String('boxed'))", "Probe.text: argument 1 must be a string, got object", {}},
      {"P.text(Symbol('s'))", "Probe.text: argument 1 must be a string, got symbol", {}},
      {"P.text(10n)", "Probe.text: argument 1 must be a string, got bigint", {}},
      {"P.number(82.5)", "", args({82.5})},
      {"P.number(-0)", "", args({-0.0})},
      {"P.number(null)", "", args({nullptr})},
      {"P.number('90')", "Probe.number: argument 1 must be a number, got string", {}},
      {"P.number(true)", "Probe.number: argument 1 must be a number, got boolean", {}},
      {"P.boolean(false)", "", args({false})},
      {"P.boolean(undefined)", "", args({nullptr})},
      {"P.boolean(1)", "Probe.boolean: argument 1 must be a boolean, got number", {}},
      {"P.boolean('true')", "Probe.boolean: argument 1 must be a boolean, got string", {}},
      {"P.array([1, 'a', null, undefined, , true, {b: [2]}])", "",
       args({Value::parse(R"([1.0, "a", null, null, null, true, {"b": [2.0]}])")})},
      {"P.array([() => 1, Symbol('s')])", "", args({Value::parse("[null, null]")})},
      {"P.array([])", "", args({Value::array()})},
      {"P.array(null)", "", args({nullptr})},
      {"P.array({0: 'a', length: 1})", "Probe.array: argument 1 must be an array, got object", {}},
      {"P.array('abc')", "Probe.array: argument 1 must be an array, got string", {}},
      {"P.object({b: 1, a: 'x', u: undefined, f() {}, n: null, deep: {list: [{}]}})", "",
       args({Value::parse(R"({"b": 1.0, "a": "x", "n": null, "deep": {"list": [{}]}})")})},
      {"P.object(Object.create({inherited: 1}, {own: {value: 2, enumerable: true}, hidden: {value: 3}}))", "",
       args({Value::parse(R"({"own": 2.0})")})},
      {"P.object({[Symbol('k')]: 1, 'é': 'ü'})", "", args({Value::parse(R"({"é": "ü"})")})},
      {"P.object(undefined)", "", args({nullptr})},
      {"P.object([1])", "Probe.object: argument 1 must be an object, got array", {}},
      {"P.object(() => {})", "Probe.object: argument 1 must be an object, got function", {}},
      {"P.object('x')", "Probe.object: argument 1 must be an object, got string", {}},
      {"P.five('a', 1, true, [], {})", "", args({"a", 1.0, true, Value::array(), Value::object()})},
      {"P.five(null, null, null, null, null)", "", args({nullptr, nullptr, nullptr, nullptr, nullptr})},
      {"P.five('a', 1, true, [], 'x')", "Probe.five: argument 5 must be an object, got string", {}},
      {"P.five('a', 1, 'yes', [], {})", "Probe.five: argument 3 must be a boolean, got string", {}},
      {"P.five('a', 1, true, [])", "Probe.five: expects 5 arguments, got 4", {}},
      {"P.text()", "Probe.text: expects 1 argument, got 0", {}},
      {"P.text('a', 'b')", "Probe.text: expects 1 argument, got 2", {}},
      {"P.none()", "", Value::array()},
  };
  start(bundleFor(cases));
  ASSERT_EQ(host_->loadState(), LoadState::finished);
  drain();
  expectCases(cases, probe()->log.calls());
}

TEST_F(ArgumentConversionTest, CyclesDepthAndUnconvertibleValuesAreRefusedWithoutRunningTheMethod) {
  const std::vector<Case> cases = {
      {"const a = []; a.push(a); P.array(a)", "Probe.array: argument 1 contains a cycle", {}},
      {"const o = {}; o.self = {back: o}; P.object(o)", "Probe.object: argument 1 contains a cycle", {}},
      // The same object twice is not a cycle.
      {"const s = {v: 1}; P.array([s, s])", "", args({Value::parse(R"([{"v": 1.0}, {"v": 1.0}])")})},
      {"let d = []; for (let i = 0; i < 127; ++i) d = [d]; P.array(d)", "", args({[] {
         Value v = Value::array();
         for (int i = 0; i < 127; ++i) v = Value::array({v});
         return v;
       }()})},
      {"let d = []; for (let i = 0; i < 200; ++i) d = [d]; P.array(d)",
       "Probe.array: argument 1 is nested too deeply (more than 128 levels)",
       {}},
      {"const w = [1]; w.length = 1e9; P.array(w)", "Probe.array: argument 1 is too large", {}},
      {"let x = [1]; for (let i = 0; i < 30; ++i) x = [x, x]; P.array(x)", "Probe.array: argument 1 is too large", {}},
      {"P.array([1n])", "Probe.array: argument 1 contains a BigInt, which has no native form", {}},
      // The script's own exception passes through as it is.
      {"P.object({get x() { throw new RangeError('from a getter'); }})", "not a TypeError: from a getter", {}},
  };
  start(bundleFor(cases));
  drain();
  expectCases(cases, probe()->log.calls());
}

TEST_F(ArgumentConversionTest, NumbersStayDoublesIncludingNonFiniteOnes) {
  start(
      "NativeModules.Probe.number(NaN);\n"
      "NativeModules.Probe.array([Infinity, -Infinity, NaN, 2 ** 53 + 2]);\n"
      "AppRegistry.registerComponent('Test', () => () => {});\n");
  drain();
  const auto calls = probe()->log.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(std::isnan(calls[0].arguments[0].get<double>()));
  const Value& list = calls[1].arguments[0];
  EXPECT_EQ(list[0].get<double>(), INFINITY);
  EXPECT_EQ(list[1].get<double>(), -INFINITY);
  EXPECT_TRUE(std::isnan(list[2].get<double>()));
  EXPECT_TRUE(list[3].is_number_float());
  EXPECT_EQ(list[3].get<double>(), 9007199254740994.0);
}

}  // namespace
}  // namespace scripthost::testing
