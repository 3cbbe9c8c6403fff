#include "platform/services/BundleConfiguration.h"

#include <string>

#include "platform/os/Logger.h"

namespace services::detail {

std::optional<foundation::Value> configurationJSON(const foundation::Bundle& bundle, std::string_view name,
                                                   std::string_view tag) {
  auto resource = bundle.jsonResource(name);
  const std::string file = std::string(name) + ".json", unconfigured = "; the " + std::string(tag) + " client is not configured";
  const os::Logger logger(tag);
  if (!resource.found)
    logger.warning("No " + file + " in the app bundle" + unconfigured);
  else if (!resource.object)
    logger.warning(file + " is not a JSON object" + unconfigured);
  return std::move(resource.object);
}

}  // namespace services::detail
