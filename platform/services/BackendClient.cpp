/*
 * Keeps the server's base URL in one process-wide optional, which is empty until configure finds a
 * usable URL. The mutex guards each access to it, and baseURL hands out a copy that stays valid
 * when the configuration changes.
 */
#include "platform/services/BackendClient.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/os/Logger.h"
#include "platform/services/BundleConfiguration.h"

namespace services {
namespace {

constexpr os::Logger backendLog("backend");

std::mutex mutex;
std::optional<std::string> configuredURL;

bool isWebURL(const std::string& url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (url.size() > scheme.size() && url.starts_with(scheme)) return true;
  return false;
}

std::optional<std::string> readBaseURL() {
  const auto json = detail::configurationJSON(*foundation::Bundle::main(), "Backend", "backend");
  if (!json) return std::nullopt;
  auto found = json->find("baseURL");
  if (found == json->end() || !found->is_string() || !isWebURL(found->get<std::string>())) {
    backendLog.warning("Backend.json needs \"baseURL\", an http or https URL; the backend client is not configured");
    return std::nullopt;
  }
  return found->get<std::string>();
}

}  // namespace

void BackendClient::configure() {
  // Reading and logging happen before the lock is taken. A failed read gives an empty result,
  // which then replaces any URL configured earlier.
  auto url = readBaseURL();
  std::lock_guard lock(mutex);
  configuredURL = std::move(url);
}

bool BackendClient::isConfigured() {
  std::lock_guard lock(mutex);
  return configuredURL.has_value();
}

std::optional<std::string> BackendClient::baseURL() {
  std::lock_guard lock(mutex);
  return configuredURL;
}

}  // namespace services
