#pragma once
// App Intents as the system sees them: a type with a title, an authentication policy and a
// perform operation that the system runs in the app's process.

#include <string>

namespace appintents {

// A localizable text: its key in the app's string table and the text shown without an entry.
struct LocalizedStringResource {
  std::string key;
  std::string defaultValue;
};

enum class IntentAuthenticationPolicy {
  requiresAuthentication,
  requiresLocalDeviceAuthentication,
  alwaysAllowed,
};

// What perform returns: no value, no dialog.
struct IntentResult {
  static IntentResult result() { return {}; }
};

// The base of intents that a Live Activity's controls run. A type hides these statics to
// declare its own; otherwise the system's defaults apply.
struct LiveActivityIntent {
  static IntentAuthenticationPolicy authenticationPolicy() {
    return IntentAuthenticationPolicy::requiresAuthentication;
  }
  static bool openAppWhenRun() { return false; }
  static bool isDiscoverable() { return true; }
};

}  // namespace appintents
