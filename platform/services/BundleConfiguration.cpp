/*
 * Fetches a service client's JSON object from the bundle and logs the reason when there is none,
 * so a caller has only an empty result to handle.
 */
#include "platform/services/BundleConfiguration.h"

#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/Logger.h"

namespace services::detail {

std::optional<foundation::Value> configurationJSON(const foundation::Bundle& bundle, std::string_view name,
                                                   std::string_view tag) {
  // Tells a missing file from one that holds no object; the result is empty in both cases.
  bool found = false;
  auto object = bundle.jsonResource(name, &found);
  const std::string file = std::string(name) + ".json",
                    unconfigured = "; the " + std::string(tag) + " client is not configured";
  const os::Logger logger(tag);
  if (!found)
    logger.warning("No " + file + " in the app bundle" + unconfigured);
  else if (!object)
    logger.warning(file + " is not a JSON object" + unconfigured);
  return object;
}

}  // namespace services::detail
