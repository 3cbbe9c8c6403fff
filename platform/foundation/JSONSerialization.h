#pragma once
// JSON text as the phone's writer makes it: compact, integral numbers without a fraction, others
// in their shortest round-trip form, "/" escaped.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

class JSONSerializationError : public std::runtime_error {
 public:
  explicit JSONSerializationError(const std::string& description)
      : std::runtime_error(description), error_{"NSCocoaErrorDomain", 3851, description} {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

class JSONSerialization {
 public:
  // The top level must be an array or a dictionary; throws JSONSerializationError for anything
  // with no JSON form (a non-finite number, data, text that is not UTF-8).
  static std::string data(const Value& object);
  static bool isValidJSONObject(const Value& object);
  // Parses JSON text; none when it is not JSON.
  static std::optional<Value> jsonObject(std::string_view text);
};

}  // namespace foundation
