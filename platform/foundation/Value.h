#pragma once
// A dynamic value as the platform passes them between the script and native code: null, Boolean,
// number, string, array and dictionary (string keys, insertion order kept).

#include <nlohmann/json.hpp>

namespace foundation {

using Value = nlohmann::ordered_json;

}  // namespace foundation
