/*
 * Keeps the process-wide list of declared intent types and runs one of them by name on a detached
 * task. Access to the list goes through one mutex, and lookups hand out copies, so no lock is held
 * while an intent performs.
 */
#include "platform/appintents/IntentRunner.h"

#include <cctype>
#include <memory>
#include <mutex>

#include "platform/dispatch/Task.h"

namespace appintents {
namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use, so types can be declared from static initialisers in other files. Hold
// registryMutex() while using the reference.
std::vector<IntentType>& registry() {
  static std::vector<IntentType> types;
  return types;
}

std::string actionName(const std::string& identifier) {
  std::string action = identifier;
  constexpr std::string_view suffix = "Intent";
  // The strict comparison keeps an identifier that is just "Intent" from becoming empty; it turns
  // into "intent".
  if (action.size() > suffix.size() && action.ends_with(suffix)) action.resize(action.size() - suffix.size());
  if (!action.empty()) action[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(action[0])));
  return action;
}

}  // namespace

bool IntentRunner::declare(IntentType type) {
  std::lock_guard lock(registryMutex());
  for (const auto& known : registry())
    if (known.identifier == type.identifier) return false;
  registry().push_back(std::move(type));
  return true;
}

std::vector<IntentType> IntentRunner::declared() {
  std::lock_guard lock(registryMutex());
  return registry();
}

std::optional<IntentType> IntentRunner::find(const std::string& name) {
  std::lock_guard lock(registryMutex());
  // Declaration order decides if a name fits one type's identifier and another's action.
  for (const auto& type : registry())
    if (type.identifier == name || actionName(type.identifier) == name) return type;
  return std::nullopt;
}

bool IntentRunner::run(const std::string& name, std::function<void(IntentResult)> completion) {
  auto type = find(name);
  if (!type) return false;
  dispatch::Task::detached([perform = type->perform, completion = std::move(completion)] {
    auto result = perform();
    if (completion) completion(result);
  });
  return true;
}

}  // namespace appintents
