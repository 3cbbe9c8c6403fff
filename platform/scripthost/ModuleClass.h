#pragma once
// The description of a native module class: what the script host needs to publish it. Each
// module describes itself in its own file; the app's start-up hands the descriptions to the host
// (see DependencyProvider), which makes one instance of each class:
//
//   scripthost::ModuleClass WorkoutWidgetModule::moduleClass() {
//     return scripthost::describeModule<WorkoutWidgetModule>({
//         .className = "WorkoutWidgetModule",
//         .methods = {scripthost::method("startActivity", &WorkoutWidgetModule::startActivity), ...},
//     });
//   }
//
// Each method's script-facing argument kinds are deduced from its parameter types:
//   std::optional<std::string>        text    (a JS string)
//   std::optional<double>             number  (a JS number)
//   std::optional<bool>               Boolean (a JS boolean)
//   std::optional<scripthost::Array>  array   (a JS array, deep-copied, elements of any type)
//   std::optional<scripthost::Object> object  (a plain JS object, deep-copied)
// null and undefined arrive as std::nullopt for every kind. A trailing scripthost::Promise makes
// it a promise method: the script gets a Promise, the method settles it. Anything the method
// returns is discarded; the script gets undefined (or the Promise) at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The whole library, not json_fwd.hpp: Array and Object hold a Value, and the argument readers
// and method templates below (instantiated in each module's file) take values apart.
#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "platform/scripthost/EventEmitter.h"
#include "platform/scripthost/NativeModule.h"
#include "platform/scripthost/Promise.h"

namespace scripthost {

// A JS array argument: `value` is always a JSON array.
struct Array {
  foundation::Value value = foundation::Value::array();
};
// A plain JS object argument: `value` is always a JSON object.
struct Object {
  foundation::Value value = foundation::Value::object();
};

enum class ArgumentKind { text, number, boolean, array, object };
// "a string", "a number", "a boolean", "an array", "an object".
std::string_view describe(ArgumentKind kind);

struct ExportedMethod {
  // `promise` is set for promise methods only.
  using Invoker = std::function<void(NativeModule&, std::vector<foundation::Value>&,
                                     std::shared_ptr<detail::PromiseState> promise)>;

  std::string name;
  std::vector<ArgumentKind> arguments;  // the script's arguments, without the promise
  bool isPromise = false;
  // Runs the method on the module queue. The values are already checked against `arguments`:
  // null for absent, else a string, number, Boolean, array or object as declared.
  Invoker invoke;
};

// Where the host runs a module's methods. Most modules get a serial queue of their own; one whose
// methods only read what is fixed for the host's life may run them on the JS thread instead, at
// the call itself, and so spare the script two thread hops per awaited call.
enum class MethodQueue { ownSerialQueue, javaScriptThread };

struct ModuleClass {
  std::string className;
  std::string scriptName;  // empty: published under className
  bool requiresMainQueueSetup = false;
  MethodQueue methodQueue = MethodQueue::ownSerialQueue;
  bool isEventEmitter = false;
  std::function<std::shared_ptr<NativeModule>()> factory;
  std::vector<ExportedMethod> methods;

  const std::string& publishedName() const { return scriptName.empty() ? className : scriptName; }
};

namespace detail {

template <class T>
struct ArgumentTraits {
  static constexpr bool supported = false;
};
template <>
struct ArgumentTraits<std::optional<std::string>> {
  static constexpr bool supported = true;
  static constexpr ArgumentKind kind = ArgumentKind::text;
  static std::optional<std::string> take(foundation::Value& v) {
    if (v.is_null()) return std::nullopt;
    return std::move(v.get_ref<std::string&>());
  }
};
template <>
struct ArgumentTraits<std::optional<double>> {
  static constexpr bool supported = true;
  static constexpr ArgumentKind kind = ArgumentKind::number;
  static std::optional<double> take(foundation::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<double>();
  }
};
template <>
struct ArgumentTraits<std::optional<bool>> {
  static constexpr bool supported = true;
  static constexpr ArgumentKind kind = ArgumentKind::boolean;
  static std::optional<bool> take(foundation::Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<bool>();
  }
};
template <>
struct ArgumentTraits<std::optional<Array>> {
  static constexpr bool supported = true;
  static constexpr ArgumentKind kind = ArgumentKind::array;
  static std::optional<Array> take(foundation::Value& v) {
    if (v.is_null()) return std::nullopt;
    return Array{std::move(v)};
  }
};
template <>
struct ArgumentTraits<std::optional<Object>> {
  static constexpr bool supported = true;
  static constexpr ArgumentKind kind = ArgumentKind::object;
  static std::optional<Object> take(foundation::Value& v) {
    if (v.is_null()) return std::nullopt;
    return Object{std::move(v)};
  }
};

template <class... Params>
struct Signature {
  using Decayed = std::tuple<std::remove_cvref_t<Params>...>;
  static constexpr std::size_t count = sizeof...(Params);
  static constexpr bool isPromise =
      count > 0 &&
      std::is_same_v<
          std::tuple_element_t<(count > 0 ? count - 1 : 0), std::tuple<std::remove_cvref_t<Params>..., void>>, Promise>;
  static constexpr std::size_t scriptCount = isPromise ? count - 1 : count;
};

template <class C, class Fn, class... Params>
ExportedMethod makeMethod(std::string name, Fn fn) {
  static_assert(std::is_base_of_v<NativeModule, C>, "exported methods must belong to a NativeModule");
  using Sig = Signature<Params...>;
  using Decayed = typename Sig::Decayed;
  constexpr std::size_t scriptCount = Sig::scriptCount;

  ExportedMethod entry;
  entry.name = std::move(name);
  entry.isPromise = Sig::isPromise;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_assert((ArgumentTraits<std::tuple_element_t<I, Decayed>>::supported && ...),
                  "argument types: std::optional<std::string|double|bool|scripthost::Array|"
                  "scripthost::Object>, and a trailing scripthost::Promise");
    entry.arguments = {ArgumentTraits<std::tuple_element_t<I, Decayed>>::kind...};
  }
  (std::make_index_sequence<scriptCount>{});

  entry.invoke = [fn](NativeModule& module, std::vector<foundation::Value>& values,
                      std::shared_ptr<detail::PromiseState> promise) {
    auto& self = static_cast<C&>(module);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (Sig::isPromise)
        (self.*fn)(ArgumentTraits<std::tuple_element_t<I, Decayed>>::take(values[I])..., Promise(std::move(promise)));
      else
        (self.*fn)(ArgumentTraits<std::tuple_element_t<I, Decayed>>::take(values[I])...);
    }
    (std::make_index_sequence<scriptCount>{});
  };
  return entry;
}

}  // namespace detail

// One entry of a method table; the argument kinds come from the member function's parameters.
template <class C, class R, class... Params>
ExportedMethod method(std::string name, R (C::*fn)(Params...)) {
  return detail::makeMethod<C, decltype(fn), Params...>(std::move(name), fn);
}
template <class C, class R, class... Params>
ExportedMethod method(std::string name, R (C::*fn)(Params...) const) {
  return detail::makeMethod<C, decltype(fn), Params...>(std::move(name), fn);
}

// What describeModule takes, each field by name; the fields left out keep the defaults below.
template <class T>
struct ModuleDescription {
  // The C++ class's name; the host's warnings name the module by it.
  std::string className;
  // The name the script finds the module under; empty: className.
  std::string scriptName;
  // Made on the main queue before the script loads (see ScriptHost::start), not on its caller.
  bool requiresMainQueueSetup = false;
  // Where the host runs the module's methods.
  MethodQueue methodQueue = MethodQueue::ownSerialQueue;
  // The exported methods, in the order the script lists them.
  std::vector<ExportedMethod> methods;
  // Makes the one instance per host; T's no-argument constructor by default.
  std::function<std::shared_ptr<T>()> factory = [] { return std::make_shared<T>(); };
};

// Describes T. Emitters (T derived from EventEmitter) get addListener and removeListeners appended
// to their table.
template <class T>
ModuleClass describeModule(ModuleDescription<T> description) {
  static_assert(std::is_base_of_v<NativeModule, T>, "a native module derives from scripthost::NativeModule");
  ModuleClass moduleClass{
      .className = std::move(description.className),
      .scriptName = std::move(description.scriptName),
      .requiresMainQueueSetup = description.requiresMainQueueSetup,
      .methodQueue = description.methodQueue,
      .isEventEmitter = std::is_base_of_v<EventEmitter, T>,
      .factory = [make = std::move(description.factory)] { return std::static_pointer_cast<NativeModule>(make()); },
      .methods = std::move(description.methods),
  };
  if constexpr (std::is_base_of_v<EventEmitter, T>) {
    moduleClass.methods.push_back(method("addListener", &EventEmitter::addListener));
    moduleClass.methods.push_back(method("removeListeners", &EventEmitter::removeListeners));
  }
  return moduleClass;
}

}  // namespace scripthost
