#include "platform/appintents/IntentRunner.h"

#include <cctype>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "simulator/control/ControlChannel.h"
#include "simulator/device/EventLog.h"
#include "platform/dispatch/Task.h"

namespace appintents {
namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<IntentType>& registry() {
  static std::vector<IntentType> types;
  return types;
}

std::string actionName(const std::string& identifier) {
  std::string action = identifier;
  constexpr std::string_view suffix = "Intent";
  if (action.size() > suffix.size() && action.ends_with(suffix)) action.resize(action.size() - suffix.size());
  if (!action.empty()) action[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(action[0])));
  return action;
}

// `liftwright-device tap ACTION` runs an intent in the running app and answers once it has run.
void routeTaps() {
  using Reply = device::ControlChannel::Reply;
  device::ControlChannel::routeAsync("tap", [](const std::vector<std::string>& arguments, Reply reply) {
    if (arguments.size() != 1) return reply("error: tap takes one action");
    const auto type = IntentRunner::find(arguments[0]);
    if (!type) return reply("error: no Live Activity action named '" + arguments[0] + "'");
    if (!IntentRunner::run(type->identifier, [reply, intent = type->identifier](IntentResult) {
          device::recordEvent("intent.performed", {{"intent", intent}});
          reply("ok");
        }))
      reply("error: no Live Activity action named '" + arguments[0] + "'");
  });
}

}  // namespace

bool IntentRunner::declare(IntentType type) {
  static const bool routed = (routeTaps(), true);
  static_cast<void>(routed);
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
