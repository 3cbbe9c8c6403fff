#pragma once
// The configuration file of a service client in the app bundle. Private to platform/services.

#include <optional>
#include <string_view>

#include "platform/foundation/Bundle.h"

namespace services::detail {

// The JSON object of `name`.json for the client tagged `tag` ("backend"). A missing file, or one
// that is no JSON object, is told in one warning that quotes nothing of the file; then nothing.
std::optional<foundation::Value> configurationJSON(const foundation::Bundle& bundle, std::string_view name,
                                                   std::string_view tag);

}  // namespace services::detail
