/*
 * Copies values between JavaScriptCore and native JSON values, in both directions. Script values
 * are read by ArgumentConverter: convert picks a case by type, and array and dictionary call back
 * into it for their elements, sharing the counts of bytes and values and the path of open
 * containers. A passed limit, a cycle or a script exception ends the copy with a ConversionError.
 * The way back is toJS, which recurses over a native value. Intrinsics has to exist first, as
 * dictionary lists keys with the function it holds.
 */
#include "platform/scripthost/JSConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/UnicodeText.h"

namespace scripthost {
namespace {

// Owns one reference to a JS string, so that a ConversionError thrown while the string is in use
// does not leak it. Null is allowed, for conversions that failed.
class StringHolder {
 public:
  explicit StringHolder(JSStringRef string) : string_(string) {}
  ~StringHolder() {
    if (string_) JSStringRelease(string_);
  }
  StringHolder(const StringHolder&) = delete;
  StringHolder& operator=(const StringHolder&) = delete;
  JSStringRef get() const { return string_; }

 private:
  JSStringRef string_;
};

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef* exception) {
  StringHolder key(JSStringCreateWithUTF8CString(name));
  return JSObjectGetProperty(ctx, object, key.get(), exception);
}

// Script text shown in a message, cut short: a key or an error may be megabytes long.
std::string excerpt(std::string text, std::size_t most = 60) {
  if (text.size() <= most) return text;
  // Steps back over UTF-8 continuation bytes: with a limit of 60 and a three-byte character at
  // bytes 59 to 61, text[60] is a continuation byte, so the cut moves to 59 and the whole
  // character goes.
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  text.resize(cut);
  return text + "…";
}

}  // namespace

Intrinsics::Intrinsics(JSGlobalContextRef ctx) : ctx_(JSGlobalContextRetain(ctx)) {
  JSValueRef object = property(ctx, JSContextGetGlobalObject(ctx), "Object", nullptr);
  JSValueRef keys =
      JSValueIsObject(ctx, object) ? property(ctx, JSValueToObject(ctx, object, nullptr), "keys", nullptr) : nullptr;
  if (!keys || !JSValueIsObject(ctx, keys)) throw std::logic_error("Object.keys is gone before any script ran");
  objectKeys_ = JSValueToObject(ctx, keys, nullptr);
  // The collector does not look into native heap objects, so once a script replaces Object.keys,
  // only this protection keeps the function alive.
  JSValueProtect(ctx, objectKeys_);
}

Intrinsics::~Intrinsics() {
  // Unprotecting needs a live context, so the retained context is released last.
  JSValueUnprotect(ctx_, objectKeys_);
  JSGlobalContextRelease(ctx_);
}

ArgumentConverter::~ArgumentConverter() {
  if (thrown_) JSValueUnprotect(ctx_, thrown_);
}

std::string ArgumentConverter::text(JSValueRef string) {
  StringHolder holder(JSValueToStringCopy(ctx_, string, nullptr));
  if (!holder.get()) throw ConversionError("could not be read as text");
  return utf8(holder.get());
}

foundation::Value ArgumentConverter::value(JSValueRef value) { return convert(value, 0, nullptr); }

void ArgumentConverter::count(std::size_t bytes) {
  // Compares with the room left instead of adding first, so the sum cannot wrap. With 10 MiB used,
  // another 6 MiB passes, and one byte more throws and leaves bytes_ unchanged.
  if (bytes > kMaxConvertedBytes - bytes_)
    throw ConversionError("is too large: one call converts at most " + std::to_string(kMaxConvertedBytes >> 20) +
                          " MiB of text");
  bytes_ += bytes;
}

std::string ArgumentConverter::utf8(JSStringRef string) {
  const std::size_t length = JSStringGetLength(string);
  // Each UTF-16 unit makes at least one byte: a string that cannot fit is refused unread.
  count(length);
  // The charge above was only a test; the loop counts the real bytes. 1000 units of "é" are tested
  // as 1000 bytes but counted as 2000.
  bytes_ -= length;
  const auto* units = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string));
  std::string result;
  result.reserve(length);
  // A piece at a time, so that a string passing the limit is not converted past it.
  constexpr std::size_t piece = std::size_t{1} << 16;
  for (std::size_t at = 0; at < length;) {
    std::size_t end = std::min(length, at + piece);
    // A high surrogate (D800 to DBFF) at the end of a piece moves to the next one, beside its low
    // half; split, both would become U+FFFD. The piece keeps 65535 units, so the loop still
    // advances.
    if (end < length && (units[end - 1] & 0xFC00) == 0xD800) --end;  // a surrogate pair stays whole
    const std::string converted = foundation::utf8FromUTF16(std::u16string_view(units + at, end - at));
    count(converted.size());
    result += converted;
    at = end;
  }
  return result;
}

void ArgumentConverter::fail(JSValueRef exception, const std::string& reading) {
  if (thrown_) JSValueUnprotect(ctx_, thrown_);
  thrown_ = exception;
  // Protected before toUTF8 runs, since turning the exception into text may run script code and
  // start a collection.
  JSValueProtect(ctx_, thrown_);
  const std::string said = excerpt(toUTF8(ctx_, exception), 200);
  throw ConversionError("could not be read: " + reading + " threw" + (said.empty() ? "" : " " + said));
}

// `omit` tells the caller that an object key holding this value is left out.
foundation::Value ArgumentConverter::convert(JSValueRef value, int depth, bool* omit) {
  // Containers, nulls and values later omitted count too. Exactly 1048576 values pass; the next
  // one throws.
  if (++values_ > kMaxConvertedValues) throw ConversionError("is too large");
  switch (JSValueGetType(ctx_, value)) {
    case kJSTypeUndefined:
      // Arrays pass no omit flag, so [1, undefined, 3] becomes [1, null, 3] and later elements
      // keep their index, while {a: undefined} becomes {}.
      if (omit) *omit = true;
      return nullptr;
    case kJSTypeNull: return nullptr;
    case kJSTypeBoolean: return JSValueToBoolean(ctx_, value);
    case kJSTypeNumber: return JSValueToNumber(ctx_, value, nullptr);
    case kJSTypeString: return text(value);
    case kJSTypeSymbol:
      if (omit) *omit = true;
      return nullptr;
    case kJSTypeBigInt: throw ConversionError("contains a BigInt, which has no native form");
    case kJSTypeObject: break;
  }
  JSObjectRef object = JSValueToObject(ctx_, value, nullptr);
  // Functions are objects too; without this test they would be copied as dictionaries.
  if (JSObjectIsFunction(ctx_, object)) {
    if (omit) *omit = true;
    return nullptr;
  }
  // The outermost container has depth 0, so 128 nested ones pass and the next throws. This also
  // bounds the recursion and path_.
  if (depth >= kMaxConvertedDepth)
    throw ConversionError("is nested too deeply (more than " + std::to_string(kMaxConvertedDepth) + " levels)");
  // Only containers still open above this one make a cycle: in [a, a] the first a is popped before
  // the second is met, so it is copied twice.
  for (JSObjectRef open : path_)
    if (open == object) throw ConversionError("contains a cycle");
  path_.push_back(object);
  foundation::Value result = JSValueIsArray(ctx_, object) ? array(object, depth) : dictionary(object, depth);
  path_.pop_back();
  return result;
}

foundation::Value ArgumentConverter::array(JSObjectRef object, int depth) {
  JSValueRef exception = nullptr;
  const double length = JSValueToNumber(ctx_, property(ctx_, object, "length", &exception), nullptr);
  if (exception) fail(exception, "reading its length");
  // The negated test also catches NaN. Checking against the room left refuses a huge sparse array
  // before the loop starts and keeps the cast to unsigned in range.
  if (!(length >= 0) || length > static_cast<double>(kMaxConvertedValues - values_))
    throw ConversionError("is too large");
  foundation::Value result = foundation::Value::array();
  const auto count = static_cast<unsigned>(length);
  for (unsigned i = 0; i < count; ++i) {
    // A hole reads through to the prototype, as the script itself would see it.
    JSValueRef element = JSObjectGetPropertyAtIndex(ctx_, object, i, &exception);
    if (exception) fail(exception, "reading [" + std::to_string(i) + "]");
    result.push_back(convert(element, depth + 1, nullptr));
  }
  return result;
}

foundation::Value ArgumentConverter::dictionary(JSObjectRef object, int depth) {
  // The engine's own Object.keys: a proxy's traps may still throw, and that is reported.
  JSValueRef exception = nullptr;
  JSValueRef argument = object;
  JSValueRef keys = JSObjectCallAsFunction(ctx_, intrinsics_.objectKeys(), nullptr, 1, &argument, &exception);
  if (exception) fail(exception, "listing its keys");
  // A fresh array of strings that no script has seen: its length and elements are its own data.
  JSObjectRef keyList = JSValueToObject(ctx_, keys, nullptr);
  const double length = JSValueToNumber(ctx_, property(ctx_, keyList, "length", nullptr), nullptr);
  // Each key costs at least one value in convert, so a longer list could not succeed anyway.
  if (!(length >= 0) || length > static_cast<double>(kMaxConvertedValues - values_))
    throw ConversionError("is too large");
  foundation::Value result = foundation::Value::object();
  const auto count = static_cast<unsigned>(length);
  for (unsigned i = 0; i < count; ++i) {
    JSValueRef name = JSObjectGetPropertyAtIndex(ctx_, keyList, i, nullptr);
    if (!JSValueIsString(ctx_, name)) throw ConversionError("could not be read: a key is not a string");
    StringHolder key(JSValueToStringCopy(ctx_, name, nullptr));
    std::string keyText = utf8(key.get());
    // Looks up by the original JS string: a key with a lone surrogate has U+FFFD in keyText, which
    // would name another property.
    JSValueRef element = JSObjectGetProperty(ctx_, object, key.get(), &exception);
    if (exception) fail(exception, "reading \"" + excerpt(keyText) + "\"");
    bool omit = false;
    foundation::Value converted = convert(element, depth + 1, &omit);
    // Keys that differ only in lone surrogates become the same text, and the last one kept wins.
    if (!omit) result[std::move(keyText)] = std::move(converted);
  }
  return result;
}

std::string toUTF8(JSStringRef string) {
  return foundation::utf8FromUTF16(std::u16string_view(
      reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string)));
}

std::string toUTF8(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return {};
  StringHolder holder(string);
  return toUTF8(string);
}

namespace {

// ASCII without NUL, eight bytes at a time.
bool isPlainASCII(std::string_view text) {
  constexpr std::uint64_t high = 0x8080808080808080ull, ones = 0x0101010101010101ull;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // The first test finds bytes from 0x80 up, the second a zero byte: 0x00 minus 1 borrows and
    // gives 0xFF, whose top bit is set, as it is in ~0x00. For 0x41 the result 0x40 has no top
    // bit. NUL must be refused because the callers pass plain text on as a C string, which would
    // end there.
    if ((word & high) || ((word - ones) & ~word & high)) return false;
  }
  for (; at < text.size(); ++at)
    if (text[at] == 0 || static_cast<unsigned char>(text[at]) >= 0x80) return false;
  return true;
}

JSStringRef fromUTF16(std::string_view utf8) {
  const std::u16string units = foundation::utf16FromUTF8(utf8);
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  // The length is passed along, so a NUL inside the text survives.
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

}  // namespace

JSStringRef makeJSString(std::string_view utf8) {
  // ASCII (most names, most bundles) goes over as it is: the engine keeps it in 8 bits, which it
  // parses and compares faster than the UTF-16 made for other text.
  if (isPlainASCII(utf8)) return JSStringCreateWithUTF8CString(std::string(utf8).c_str());
  return fromUTF16(utf8);
}

JSStringRef makeSourceJSString(const std::string& utf8) {
  // Plain ASCII holds no NUL, so the C string is the whole text.
  if (isPlainASCII(utf8)) return JSStringCreateWithUTF8CString(utf8.c_str());
  return fromUTF16(utf8);
}

JSValueRef toJS(JSContextRef ctx, const foundation::Value& value) {
  using Type = foundation::Value::value_t;
  switch (value.type()) {
    case Type::null: return JSValueMakeNull(ctx);
    case Type::boolean: return JSValueMakeBoolean(ctx, value.get<bool>());
    // Integers beyond 2^53 may be rounded: 9007199254740993 arrives as 9007199254740992.
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float: return JSValueMakeNumber(ctx, value.get<double>());
    case Type::string: {
      StringHolder string(makeJSString(value.get_ref<const std::string&>()));
      return JSValueMakeString(ctx, string.get());
    }
    case Type::array: {
      // Each element is stored as soon as it exists: values kept only in native heap memory
      // are invisible to the collector.
      JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      unsigned index = 0;
      for (const auto& element : value) JSObjectSetPropertyAtIndex(ctx, array, index++, toJS(ctx, element), nullptr);
      return array;
    }
    case Type::object: {
      JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [key, element] : value.items()) {
        StringHolder name(makeJSString(key));
        JSObjectSetProperty(ctx, object, name.get(), toJS(ctx, element), kJSPropertyAttributeNone, nullptr);
      }
      return object;
    }
    case Type::binary:
    case Type::discarded: break;
  }
  return JSValueMakeUndefined(ctx);
}

foundation::Value toValue(JSContextRef ctx, const Intrinsics& intrinsics, JSValueRef value) {
  // A new converter means a full budget for this one value; an exception it kept is let go on
  // return.
  ArgumentConverter converter(ctx, intrinsics);
  return converter.value(value);
}

}  // namespace scripthost
