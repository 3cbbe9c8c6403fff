#pragma once

#include <stdexcept>
#include <string>

namespace activitykit {

// Why the system refused to start a Live Activity.
class ActivityAuthorizationError : public std::runtime_error {
 public:
  enum class Code {
    attributesTooLarge,
    denied,
    globalMaximumExceeded,
    targetMaximumExceeded,
    persistenceFailure,
    unsupported,
    visibility,
  };

  explicit ActivityAuthorizationError(Code code);
  Code code() const { return code_; }

  static const char* name(Code code);
  // The code for a name such as "visibility"; `visibility` for names it does not know.
  static Code fromName(const std::string& name);

 private:
  Code code_;
};

}  // namespace activitykit
