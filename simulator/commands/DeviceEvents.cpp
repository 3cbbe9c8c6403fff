/*
 * Turns a stored event row into a JSON object, and such an object into one logfmt line. The line
 * is built from the object's members in their order, so damage found in the first step shows up
 * there as ordinary pairs. A row that fails a check still yields an object, with its id and time
 * but none of its payload's fields.
 */
#include "simulator/commands/DeviceEvents.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"
#include "platform/foundation/UnicodeText.h"

namespace devicetool {

using nlohmann::ordered_json;

ordered_json eventJSON(const device::Event& event, const std::string& store) {
  const bool kindReadable = foundation::isValidUTF8(event.kind);
  ordered_json item{
      {"id", event.id},
      {"time", device::eventTime(device::fromMillis(event.time))},
      {"kind", kindReadable ? event.kind : foundation::utf8FromUTF16(foundation::utf16FromUTF8(event.kind))}};
  // Stored text, read with care: the parser checks UTF-8 and the result must be an object.
  foundation::JSONReadProblem problem{};
  auto payload = foundation::readJSON<ordered_json>(event.payload, &problem);
  std::string error;
  // The first cause that applies is the one reported, so excessive depth is tested before the
  // general "not JSON" case.
  if (!kindReadable)
    error = "its kind is not valid UTF-8";
  else if (problem == foundation::JSONReadProblem::tooDeep)
    error = "its payload nests deeper than " + std::to_string(foundation::maximumJSONDepth) + " levels";
  else if (payload.is_discarded())
    error = "its payload is not JSON";
  else if (!payload.is_object())
    error = "its payload is not a JSON object";
  if (!error.empty()) {
    item["damaged"] = true;
    item["error"] = "device state " + store + ": event " + std::to_string(event.id) + ": " + error;
    return item;
  }
  // A payload field called id, time or kind is dropped, so it cannot replace the row's own.
  for (auto& [key, value] : payload.items())
    if (!item.contains(key)) item[key] = std::move(value);
  return item;
}

namespace {

// A logfmt value: bare when it can be, else in double quotes with `"`, `\` and control characters
// escaped, so that a line splits into its pairs at the spaces between them.
std::string logfmtValue(const std::string& text) {
  const bool bare = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    // Unsigned, because a signed char would make the bytes of non-ASCII UTF-8 negative and so
    // count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F || c == '=' || c == '"' || c == '\\';
  });
  if (bare) return text;
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += hex[byte >> 4];
      quoted += hex[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

}  // namespace

std::string eventText(const ordered_json& event) {
  std::string line;
  for (const auto& [key, value] : event.items()) {
    if (!line.empty()) line += ' ';
    // Strings go in without JSON quotes, so the text "42" and the number 42 look alike. An object
    // such as {"a":1} becomes "{\"a\":1}". The replace handler keeps dump from throwing on
    // ill-formed UTF-8.
    line += logfmtValue(key) + '=' +
            logfmtValue(value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return line;
}

}  // namespace devicetool
