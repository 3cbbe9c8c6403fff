// Script values → native copies, as a method call's arguments are converted, in a real
// JavaScriptCore context. The input drives a generator that makes one to three values in the
// context and, beside each, what the converter must make of it: the same value, or an error when
// the value holds a BigInt, a cycle, a getter or proxy trap that throws, too deep a nesting, or
// when the call passes the limits on values and bytes of text. Hostile globals (a replaced
// Object.keys, tampered prototypes) are in place while the values are converted, and must change
// nothing. The values are made through the engine's API and a few functions compiled once, not
// by evaluating a script per input, which would cost most of each run.
#include <fuzzer/FuzzedDataProvider.h>

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/UnicodeText.h"
#include "platform/foundation/Value.h"
#include "platform/scripthost/JSConversion.h"

namespace {

using foundation::Value;
using scripthost::kMaxConvertedBytes;
using scripthost::kMaxConvertedDepth;
using scripthost::kMaxConvertedValues;

// Functions that make what the engine's API cannot make directly, compiled once. Getters return
// values made before the hostile globals go in, and what a trap throws is made by code that none
// of those globals touches.
constexpr const char* kMakers = R"JS((() => {
  const define = Object.defineProperty;
  const large = new Map();
  const thrown = [() => new Error('e'), () => 7, () => Symbol('s'), () => ({toString() { throw 1; }}),
                  () => 'x'.repeat(100000)];
  return {
    data(o, k, v) { define(o, k, {value: v, enumerable: true, writable: true, configurable: true}); },
    getter(o, k, v) { define(o, k, {get: () => v, enumerable: true, configurable: true}); },
    symbolKey(o) { o[Symbol('s')] = 1n; },
    proxy(o) { return new Proxy(o, {}); },
    throwing(kind, v, what) {
      const t = () => { throw thrown[what](); };
      if (kind === 0) return {v, get k() { return t(); }};
      if (kind === 1) return new Proxy({k: v}, {ownKeys: t});
      if (kind === 2) return new Proxy({k: v}, {get: t});
      return new Proxy({k: v}, {getOwnPropertyDescriptor: t});
    },
    // Large values are made once and shared: making them would cost more than reading them.
    repeat(text, count) {
      const key = text + count;
      if (!large.has(key)) large.set(key, text.repeat(count));
      return large.get(key);
    },
    made(kind) {
      if (kind === 7 || kind === 8) {
        if (!large.has(kind)) large.set(kind, Array(kind === 7 ? 1048576 : 4294967295));
        return large.get(kind);
      }
      return [() => new Date(0), () => /x/g, () => new Set(), () => Object.create({inherited: 1}),
              () => define({}, 'hidden', {value: 1}), () => 1n, () => [2n], null, null, () => () => 1,
              () => Symbol('s')][kind]();
    },
    nest(d, levels, objects) { for (let i = 0; i < levels; ++i) d = objects ? {k: d} : [d]; return d; },
    double(x, times) { for (let i = 0; i < times; ++i) x = [x, x]; return x; },
    fill(v, count) { return Array(count).fill(v); },
    cycle(v, array) {
      if (array) { const a = [v]; a.push({back: a}); return a; }
      const o = {v}; o.self = [o]; return o;
    },
  };
})())JS";

// Globals a hostile script replaces; each must leave the conversion as it was.
constexpr const char* kHostile = R"JS((() => {
  const define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
  const spots = [[Object, 'keys'], [Array.prototype, Symbol.iterator], [Object.prototype, 'hasOwnProperty'],
                 [String.prototype, 'toString'], [Object.prototype, 'length'], [JSON, 'stringify'],
                 [Reflect, 'ownKeys'], [Array, 'isArray'], [Object, 'getOwnPropertyNames'], [Object, 'entries']];
  const saved = [];
  for (let i = 0; i < spots.length; ++i) saved[i] = describe(spots[i][0], spots[i][1]);
  const thrower = () => { throw new Error('hostile'); };
  const hostile = [
    () => { Object.keys = null; },
    () => { Object.keys = () => 5; },
    () => { Object.keys = () => [Symbol('k')]; },
    () => { Object.keys = () => [{toString() { throw new Error('no name'); }}]; },
    () => { Object.keys = () => ['zz', 'a']; },
    () => { Object.keys = thrower; },
    () => { Array.prototype[Symbol.iterator] = function* () { yield 9; }; },
    () => { Object.prototype.hasOwnProperty = () => false; },
    () => { String.prototype.toString = () => 'other'; },
    () => { define(Object.prototype, 'length', {get: thrower, configurable: true}); },
    () => { JSON.stringify = thrower; Reflect.ownKeys = thrower; Object.getOwnPropertyNames = thrower; },
    () => { Array.isArray = () => false; Object.entries = thrower; },
  ];
  return {
    tamper(mask) { for (let i = 0; i < hostile.length; ++i) if (mask & (1 << i)) hostile[i](); },
    restore() {
      for (let i = 0; i < spots.length; ++i) {
        if (saved[i]) define(spots[i][0], spots[i][1], saved[i]); else delete spots[i][0][spots[i][1]];
      }
    },
  };
})())JS";

// Made once: a context, the converter's intrinsics, the makers and the hostile globals' switches.
class Harness {
 public:
  Harness() {
    makers_ = object(evaluate(kMakers));
    for (const char* name :
         {"data", "getter", "symbolKey", "proxy", "throwing", "repeat", "made", "nest", "double", "fill", "cycle"})
      functions_.push_back(member(makers_, name));
    JSObjectRef hostile = object(evaluate(kHostile));
    tamper_ = member(hostile, "tamper");
    restore_ = member(hostile, "restore");
    kept_ = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
    JSValueProtect(ctx_, kept_);
  }

  JSContextRef ctx() const { return ctx_; }
  const scripthost::Intrinsics& intrinsics() const { return intrinsics_; }

  // Values live in native memory until converted, where the collector does not look: each one
  // made is kept reachable until the input ends.
  JSValueRef keep(JSValueRef value) {
    JSObjectSetPropertyAtIndex(ctx_, kept_, keptCount_++, value, nullptr);
    return value;
  }
  void endInput() {
    JSStringRef length = JSStringCreateWithUTF8CString("length");
    JSObjectSetProperty(ctx_, kept_, length, JSValueMakeNumber(ctx_, 0), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(length);
    keptCount_ = 0;
    // A full collection now and then: garbage from large values would otherwise pile up.
    if (++runs_ % 64 == 0) JSGarbageCollect(ctx_);
  }

  enum Maker { data, getter, symbolKey, proxy, throwing, repeat, made, nest, doubled, fill, cycle };
  JSValueRef make(Maker maker, std::initializer_list<JSValueRef> arguments) {
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(ctx_, functions_[maker], nullptr, arguments.size(), arguments.begin(), &exception);
    if (exception) __builtin_trap();  // a maker that fails is the harness's own fault
    return keep(result);
  }

  void tamper(int mask) { call(tamper_, JSValueMakeNumber(ctx_, mask)); }
  void restore() { call(restore_, JSValueMakeUndefined(ctx_)); }

 private:
  JSValueRef evaluate(const char* source) {
    JSStringRef script = JSStringCreateWithUTF8CString(source);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx_, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    if (exception) __builtin_trap();
    return result;
  }

  JSObjectRef object(JSValueRef value) {
    JSObjectRef result = JSValueToObject(ctx_, value, nullptr);
    JSValueProtect(ctx_, result);
    return result;
  }

  JSObjectRef member(JSObjectRef from, const char* name) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSValueRef value = JSObjectGetProperty(ctx_, from, key, nullptr);
    JSStringRelease(key);
    return object(value);
  }

  void call(JSObjectRef function, JSValueRef argument) {
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, function, nullptr, 1, &argument, &exception);
    if (exception) __builtin_trap();
  }

  JSGlobalContextRef ctx_ = JSGlobalContextCreate(nullptr);
  scripthost::Intrinsics intrinsics_{ctx_};
  JSObjectRef makers_ = nullptr, tamper_ = nullptr, restore_ = nullptr, kept_ = nullptr;
  std::vector<JSObjectRef> functions_;
  unsigned keptCount_ = 0, runs_ = 0;
};

// A long string expected, written short: the marker, the text repeated, a space, the count.
constexpr char kRepeated = '\x01';

Value repetition(const std::string& text, std::size_t count) {
  return std::string(1, kRepeated) + text + " " + std::to_string(count);
}

// What the converter must make of one generated value, counted as it counts.
struct Model {
  JSValueRef made = nullptr;   // kept by the harness
  std::string js;              // the same value written as a script, for reports
  std::optional<Value> value;  // none when the value cannot convert
  bool omitted = false;        // undefined, a function or a symbol: left out of objects
  std::size_t values = 0;      // every value read, saturating
  std::size_t bytes = 0;       // UTF-8 of every string and key read, saturating
  int height = 0;              // containers on the longest path down
};

std::size_t add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
std::size_t times(std::size_t a, std::size_t n) { return n != 0 && a > SIZE_MAX / n ? SIZE_MAX : a * n; }

bool withinLimits(const Model& m) {
  return m.values <= kMaxConvertedValues && m.bytes <= kMaxConvertedBytes && m.height <= kMaxConvertedDepth;
}

std::string literal(const std::u16string& units) {
  std::string js = "\"";
  char escape[8];
  for (char16_t unit : units) {
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
    js += escape;
  }
  return js + "\"";
}

class Generator {
 public:
  Generator(FuzzedDataProvider& input, Harness& harness) : in_(input), h_(harness), ctx_(harness.ctx()) {}

  Model any(int level) {
    // Containers only while the input lasts; the repeating kinds make the large values.
    const int kinds = level >= 4 || budget_ <= 0 ? 9 : 20;
    --budget_;
    switch (in_.ConsumeIntegralInRange(0, kinds - 1)) {
      case 0: return scalar("null", JSValueMakeNull(ctx_), nullptr);
      case 1: return omitted(scalar("undefined", JSValueMakeUndefined(ctx_), nullptr));
      case 2: {
        const bool b = in_.ConsumeBool();
        return scalar(b ? "true" : "false", JSValueMakeBoolean(ctx_, b), b);
      }
      case 3: return number();
      case 4: return text();
      case 5: {
        const bool function = in_.ConsumeBool();
        return omitted(made(function ? 9 : 10, function ? "(() => 1)" : "Symbol('s')"));
      }
      case 6: {
        // No native form, or more values than one call may convert (refused before reading).
        static constexpr const char* js[] = {"1n", "[2n]", "Array(1048576)", "Array(4294967295)"};
        const int kind = in_.ConsumeIntegralInRange(0, 3);
        Model m = made(5 + kind, js[kind]);
        m.value.reset();
        return m;
      }
      // Large values are slow to convert: seldom.
      case 7: return rarely() ? bigText() : text();
      case 8: {
        // Objects with no own enumerable keys.
        static constexpr const char* js[] = {"new Date(0)", "/x/g", "new Set()", "Object.create({inherited: 1})",
                                             "Object.defineProperty({}, 'hidden', {value: 1})"};
        const int kind = in_.ConsumeIntegralInRange(0, 4);
        Model m = made(kind, js[kind]);
        m.value = Value::object();
        m.height = 1;
        return m;
      }
      case 9:
      case 10: return array(level);
      case 11:
      case 12: return object(level, Shape::plain);
      case 13: return object(level, Shape::getters);
      case 14: return object(level, Shape::proxy);
      case 15: return throwing(level);
      // One of these per input, so sizes add up rather than multiply.
      case 16: return multiplied_++ ? text() : nested(level);
      case 17: return multiplied_++ ? text() : doubled(level);
      case 18: return multiplied_++ ? text() : repeated(level);
      default: return cycle(level);
    }
  }

 private:
  enum class Shape { plain, getters, proxy };

  bool rarely() { return in_.ConsumeIntegralInRange(0, 15) == 0; }
  // For what reads the limit's 16 MiB: some tens of milliseconds each.
  bool seldom() { return in_.ConsumeIntegralInRange(0, 63) == 0; }
  JSValueRef jsNumber(double d) { return JSValueMakeNumber(ctx_, d); }

  Model scalar(std::string js, JSValueRef made, Value value) {
    Model m;
    m.made = h_.keep(made);
    m.js = std::move(js);
    m.value = std::move(value);
    m.values = 1;
    return m;
  }

  static Model omitted(Model m) {
    m.value = nullptr;
    m.omitted = true;
    return m;
  }

  Model made(int kind, std::string js) {
    return scalar(std::move(js), h_.make(Harness::made, {jsNumber(kind)}), nullptr);
  }

  Model number() {
    const double d = std::bit_cast<double>(in_.ConsumeIntegral<std::uint64_t>());
    char js[40];
    if (std::isnan(d))
      std::snprintf(js, sizeof js, "NaN");
    else if (std::isinf(d))
      std::snprintf(js, sizeof js, d > 0 ? "Infinity" : "-Infinity");
    else
      std::snprintf(js, sizeof js, "%.17g", d);
    return scalar(js, jsNumber(d), d);
  }

  JSValueRef string(const std::u16string& units) {
    JSStringRef string = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
    JSValueRef value = h_.keep(JSValueMakeString(ctx_, string));
    JSStringRelease(string);
    return value;
  }

  std::u16string units(std::size_t most) {
    // Plain and awkward text: quotes, NUL, line separators, pairs and lone surrogates.
    static constexpr char16_t alphabet[] = {u'a',      u'Z',      u'0',   u'"',   u'\\',  u'\0',     u'\n',
                                            u'\u00E9', u'\u2028', 0xD83D, 0xDCAA, 0xD800, u'\uFFFF', u' '};
    std::u16string result;
    const std::size_t length = in_.ConsumeIntegralInRange<std::size_t>(0, most);
    for (std::size_t i = 0; i < length; ++i) result += alphabet[in_.ConsumeIntegralInRange<std::size_t>(0, 13)];
    return result;
  }

  Model text() {
    const std::u16string text = units(12);
    Model m = scalar(literal(text), string(text), foundation::utf8FromUTF16(text));
    m.bytes = m.value->get_ref<const std::string&>().size();
    return m;
  }

  // Around the byte limit: one large string. Strings at the limit take tens of milliseconds to
  // read: seldom.
  Model bigText() {
    static constexpr std::size_t sizes[] = {1 << 16, 1 << 20, (16 << 20) + 1, 1 << 25, (16 << 20) - 1, 16 << 20};
    const std::size_t count = sizes[in_.ConsumeIntegralInRange<std::size_t>(0, seldom() ? 5 : 3)];
    const bool twoBytes = in_.ConsumeBool();
    Model m;
    m.made = h_.make(Harness::repeat, {string(twoBytes ? u"\u00E9" : u"x"), jsNumber(static_cast<double>(count))});
    m.js = std::string(twoBytes ? "'\\u00E9'" : "'x'") + ".repeat(" + std::to_string(count) + ")";
    m.values = 1;
    m.bytes = count * (twoBytes ? 2 : 1);
    if (m.bytes <= kMaxConvertedBytes) m.value = repetition(twoBytes ? "\xC3\xA9" : "x", count);
    return m;
  }

  Model array(int level) {
    const unsigned count = in_.ConsumeIntegralInRange(0u, 4u);
    JSObjectRef made = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
    Model m;
    m.made = h_.keep(made);
    m.js = "[";
    m.values = 1;
    std::vector<Value> elements;
    bool convertible = true;
    for (unsigned i = 0; i < count; ++i) {
      if (in_.ConsumeBool() && in_.ConsumeBool()) {
        m.js += ",";  // a hole reads as undefined, so null
        m.values = add(m.values, 1);
        elements.emplace_back(nullptr);
        continue;
      }
      Model element = any(level + 1);
      JSObjectSetPropertyAtIndex(ctx_, made, i, element.made, nullptr);
      m.js += element.js + ",";
      m.values = add(m.values, element.values);
      m.bytes = add(m.bytes, element.bytes);
      m.height = std::max(m.height, element.height);
      if (!element.value) convertible = false;
      if (convertible) elements.push_back(element.omitted ? Value(nullptr) : std::move(*element.value));
    }
    JSStringRef length = JSStringCreateWithUTF8CString("length");  // trailing holes count too
    JSObjectSetProperty(ctx_, made, length, jsNumber(count), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(length);
    m.js += "]";
    m.height += 1;
    if (convertible) m.value = Value(std::move(elements));
    return m;
  }

  std::u16string key() {
    static const std::u16string names[] = {u"a",         u"b",      u"k",           u"\u00E9", u"",  u"length",
                                           u"__proto__", u"toJSON", u"constructor", u"0",      u"1", u"10"};
    if (in_.ConsumeBool()) return names[in_.ConsumeIntegralInRange(0, 11)];
    return units(6);
  }

  static bool isIndex(const std::u16string& key) {
    if (key.empty() || key.size() > 9 || (key[0] == u'0' && key.size() > 1)) return false;
    return std::all_of(key.begin(), key.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  }

  Model object(int level, Shape shape) {
    struct Entry {
      std::u16string key;
      Model value;
    };
    std::vector<Entry> entries;
    const int count = in_.ConsumeIntegralInRange(0, 4);
    JSObjectRef made = JSObjectMake(ctx_, nullptr, nullptr);
    h_.keep(made);
    for (int i = 0; i < count; ++i) {
      std::u16string name = key();
      if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == name; })) continue;
      Model value = any(level + 1);
      h_.make(shape == Shape::getters ? Harness::getter : Harness::data, {made, string(name), value.made});
      entries.push_back({std::move(name), std::move(value)});
    }
    const bool symbolKey = in_.ConsumeBool();
    if (symbolKey) h_.make(Harness::symbolKey, {made});

    Model m;
    m.js = "{";
    for (const Entry& e : entries)
      m.js += shape == Shape::getters ? "get [" + literal(e.key) + "]() { return " + e.value.js + "; },"
                                      : "[" + literal(e.key) + "]: " + e.value.js + ",";
    if (symbolKey) m.js += "[Symbol('s')]: 1n,";  // never read
    m.js += "}";
    m.made = made;
    if (shape == Shape::proxy) {
      m.js = "new Proxy(" + m.js + ", {})";
      m.made = h_.make(Harness::proxy, {made});
    }
    if (shape != Shape::plain) m.js = "(" + m.js + ")";

    // The engine lists index keys first, in numeric order; the rest as made.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (isIndex(a.key) != isIndex(b.key)) return isIndex(a.key);
      return isIndex(a.key) &&
             std::stoul(std::string(a.key.begin(), a.key.end())) < std::stoul(std::string(b.key.begin(), b.key.end()));
    });
    m.values = 1;
    Value result = Value::object();
    bool convertible = true;
    for (Entry& e : entries) {
      const std::string name = foundation::utf8FromUTF16(e.key);
      m.values = add(m.values, e.value.values);
      m.bytes = add(add(m.bytes, name.size()), e.value.bytes);
      m.height = std::max(m.height, e.value.height);
      if (!e.value.value) convertible = false;
      if (convertible && !e.value.omitted) result[name] = std::move(*e.value.value);
    }
    m.height += 1;
    if (convertible) m.value = std::move(result);
    return m;
  }

  // A value that throws once read: a getter, or a proxy's trap.
  Model throwing(int level) {
    static constexpr const char* thrown[] = {"new Error('e')", "7", "Symbol('s')", "{toString() { throw 1; }}",
                                             "'x'.repeat(100000)"};
    static constexpr const char* shapes[] = {
        "({v: %s, get k() { throw %s; }})", "new Proxy({k: %s}, {ownKeys() { throw %s; }})",
        "new Proxy({k: %s}, {get() { throw %s; }})", "new Proxy({k: %s}, {getOwnPropertyDescriptor() { throw %s; }})"};
    const int what = in_.ConsumeIntegralInRange(0, 4);
    const int shape = in_.ConsumeIntegralInRange(0, 3);
    Model inner = any(level + 1);
    Model m;
    m.made = h_.make(Harness::throwing, {jsNumber(shape), inner.made, jsNumber(what)});
    std::string js = shapes[shape];
    js.replace(js.find("%s"), 2, inner.js);
    js.replace(js.find("%s"), 2, thrown[what]);
    m.js = js;
    m.values = 1;
    return m;
  }

  // Arrays or objects nested up to beyond the depth limit, around a value.
  Model nested(int level) {
    const int levels = in_.ConsumeIntegralInRange(0, 140);
    const bool objects = in_.ConsumeBool();
    Model m = any(level + 1);
    m.made = h_.make(Harness::nest, {m.made, jsNumber(levels), JSValueMakeBoolean(ctx_, objects)});
    m.js = "(() => { let d = " + m.js + "; for (let i = 0; i < " + std::to_string(levels) +
           "; ++i) d = " + (objects ? "{k: d}" : "[d]") + "; return d; })()";
    for (int i = 0; i < levels; ++i) {
      m.values = add(m.values, 1);
      if (objects) m.bytes = add(m.bytes, 1);
      m.height += 1;
      if (m.value && m.height <= kMaxConvertedDepth) {
        Value inner = m.omitted ? Value(nullptr) : std::move(*m.value);
        if (!objects)
          m.value = Value::array({std::move(inner)});
        else if (m.omitted)
          m.value = Value::object();
        else
          m.value = Value{{"k", std::move(inner)}};
      } else {
        m.value.reset();
      }
      m.omitted = false;
    }
    return m;
  }

  // The same value shared: x = [x, x], over and over; twice the reading each time.
  Model doubled(int level) {
    const int times = in_.ConsumeIntegralInRange(0, rarely() ? 10 : 5);
    Model m = any(level + 1);
    m.made = h_.make(Harness::doubled, {m.made, jsNumber(times)});
    m.js = "(() => { let x = " + m.js + "; for (let i = 0; i < " + std::to_string(times) +
           "; ++i) x = [x, x]; return x; })()";
    for (int i = 0; i < times; ++i) {
      m.values = add(1, add(m.values, m.values));
      m.bytes = add(m.bytes, m.bytes);
      m.height += 1;
      if (m.value && withinLimits(m)) {
        const Value element = m.omitted ? Value(nullptr) : std::move(*m.value);
        m.value = Value::array({element, element});
      } else {
        m.value.reset();
      }
      m.omitted = false;
    }
    return m;
  }

  // One value referred to many times.
  Model repeated(int level) {
    const bool many = seldom();
    const std::size_t count = in_.ConsumeIntegralInRange<std::size_t>(0, many ? 400 : 8);
    Model element = many ? bigText() : any(level + 1);
    Model m;
    m.made = h_.make(Harness::fill, {element.made, jsNumber(static_cast<double>(count))});
    m.js = "Array(" + std::to_string(count) + ").fill(" + element.js + ")";
    m.values = add(1, times(element.values, count));
    m.bytes = times(element.bytes, count);
    m.height = count == 0 ? 1 : element.height + 1;
    if (count == 0)
      m.value = Value::array();  // the value is never read
    else if (element.value && withinLimits(m))
      m.value = Value(std::vector<Value>(count, element.omitted ? Value(nullptr) : *element.value));
    return m;
  }

  Model cycle(int level) {
    const bool array = in_.ConsumeBool();
    Model inner = any(level + 1);
    Model m;
    m.made = h_.make(Harness::cycle, {inner.made, JSValueMakeBoolean(ctx_, array)});
    m.js = array ? "(() => { const a = [" + inner.js + "]; a.push({back: a}); return a; })()"
                 : "(() => { const o = {v: " + inner.js + "}; o.self = [o]; return o; })()";
    m.values = 1;
    return m;
  }

  FuzzedDataProvider& in_;
  Harness& h_;
  JSContextRef ctx_;
  int budget_ = 12;  // values the generator makes one by one
  int multiplied_ = 0;
};

bool repeats(const std::string& got, const std::string& expected) {
  const std::size_t space = expected.rfind(' ');
  const std::string text = expected.substr(1, space - 1);
  const std::size_t count = std::stoul(expected.substr(space + 1));
  if (got.size() != text.size() * count) return false;
  // Compared a block at a time: a byte at a time takes longer than the conversion.
  std::string block = text;
  while (block.size() < std::min<std::size_t>(got.size(), 1 << 16)) block += block;
  for (std::size_t at = 0; at < got.size(); at += block.size())
    if (got.compare(at, block.size(), block, 0, std::min(block.size(), got.size() - at)) != 0) return false;
  return true;
}

// `b` is what the model expects.
bool same(const Value& a, const Value& b) {
  if (b.is_string() && a.is_string() && !b.get_ref<const std::string&>().empty() &&
      b.get_ref<const std::string&>()[0] == kRepeated)
    return repeats(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case Value::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      auto i = a.items().begin();
      for (const auto& [key, value] : b.items()) {
        if (i.key() != key || !same(i.value(), value)) return false;
        ++i;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace

// LeakSanitizer does not read the engine's garbage-collected heap, so what the engine allocated
// and keeps there looks lost while the context lives. Only allocations made inside the engine
// are let off: one of ours that is lost is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

// libFuzzer checks for a leak after each input that allocated more than it freed, which here is
// nearly every one (the engine frees at its next collection), and each check reads the engine's
// whole heap: the first thousand inputs would take most of a short run. The check at exit stays,
// and a flag given on the command line still wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments(*argv, *argv + *argc);
  static char noLeakCheckPerInput[] = "-detect_leaks=0";
  arguments.insert(arguments.begin() + 1, noLeakCheckPerInput);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  static const bool verbose = std::getenv("LIFTWRIGHT_FUZZ_VERBOSE") != nullptr;
  FuzzedDataProvider input(data, size);
  const int hostileMask = input.ConsumeIntegral<std::uint16_t>() & 0xFFF;
  Generator generator(input, harness);
  std::vector<Model> arguments;
  const int count = input.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < count; ++i) arguments.push_back(generator.any(0));

  harness.tamper(hostileMask);
  scripthost::ArgumentConverter converter(harness.ctx(), harness.intrinsics());
  std::size_t values = 0, bytes = 0;
  for (int i = 0; i < count; ++i) {
    const Model& expected = arguments[static_cast<std::size_t>(i)];
    values = add(values, expected.values);
    bytes = add(bytes, expected.bytes);
    const bool mustFail = !expected.value || expected.height > kMaxConvertedDepth || values > kMaxConvertedValues ||
                          bytes > kMaxConvertedBytes;
    std::optional<Value> converted;
    std::string error;
    try {
      converted = converter.value(expected.made);
    } catch (const scripthost::ConversionError& e) {
      error = e.what();
    }
    // LIFTWRIGHT_FUZZ_VERBOSE=1 shows what a finding did, to make a test case of it.
    if (verbose)
      std::fprintf(stderr, "argument %d: %s\n  hostile globals %#x; expected %s; got %s\n", i + 1,
                   expected.js.substr(0, 2000).c_str(), hostileMask,
                   mustFail ? "an error" : (expected.omitted ? "null" : expected.value->dump()).substr(0, 2000).c_str(),
                   converted ? converted->dump().substr(0, 2000).c_str() : error.c_str());
    if (converter.bytes() > kMaxConvertedBytes) __builtin_trap();
    if (converted.has_value() == mustFail) __builtin_trap();
    if (!converted) break;
    if (!same(*converted, expected.omitted ? Value(nullptr) : *expected.value)) __builtin_trap();
  }
  harness.restore();
  harness.endInput();
  return 0;
}
