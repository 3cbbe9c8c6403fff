#include "platform/activitykit/ActivityAuthorizationError.h"

#include <array>
#include <utility>

namespace activitykit {
namespace {

using Code = ActivityAuthorizationError::Code;
constexpr std::array<std::pair<Code, const char*>, 7> names = {{
    {Code::attributesTooLarge, "attributesTooLarge"},
    {Code::denied, "denied"},
    {Code::globalMaximumExceeded, "globalMaximumExceeded"},
    {Code::targetMaximumExceeded, "targetMaximumExceeded"},
    {Code::persistenceFailure, "persistenceFailure"},
    {Code::unsupported, "unsupported"},
    {Code::visibility, "visibility"},
}};

}  // namespace

ActivityAuthorizationError::ActivityAuthorizationError(Code code)
    : std::runtime_error(std::string("ActivityAuthorizationError.") + name(code)), code_(code) {}

const char* ActivityAuthorizationError::name(Code code) {
  for (const auto& [known, text] : names)
    if (known == code) return text;
  return "unknown";
}

Code ActivityAuthorizationError::fromName(const std::string& name) {
  for (const auto& [code, text] : names)
    if (name == text) return code;
  return Code::visibility;
}

}  // namespace activitykit
