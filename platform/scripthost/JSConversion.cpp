#include "platform/scripthost/JSConversion.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/UnicodeText.h"

namespace scripthost {
namespace {

// Deeper than any real payload, shallow enough for the native stack.
constexpr int kMaxDepth = 128;
// A payload this large is a mistake (or a shared sub-object repeated exponentially).
constexpr std::size_t kMaxNodes = std::size_t{1} << 20;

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

class Converter {
 public:
  explicit Converter(JSContextRef ctx) : ctx_(ctx) {}

  // `omit` tells the caller that an object key holding this value is left out.
  foundation::Value convert(JSValueRef value, int depth, bool* omit) {
    if (++nodes_ > kMaxNodes) throw ConversionError("is too large");
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined:
        if (omit) *omit = true;
        return nullptr;
      case kJSTypeNull: return nullptr;
      case kJSTypeBoolean: return JSValueToBoolean(ctx_, value);
      case kJSTypeNumber: return JSValueToNumber(ctx_, value, nullptr);
      case kJSTypeString: {
        StringHolder string(JSValueToStringCopy(ctx_, value, nullptr));
        return toUTF8(string.get());
      }
      case kJSTypeSymbol:
        if (omit) *omit = true;
        return nullptr;
      case kJSTypeBigInt: throw ConversionError("contains a BigInt, which has no native form");
      case kJSTypeObject: break;
    }
    JSObjectRef object = JSValueToObject(ctx_, value, nullptr);
    if (JSObjectIsFunction(ctx_, object)) {
      if (omit) *omit = true;
      return nullptr;
    }
    if (depth >= kMaxDepth)
      throw ConversionError("is nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    for (JSObjectRef open : path_)
      if (open == object) throw ConversionError("contains a cycle");
    path_.push_back(object);
    foundation::Value result = JSValueIsArray(ctx_, object) ? array(object, depth) : dictionary(object, depth);
    path_.pop_back();
    return result;
  }

 private:
  void check(JSValueRef exception) {
    if (exception) throw ScriptException(exception, toUTF8(ctx_, exception));
  }

  foundation::Value array(JSObjectRef object, int depth) {
    JSValueRef exception = nullptr;
    const double length = JSValueToNumber(ctx_, property(ctx_, object, "length", &exception), &exception);
    check(exception);
    if (!(length >= 0) || length > static_cast<double>(kMaxNodes - nodes_)) throw ConversionError("is too large");
    foundation::Value result = foundation::Value::array();
    const auto count = static_cast<unsigned>(length);
    for (unsigned i = 0; i < count; ++i) {
      JSValueRef element = JSObjectGetPropertyAtIndex(ctx_, object, i, &exception);
      check(exception);
      result.push_back(convert(element, depth + 1, nullptr));
    }
    return result;
  }

  foundation::Value dictionary(JSObjectRef object, int depth) {
    JSValueRef exception = nullptr;
    JSValueRef argument = object;
    JSValueRef keys = JSObjectCallAsFunction(ctx_, objectKeys(), nullptr, 1, &argument, &exception);
    check(exception);
    JSObjectRef keyList = JSValueToObject(ctx_, keys, nullptr);
    const auto count =
        static_cast<unsigned>(JSValueToNumber(ctx_, property(ctx_, keyList, "length", nullptr), nullptr));
    foundation::Value result = foundation::Value::object();
    for (unsigned i = 0; i < count; ++i) {
      StringHolder key(JSValueToStringCopy(ctx_, JSObjectGetPropertyAtIndex(ctx_, keyList, i, nullptr), nullptr));
      JSValueRef element = JSObjectGetProperty(ctx_, object, key.get(), &exception);
      check(exception);
      bool omit = false;
      foundation::Value converted = convert(element, depth + 1, &omit);
      if (!omit) result[toUTF8(key.get())] = std::move(converted);
    }
    return result;
  }

  // Object.keys: own enumerable string keys, in the script's order.
  JSObjectRef objectKeys() {
    if (!objectKeys_) {
      JSObjectRef objectConstructor =
          JSValueToObject(ctx_, property(ctx_, JSContextGetGlobalObject(ctx_), "Object", nullptr), nullptr);
      objectKeys_ = JSValueToObject(ctx_, property(ctx_, objectConstructor, "keys", nullptr), nullptr);
    }
    return objectKeys_;
  }

  JSContextRef ctx_;
  std::vector<JSObjectRef> path_;
  std::size_t nodes_ = 0;
  JSObjectRef objectKeys_ = nullptr;
};

}  // namespace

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

JSStringRef makeJSString(std::string_view utf8) {
  const std::u16string units = foundation::utf16FromUTF8(utf8);
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

JSValueRef toJS(JSContextRef ctx, const foundation::Value& value) {
  using Type = foundation::Value::value_t;
  switch (value.type()) {
    case Type::null: return JSValueMakeNull(ctx);
    case Type::boolean: return JSValueMakeBoolean(ctx, value.get<bool>());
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

foundation::Value toValue(JSContextRef ctx, JSValueRef value) {
  Converter converter(ctx);
  return converter.convert(value, 0, nullptr);
}

}  // namespace scripthost
