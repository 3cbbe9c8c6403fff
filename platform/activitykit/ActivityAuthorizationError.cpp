/*
 * Pairs each refusal code with its text in one table, which both directions of the lookup scan:
 * name supplies the exception's message, and fromName turns a text back into a code. A code added
 * to the enum needs a row here, or its message ends in "unknown".
 */
#include "platform/activitykit/ActivityAuthorizationError.h"

#include <array>
#include <utility>

namespace activitykit {
namespace {

using ErrorCode = ActivityAuthorizationError::Code;
constexpr std::array<std::pair<ErrorCode, const char*>, 7> names = {{
    {ErrorCode::attributesTooLarge, "attributesTooLarge"},
    {ErrorCode::denied, "denied"},
    {ErrorCode::globalMaximumExceeded, "globalMaximumExceeded"},
    {ErrorCode::targetMaximumExceeded, "targetMaximumExceeded"},
    {ErrorCode::persistenceFailure, "persistenceFailure"},
    {ErrorCode::unsupported, "unsupported"},
    {ErrorCode::visibility, "visibility"},
}};

}  // namespace

// The message uses the parameter because the base is built before code_ is set; Code::denied gives
// "ActivityAuthorizationError.denied".
ActivityAuthorizationError::ActivityAuthorizationError(Code code)
    : std::runtime_error(std::string("ActivityAuthorizationError.") + name(code)), code_(code) {}

const char* ActivityAuthorizationError::name(Code code) {
  for (const auto& [known, text] : names)
    if (known == code) return text;
  return "unknown";
}

ErrorCode ActivityAuthorizationError::fromName(const std::string& name) {
  for (const auto& [code, text] : names)
    if (name == text) return code;
  return ErrorCode::visibility;
}

}  // namespace activitykit
