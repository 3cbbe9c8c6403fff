#pragma once
// The backend client: the app's server, as the script's packages reach it. It configures itself
// from Backend.json in the main bundle: { "baseURL": "https://..." }.

#include <optional>
#include <string>

namespace services {

class BackendClient {
 public:
  // Reads the configuration again. A missing or malformed file leaves the client unconfigured,
  // with one warning on standard error. Any thread.
  static void configure();

  static bool isConfigured();
  // The server every request goes to, once configured.
  static std::optional<std::string> baseURL();
};

}  // namespace services
