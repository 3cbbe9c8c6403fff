#pragma once
// JSON text that another program may have written (a stored row, a file in a container, a
// request body) is read with a bound on its nesting: printing, copying and comparing a value
// recurse once per level, and a few hundred thousand brackets would overflow the stack.

#include <nlohmann/json.hpp>
#include <string_view>

namespace foundation {

inline constexpr int maximumJSONDepth = 512;

enum class JSONReadProblem { none, notJSON, tooDeep };

// A parser callback that sets `tooDeep` once arrays and objects nest deeper than
// maximumJSONDepth, and from then on keeps nothing.
template <class Json>
auto depthBound(bool& tooDeep) {
  using Event = typename Json::parse_event_t;
  return [&tooDeep](int depth, Event event, Json&) {
    // `depth` counts the containers around this one.
    if ((event == Event::object_start || event == Event::array_start) && depth >= maximumJSONDepth) tooDeep = true;
    return !tooDeep;
  };
}

// A discarded value when the text is not JSON or nests arrays and objects deeper than
// maximumJSONDepth; `problem`, when given, says which.
template <class Json = nlohmann::json>
Json readJSON(std::string_view text, JSONReadProblem* problem = nullptr) {
  bool tooDeep = false;
  Json parsed = Json::parse(text, depthBound<Json>(tooDeep), false);
  if (tooDeep) parsed = Json(Json::value_t::discarded);
  if (problem)
    *problem = tooDeep                 ? JSONReadProblem::tooDeep
               : parsed.is_discarded() ? JSONReadProblem::notJSON
                                       : JSONReadProblem::none;
  return parsed;
}

}  // namespace foundation
