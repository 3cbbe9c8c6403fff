#pragma once
// The messaging client: in-app messages and push for the app's users. It needs the app's API
// key and app identifier, which come with the build in Messaging.json, and the device's
// remote-notification token.
//
// The API key is a secret: nothing here prints or logs it, not even when it is malformed.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class Bundle;
}

namespace services {

// The two settings as the build supplies them, unchecked.
struct MessagingConfiguration {
  std::string apiKey;
  std::string appId;

  // Reads Messaging.json ({ "apiKey": "...", "appId": "..." }) from `bundle`. None, with one
  // warning on standard error, when the file is missing, not a JSON object, or lacks either text.
  static std::optional<MessagingConfiguration> fromBundle(const foundation::Bundle& bundle);
};

class MessagingClient {
 public:
  static MessagingClient& shared();

  // A key of the wrong shape (48 characters: the vendor prefix "mk_live_" and 40 hexadecimal
  // digits) is refused with one warning that does not show it; the client is then unconfigured.
  void setApiKey(const std::string& apiKey);
  // An identifier of the wrong shape (8 lower-case letters and digits) is refused the same way.
  void setAppId(const std::string& appId);
  // Kept as given, whatever its length.
  void setDeviceToken(std::vector<std::uint8_t> deviceToken);

  // Both the API key and the app identifier are set and well formed.
  bool isConfigured() const;
  std::optional<std::string> appId() const;
  std::optional<std::vector<std::uint8_t>> deviceToken() const;

  // Forgets everything, as a fresh install would (tests).
  void reset();

  static bool isWellFormedApiKey(const std::string& apiKey);
  static bool isWellFormedAppId(const std::string& appId);

 private:
  MessagingClient() = default;

  mutable std::mutex mutex_;
  std::optional<std::string> apiKey_;
  std::optional<std::string> appId_;
  std::optional<std::vector<std::uint8_t>> deviceToken_;
};

}  // namespace services
