#pragma once
// A dynamic value as the platform passes them between the script and native code: null, Boolean,
// number, string, array and dictionary (string keys, insertion order kept).
//
// Only declared here, so that headers can name it cheaply; code that builds, reads or copies
// values includes <nlohmann/json.hpp>.

#include <nlohmann/json_fwd.hpp>

namespace foundation {

using Value = nlohmann::ordered_json;

}  // namespace foundation
