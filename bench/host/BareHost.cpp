// The floor: the same JavaScriptCore and nothing else. Runs one script file with a console whose
// methods write their first argument to standard error, and the few globals the benchmark scripts
// touch: `NativeModules.Linking.getInitialURL()` returns a promise resolved with null at once, on
// this thread (an awaited call with no thread hop); `AppRegistry.registerComponent` and
// `NativeModules.SplashScreen.hide` do nothing. Promise jobs run before the script's evaluation
// returns, then it exits.
//
//   bare_jsc_host SCRIPT

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

JSValueRef log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (argc > 0) {
    JSStringRef text = JSValueToStringCopy(ctx, argv[0], nullptr);
    std::string utf8(JSStringGetMaximumUTF8CStringSize(text), '\0');
    utf8.resize(JSStringGetUTF8CString(text, utf8.data(), utf8.size()) - 1);
    JSStringRelease(text);
    utf8 += '\n';
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef nothing(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeUndefined(ctx);
}

JSValueRef resolvedWithNull(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                            JSValueRef* exception) {
  JSObjectRef resolve = nullptr, reject = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
  JSValueRef null = JSValueMakeNull(ctx);
  JSObjectCallAsFunction(ctx, resolve, nullptr, 1, &null, exception);
  return promise;
}

void define(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, object, key, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(key);
}

JSObjectRef function(JSContextRef ctx, const char* name, JSObjectCallAsFunctionCallback callback) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSObjectRef made = JSObjectMakeFunctionWithCallback(ctx, key, callback);
  JSStringRelease(key);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_jsc_host SCRIPT\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream source;
  source << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "bare_jsc_host: cannot read %s\n", argv[1]);
    return 1;
  }
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  for (const char* level : {"log", "error"}) define(ctx, console, level, function(ctx, level, log));
  define(ctx, global, "console", console);
  JSObjectRef modules = JSObjectMake(ctx, nullptr, nullptr);
  JSObjectRef linking = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, linking, "getInitialURL", function(ctx, "getInitialURL", resolvedWithNull));
  define(ctx, modules, "Linking", linking);
  JSObjectRef splash = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, splash, "hide", function(ctx, "hide", nothing));
  define(ctx, modules, "SplashScreen", splash);
  define(ctx, global, "NativeModules", modules);
  JSObjectRef registry = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, registry, "registerComponent", function(ctx, "registerComponent", nothing));
  define(ctx, global, "AppRegistry", registry);

  JSStringRef script = JSStringCreateWithUTF8CString(source.str().c_str());
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  JSGlobalContextRelease(ctx);
  return exception ? 1 : 0;
}
