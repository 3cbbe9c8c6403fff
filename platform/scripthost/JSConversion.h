#pragma once
// Moving values between JavaScriptCore and native code. JS thread only (the context's thread).

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace scripthost {

// UTF-8 from a JS string; lone surrogates become U+FFFD.
std::string toUTF8(JSStringRef string);
std::string toUTF8(JSContextRef ctx, JSValueRef value);  // String(value); "" if that throws
// A JS string from UTF-8; ill-formed bytes become U+FFFD. Release it with JSStringRelease.
JSStringRef makeJSString(std::string_view utf8);
// The same for a script's source, without a copy of ASCII text on the way.
JSStringRef makeSourceJSString(const std::string& utf8);

// A fresh JS value: objects keep their key order, numbers are doubles (NaN and infinities too).
JSValueRef toJS(JSContextRef ctx, const foundation::Value& value);

// The engine's own functions that reading a script's values relies on, taken from a context
// before any script has run in it: a script that replaces globals (Object.keys, say) cannot
// change how its values are read. Make it right after the context; destroy it before.
class Intrinsics {
 public:
  explicit Intrinsics(JSGlobalContextRef ctx);
  ~Intrinsics();
  Intrinsics(const Intrinsics&) = delete;
  Intrinsics& operator=(const Intrinsics&) = delete;

  // Object.keys as the engine made it: own enumerable string keys, in the script's order.
  JSObjectRef objectKeys() const { return objectKeys_; }

 private:
  JSGlobalContextRef ctx_;
  JSObjectRef objectKeys_;
};

// What one method call may convert, over all of its arguments together.
inline constexpr std::size_t kMaxConvertedBytes = std::size_t{16} << 20;  // text: strings and keys, as UTF-8
inline constexpr std::size_t kMaxConvertedValues = std::size_t{1} << 20;
inline constexpr int kMaxConvertedDepth = 128;

// Why a script value has no native copy; the message continues "argument 2 ...".
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Copies the arguments of one method call, with one budget for all of them: it stops as soon as
// the call passes a limit above, so memory stays near the limit whatever the script passes.
class ArgumentConverter {
 public:
  ArgumentConverter(JSContextRef ctx, const Intrinsics& intrinsics) : ctx_(ctx), intrinsics_(intrinsics) {}
  ~ArgumentConverter();
  ArgumentConverter(const ArgumentConverter&) = delete;
  ArgumentConverter& operator=(const ArgumentConverter&) = delete;

  // A JS string as UTF-8 (lone surrogates become U+FFFD). Throws ConversionError past the limit.
  std::string text(JSValueRef string);
  // A deep copy, as method arguments are copied: undefined and null become null; inside arrays,
  // undefined, functions and symbols become null; in objects, keys holding those are left out;
  // objects contribute their own enumerable string keys (toJSON and replaced globals play no
  // part). Throws ConversionError for cycles, limits passed, BigInts, and values that throw
  // while read (a getter, a proxy's trap).
  foundation::Value value(JSValueRef value);

  // What the script threw while its value was read, after a ConversionError for that; else null.
  // Kept alive while this converter lives.
  JSValueRef thrown() const { return thrown_; }
  // Text bytes and values converted so far.
  std::size_t bytes() const { return bytes_; }
  std::size_t values() const { return values_; }

 private:
  foundation::Value convert(JSValueRef value, int depth, bool* omit);
  foundation::Value array(JSObjectRef object, int depth);
  foundation::Value dictionary(JSObjectRef object, int depth);
  std::string utf8(JSStringRef string);
  void count(std::size_t bytes);
  // The script threw while its value was read; `reading` says what was read.
  [[noreturn]] void fail(JSValueRef exception, const std::string& reading);

  JSContextRef ctx_;
  const Intrinsics& intrinsics_;
  std::vector<JSObjectRef> path_;  // reachable from the arguments, which the caller holds
  std::size_t bytes_ = 0, values_ = 0;
  JSValueRef thrown_ = nullptr;  // protected
};

// One value converted alone, as ArgumentConverter::value does.
foundation::Value toValue(JSContextRef ctx, const Intrinsics& intrinsics, JSValueRef value);

}  // namespace scripthost
