// The floor for start-up: the same JavaScriptCore and nothing else. Runs one script file with a
// console whose methods write their first argument to standard error, then exits.
//
//   bare_jsc_host SCRIPT

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the whole script before creating a context, gives the global object a console whose log
// and error both land in this callback, and evaluates the source once. The exit status is 2 for a
// wrong command line, 1 for an unreadable file or an uncaught exception, and 0 otherwise.
JSValueRef log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (argc > 0) {
    JSStringRef text = JSValueToStringCopy(ctx, argv[0], nullptr);
    std::string utf8(JSStringGetMaximumUTF8CStringSize(text), '\0');
    // The count returned includes the terminating NUL, hence the minus one: "hi" gives 3 and
    // leaves 2 bytes.
    utf8.resize(JSStringGetUTF8CString(text, utf8.data(), utf8.size()) - 1);
    JSStringRelease(text);
    utf8 += '\n';
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
  return JSValueMakeUndefined(ctx);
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
  // Catches a failed open. An empty file sets the fail bit on source instead, so it still runs, as
  // an empty script.
  if (!file) {
    std::fprintf(stderr, "bare_jsc_host: cannot read %s\n", argv[1]);
    return 1;
  }
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  for (const char* level : {"log", "error"}) {
    JSStringRef name = JSStringCreateWithUTF8CString(level);
    JSObjectSetProperty(ctx, console, name, JSObjectMakeFunctionWithCallback(ctx, name, log), kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(name);
  }
  JSStringRef consoleName = JSStringCreateWithUTF8CString("console");
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), consoleName, console, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(consoleName);

  JSStringRef script = JSStringCreateWithUTF8CString(source.str().c_str());
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  JSGlobalContextRelease(ctx);
  // Only compared with null: the context that owned the value is already released.
  return exception ? 1 : 0;
}
