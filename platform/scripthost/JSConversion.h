#pragma once
// Moving values between JavaScriptCore and native code. JS thread only (the context's thread).

#include <JavaScriptCore/JavaScript.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace scripthost {

// UTF-8 from a JS string; lone surrogates become U+FFFD.
std::string toUTF8(JSStringRef string);
std::string toUTF8(JSContextRef ctx, JSValueRef value);  // String(value); "" if that throws
// A JS string from UTF-8; ill-formed bytes become U+FFFD. Release it with JSStringRelease.
JSStringRef makeJSString(std::string_view utf8);

// A fresh JS value: objects keep their key order, numbers are doubles (NaN and infinities too).
JSValueRef toJS(JSContextRef ctx, const foundation::Value& value);

// A deep copy of a JS value, as method arguments are copied: undefined and null become null;
// inside arrays, undefined, functions and symbols become null; in objects, keys holding those
// are left out; objects contribute their own enumerable string keys. Throws
// ConversionError for cycles, absurd depth or size, and BigInts; rethrows the script's own
// exception (from a getter, say) as ScriptException.
foundation::Value toValue(JSContextRef ctx, JSValueRef value);

struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ScriptException : std::runtime_error {
  ScriptException(JSValueRef thrown, std::string description)
      : std::runtime_error(std::move(description)), exception(thrown) {}
  JSValueRef exception;  // valid while the caller's call frame keeps it reachable
};

}  // namespace scripthost
