/*
 * Builds the exceptions that keyed coding throws. The static factories word the description and
 * hand it with the key to a constructor, where describe() joins kind, key and description into the
 * what() text. Kind and key are also stored, so a catcher can tell cases apart without parsing the
 * message.
 */
#include "platform/foundation/Coding.h"

#include <utility>

namespace foundation {
namespace {

// A type mismatch at key "age" reads: typeMismatch at key "age": expected string but found number.
// An empty key, the top level, leaves out the "at key" part.
std::string describe(std::string_view kind, const std::string& key, const std::string& text) {
  std::string message(kind);
  if (!key.empty()) message += " at key \"" + key + "\"";
  return message + ": " + text;
}

}  // namespace

EncodingError::EncodingError(Kind kind, std::string key, const std::string& description)
    : std::runtime_error(describe("invalidValue", key, description)), kind_(kind), key_(std::move(key)) {}

EncodingError EncodingError::invalidValue(std::string key, const std::string& description) {
  return {Kind::invalidValue, std::move(key), description};
}

namespace {

std::string_view kindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
  }
  return "decodingError";
}

}  // namespace

// The base class is initialised before the members, so describe() reads key before it is moved
// into key_.
DecodingError::DecodingError(Kind kind, std::string key, const std::string& description)
    : std::runtime_error(describe(kindName(kind), key, description)), kind_(kind), key_(std::move(key)) {}

DecodingError DecodingError::keyNotFound(std::string key) {
  // Worded before the return moves key away.
  const std::string description = "no value for key \"" + key + "\"";
  return {Kind::keyNotFound, std::move(key), description};
}

DecodingError DecodingError::typeMismatch(std::string key, std::string_view expected, std::string_view found) {
  const std::string description = "expected " + std::string(expected) + " but found " + std::string(found);
  return {Kind::typeMismatch, std::move(key), description};
}

DecodingError DecodingError::dataCorrupted(std::string key, const std::string& description) {
  return {Kind::dataCorrupted, std::move(key), description};
}

}  // namespace foundation
