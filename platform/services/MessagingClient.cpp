/*
 * Holds the API key, app identifier and device token for messaging, each optional and guarded by
 * one mutex. MessagingConfiguration::fromBundle takes the first two from the bundle but checks
 * only that they are texts; their form is checked by the setters, which clear the field when the
 * value is malformed. The client counts as configured while both are set, whether or not there is
 * a device token.
 */
#include "platform/services/MessagingClient.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Value.h"
#include "platform/os/Logger.h"
#include "platform/services/BundleConfiguration.h"

namespace services {
namespace {

constexpr os::Logger messagingLog("messaging");

// The vendor marks the keys of its mobile SDK with this prefix; a server key has another one
// and must never ship in an app.
constexpr std::string_view apiKeyPrefix = "mk_live_";
// The prefix's 8 characters plus 40 digits; the warning in setApiKey spells these numbers out and
// has to change with them.
constexpr std::size_t apiKeyLength = 48;
constexpr std::size_t appIdLength = 8;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<MessagingConfiguration> MessagingConfiguration::fromBundle(const foundation::Bundle& bundle) {
  const auto json = detail::configurationJSON(bundle, "Messaging", "messaging");
  if (!json) return std::nullopt;
  auto apiKey = json->find("apiKey");
  auto appId = json->find("appId");
  if (apiKey == json->end() || !apiKey->is_string() || appId == json->end() || !appId->is_string()) {
    messagingLog.warning(
        "Messaging.json needs the texts \"apiKey\" and \"appId\"; the messaging client is not configured");
    return std::nullopt;
  }
  return MessagingConfiguration{apiKey->get<std::string>(), appId->get<std::string>()};
}

MessagingClient& MessagingClient::shared() {
  // Made on first use, once even if several threads ask together, and never deleted, so the
  // reference stays valid while other statics are destroyed at exit.
  static auto* client = new MessagingClient();
  return *client;
}

bool MessagingClient::isWellFormedApiKey(const std::string& apiKey) {
  if (apiKey.size() != apiKeyLength || !apiKey.starts_with(apiKeyPrefix)) return false;
  // Starts after the prefix, whose own letters would fail the digit test.
  for (std::size_t i = apiKeyPrefix.size(); i < apiKey.size(); ++i)
    if (!isHexDigit(apiKey[i])) return false;
  return true;
}

bool MessagingClient::isWellFormedAppId(const std::string& appId) {
  if (appId.size() != appIdLength) return false;
  for (char c : appId)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void MessagingClient::setApiKey(const std::string& apiKey) {
  // Checked before the lock and logged after it, so the mutex is held only for the assignment. A
  // malformed key also drops a good one set earlier, and the warning does not quote it.
  const bool wellFormed = isWellFormedApiKey(apiKey);
  {
    std::lock_guard lock(mutex_);
    if (wellFormed)
      apiKey_ = apiKey;
    else
      apiKey_.reset();
  }
  if (!wellFormed)
    messagingLog.warning("The API key is malformed (48 characters expected: \"" + std::string(apiKeyPrefix) +
                         "\" and 40 hexadecimal digits); the messaging client is not configured");
}

void MessagingClient::setAppId(const std::string& appId) {
  const bool wellFormed = isWellFormedAppId(appId);
  {
    std::lock_guard lock(mutex_);
    if (wellFormed)
      appId_ = appId;
    else
      appId_.reset();
  }
  if (!wellFormed)
    messagingLog.warning(
        "The app identifier is malformed (8 lower-case letters and digits expected); "
        "the messaging client is not configured");
}

void MessagingClient::setDeviceToken(std::vector<std::uint8_t> deviceToken) {
  // The bytes are not checked: even an empty vector counts as a token that is set.
  std::lock_guard lock(mutex_);
  deviceToken_ = std::move(deviceToken);
}

bool MessagingClient::isConfigured() const {
  // One lock covers both fields, so a reset on another thread cannot fall between the two tests.
  std::lock_guard lock(mutex_);
  return apiKey_ && appId_;
}

std::optional<std::string> MessagingClient::appId() const {
  std::lock_guard lock(mutex_);
  return appId_;
}

std::optional<std::vector<std::uint8_t>> MessagingClient::deviceToken() const {
  std::lock_guard lock(mutex_);
  return deviceToken_;
}

void MessagingClient::reset() {
  std::lock_guard lock(mutex_);
  apiKey_.reset();
  appId_.reset();
  deviceToken_.reset();
}

}  // namespace services
