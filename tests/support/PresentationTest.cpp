/*
 * Writes an element's modifiers as short texts, so that a test compares a list of strings instead
 * of nested JSON.
 */
#include "tests/support/PresentationTest.h"

namespace presentationtest {
namespace {

std::string text(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "nil";
  // Nested values lose their keys: {"a": 1, "b": [2, 3]} becomes "1 2 3".
  if (value.is_structured()) {
    std::string joined;
    for (const auto& [key, item] : value.items()) {
      if (key == "frame" || key == "modifiers" || key == "children") continue;
      if (!joined.empty()) joined += ' ';
      joined += text(item);
    }
    return joined;
  }
  return value.dump();
}

}  // namespace

std::vector<std::string> modifiers(const Value& element) {
  std::vector<std::string> out;
  // An element without a modifiers entry gives an empty list.
  for (const auto& modifier : element.value("modifiers", Value::array())) {
    std::string entries;
    for (const auto& [key, value] : modifier.items()) {
      if (key == "modifier" || key == "frame") continue;
      if (!entries.empty()) entries += ", ";
      entries += key + "=" + text(value);
    }
    out.push_back(modifier["modifier"].get<std::string>() + "(" + entries + ")");
  }
  return out;
}

}  // namespace presentationtest
