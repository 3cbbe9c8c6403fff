#include <sys/resource.h>

#include <cmath>

#include "tests/platform/scripthost/ScriptHostTest.h"
#include "tests/support/Sanitizers.h"

namespace scripthost::testing {
namespace {

using foundation::Value;

struct Case {
  const char* call;   // script; NativeModules.Probe is `P`
  std::string error;  // the TypeError's message, or "" when the method must run
  Value received;     // what the method got, when it ran
};

// Each case runs in its own try block; the script then notes the case's number and the error it
// saw. Notes and Probe's methods share Probe's queue, so the log tells whether the method ran.
std::string bundleFor(const std::vector<Case>& cases, const std::string& preamble = "") {
  std::string source =
      "const P = NativeModules.Probe;\n"
      "AppRegistry.registerComponent('Test', () => () => {});\n" +
      preamble;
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
    if (!cases[i].error.empty()) {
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
      // Long text is read in pieces of 65536 units; a pair across the seam stays one character.
      {"P.text('x'.repeat(65535) + '💪y')", "", args({std::string(65535, 'x') + "💪y"})},
      {"P.text('x'.repeat(65535) + '\\uD800y')", "", args({std::string(65535, 'x') + "\xEF\xBF\xBDy"})},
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
      // What the script threw is named; it is the TypeError's cause.
      {"P.object({get x() { throw new RangeError('from a getter'); }})",
       "Probe.object: argument 1 could not be read: reading \"x\" threw RangeError: from a getter",
       {}},
      {"try { P.array([{get x() { throw 7; }}]); } catch (e) { throw new TypeError(`${e.cause}: ${e.message}`); }",
       "7: Probe.array: argument 1 could not be read: reading \"x\" threw 7",
       {}},
  };
  start(bundleFor(cases));
  drain();
  expectCases(cases, probe()->log.calls());
}

// The script may replace any global and hand over any object: the method gets what the script
// passed, or the script gets a TypeError; never a crash, nor something else stored.
TEST_F(ArgumentConversionTest, HostileGlobalsAndObjectsNeitherCrashNorChangeWhatIsStored) {
  // Runs `call` with target[name] replaced by `value`, then puts it back.
  const std::string preamble = R"JS(
    function tampered(target, name, value, call) {
      const saved = Object.getOwnPropertyDescriptor(target, name);
      Object.defineProperty(target, name, {value, configurable: true, writable: true});
      try { return call(); } finally {
        if (saved) Object.defineProperty(target, name, saved); else delete target[name];
      }
    }
    const sample = () => ({a: 1, b: [2, {c: 'd'}]});
  )JS";
  const Value sample = args({Value::parse(R"({"a": 1.0, "b": [2.0, {"c": "d"}]})")});
  const std::vector<Case> cases = {
      {"tampered(Object, 'keys', null, () => P.object(sample()))", "", sample},
      {"tampered(Object, 'keys', () => 5, () => P.object(sample()))", "", sample},
      {"tampered(Object, 'keys', () => [Symbol('k')], () => P.object(sample()))", "", sample},
      {"tampered(Object, 'keys', () => [{toString() { throw new Error('no name'); }}], () => P.object(sample()))", "",
       sample},
      {"tampered(Object, 'keys', () => ['a', 'zz'], () => P.object(sample()))", "", sample},
      {"tampered(Object, 'keys', () => { throw new Error('keys'); }, () => P.object(sample()))", "", sample},
      {"tampered(Object.prototype, 'hasOwnProperty', () => false, () => P.object(sample()))", "", sample},
      {"tampered(Array.prototype, 'push', () => { throw new Error('push'); }, () => P.object(sample()))", "", sample},
      {"tampered(Array.prototype, Symbol.iterator, function* () { yield 9; }, () => P.array([1, 2]))", "",
       args({Value::parse("[1.0, 2.0]")})},
      {"tampered(Array, 'isArray', () => false, () => P.array([1]))", "", args({Value::parse("[1.0]")})},
      {"tampered(String.prototype, 'toString', () => 'other', () => P.text('own'))", "", args({"own"})},
      {"tampered(JSON, 'stringify', () => '{}', () => P.object(sample()))", "", sample},
      // A hole reads through to the prototype, as the script sees it.
      {"tampered(Array.prototype, 1, 'from the prototype', () => P.array([0, , 2]))", "",
       args({Value::parse(R"([0.0, "from the prototype", 2.0])")})},
      {"Object.defineProperty(Array.prototype, 1, {get() { throw new Error('hole'); }, configurable: true});"
       "try { P.array([0, , 2]); } finally { delete Array.prototype[1]; }",
       "Probe.array: argument 1 could not be read: reading [1] threw Error: hole",
       {}},
      // toJSON plays no part: it is a function, and left out.
      {"P.object({a: 1, toJSON() { return 'other'; }})", "", args({Value::parse(R"({"a": 1.0})")})},
      {"P.object({a: new Date(0), r: /x/g, m: new Map([[1, 2]])})", "",
       args({Value::parse(R"({"a": {}, "r": {}, "m": {}})")})},
      {"P.object({get x() { throw {toString() { throw new Error('twice'); }}; }})",
       "Probe.object: argument 1 could not be read: reading \"x\" threw",
       {}},
      {"P.object({get a() { delete this.b; return 1; }, b: 2})", "", args({Value::parse(R"({"a": 1.0})")})},
      {"P.object(new Proxy({a: 1}, {}))", "", args({Value::parse(R"({"a": 1.0})")})},
      {"P.object(new Proxy({}, {ownKeys: () => ['ghost']}))", "", args({Value::object()})},
      {"P.object(new Proxy({a: 1}, {ownKeys() { throw new Error('no keys'); }}))",
       "Probe.object: argument 1 could not be read: listing its keys threw Error: no keys",
       {}},
      {"P.object(new Proxy({a: 1}, {getOwnPropertyDescriptor() { throw new Error('no descriptor'); }}))",
       "Probe.object: argument 1 could not be read: listing its keys threw Error: no descriptor",
       {}},
      {"P.object({list: new Proxy([1], {get() { throw new Error('no get'); }})})",
       "Probe.object: argument 1 could not be read: reading \"0\" threw Error: no get",
       {}},
      {"P.object({['k'.repeat(100)]: {get x() { throw new Error('x'.repeat(1000)); }}})",
       "Probe.object: argument 1 could not be read: reading \"x\" threw Error: " + std::string(193, 'x') + "…",
       {}},
  };
  start(bundleFor(cases, preamble));
  drain();
  expectCases(cases, probe()->log.calls());
}

// One call converts at most 16 MiB of text (UTF-8 of strings and keys, over all its arguments),
// however often the same string is referred to; it stops at the limit, so memory stays near it.
TEST_F(ArgumentConversionTest, OneCallConvertsAtMostSixteenMebibytesOfText) {
  // It checks sizes, not threads, and ThreadSanitizer makes its 16 MiB conversions take 6 to 40 s,
  // past the fixture's bounds on a busy machine. Stopping the host in the middle of such calls is
  // checked under ThreadSanitizer by StoppingEndsAScriptStuckInALoopHoweverLongItHasRun.
  if (testsupport::underThreadSanitizer) GTEST_SKIP() << "sizes, not threads: too slow under ThreadSanitizer";
  const std::string tooLarge = " is too large: one call converts at most 16 MiB of text";
  const std::size_t cap = std::size_t{16} << 20;
  const std::vector<Case> cases = {
      {"const mb = 'x'.repeat(1 << 20); P.array(Array(400).fill(mb))", "Probe.array: argument 1" + tooLarge, {}},
      {"const mb = 'x'.repeat(1 << 20); P.object(Object.fromEntries(Array.from({length: 400}, (_, i) => [i, mb])))",
       "Probe.object: argument 1" + tooLarge,
       {}},
      // The key's byte and the string's make exactly the limit.
      {"P.object({k: 'x'.repeat(16 * 2 ** 20 - 1)})", "", args({Value{{"k", std::string(cap - 1, 'x')}}})},
      {"P.object({kk: 'x'.repeat(16 * 2 ** 20 - 1)})", "Probe.object: argument 1" + tooLarge, {}},
      {"P.text('x'.repeat(16 * 2 ** 20 + 1))", "Probe.text: argument 1" + tooLarge, {}},
      // Bytes as UTF-8: "é" takes two.
      {"P.array(['é'.repeat(8 * 2 ** 20)])", "", args({Value::array({[&] {
         std::string text;
         for (std::size_t i = 0; i < cap / 2; ++i) text += "é";
         return text;
       }()})})},
      {"P.array(['é'.repeat(8 * 2 ** 20), 'x'])", "Probe.array: argument 1" + tooLarge, {}},
      // All arguments of one call share the limit.
      {"P.five('x'.repeat(8 * 2 ** 20), 1, true, ['y'.repeat(8 * 2 ** 20)], {z: 0})",
       "Probe.five: argument 5" + tooLarge,
       {}},
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  start(bundleFor(cases));
  drain();
  expectCases(cases, probe()->log.calls());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Every reference read in full would take gigabytes; a peak of the limit's order passes.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024) << "kilobytes more at the peak";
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
