#pragma once
// The system side of App Intents: the intent types the app declares, and running one when the
// user uses a control bound to it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appintents/AppIntent.h"

namespace appintents {

struct IntentType {
  std::string identifier;  // the persistent identifier: the type's name
  LocalizedStringResource title;
  IntentAuthenticationPolicy authenticationPolicy;
  std::function<IntentResult()> perform;  // a fresh value of the type, performed
};

class IntentRunner {
 public:
  // The description of an intent type, as the app lists the types it declares.
  template <class Intent>
  static IntentType type(std::string identifier) {
    return {std::move(identifier), Intent::title(), Intent::authenticationPolicy(), [] { return Intent().perform(); }};
  }
  // Declares an intent type, from the list the app provides before it starts; refuses (false) an
  // identifier that is taken. Any thread.
  static bool declare(IntentType type);
  template <class Intent>
  static bool declare(std::string identifier) {
    return declare(type<Intent>(std::move(identifier)));
  }

  static std::vector<IntentType> declared();
  // The type named by its identifier ("IncreaseRepsIntent") or by its action, the identifier
  // without "Intent" and with a lower-case first letter ("increaseReps").
  static std::optional<IntentType> find(const std::string& name);

  // Runs the intent's perform on the background pool, away from the caller, as the system does;
  // `completion` (optional) runs there afterwards. False when no such intent is declared.
  static bool run(const std::string& name, std::function<void(IntentResult)> completion = {});
};

}  // namespace appintents
