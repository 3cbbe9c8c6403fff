/*
 * Writes a Value as compact JSON text by walking it recursively and appending to one string, and
 * reads text back through the depth-bounded reader. A part with no JSON form throws from wherever
 * it sits in the tree, which abandons the partial text. The validity test is a complete write
 * whose result is dropped, so it agrees with the writer but costs as much.
 */
#include "platform/foundation/JSONSerialization.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONReading.h"
#include "platform/foundation/UnicodeText.h"

namespace foundation {
namespace {

void writeString(std::string& out, const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Unsigned, so the bytes of multi-byte UTF-8 characters, 0x80 and up, are not taken for control
  // characters and are copied as they are.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void writeNumber(std::string& out, double number) {
  if (!std::isfinite(number))
    throw JSONSerializationError("Invalid number value (" + std::string(std::isnan(number) ? "NaN" : "infinite") +
                                 ") in JSON write");
  char buffer[64];
  std::to_chars_result result;
  // The limit lies just below 2^63, about 9.22e18, so the cast to long long cannot overflow. 3.0
  // is written as 3 and -0.0 as 0, while 0.1 and 1e+19 take the floating-point form.
  if (number == std::trunc(number) && std::fabs(number) < 9.2e18)
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(number));
  else
    result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void write(std::string& out, const Value& value, int depth) {
  // The top level is depth 0 and scalars count as well: a number inside 512 nested arrays is still
  // written, inside 513 it throws. The bound keeps the recursion from exhausting the stack.
  if (depth > 512) throw JSONSerializationError("JSON write nested too deeply");
  switch (value.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Value::value_t::number_float: writeNumber(out, value.get<double>()); break;
    case Value::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (!isValidUTF8(text)) throw JSONSerializationError("Invalid string in JSON write");
      writeString(out, text);
      break;
    }
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (!isValidUTF8(key)) throw JSONSerializationError("Invalid key in JSON write");
        writeString(out, key);
        out += ':';
        write(out, item, depth + 1);
      }
      out += '}';
      break;
    }
    // Binary and discarded values end here.
    default: throw JSONSerializationError("Invalid type in JSON write");
  }
}

}  // namespace

std::string JSONSerialization::data(const Value& object) {
  if (!object.is_array() && !object.is_object()) throw JSONSerializationError("Invalid top-level type in JSON write");
  std::string out;
  write(out, object, 0);
  return out;
}

bool JSONSerialization::isValidJSONObject(const Value& object) {
  try {
    data(object);
    return true;
  } catch (const JSONSerializationError&) {
    return false;
  }
}

std::optional<Value> JSONSerialization::jsonObject(std::string_view text) {
  // Any JSON value is accepted at the top level, so "42" parses here although data() would refuse
  // to write it. Text nested too deeply gives none, like text that is not JSON.
  auto parsed = readJSON<Value>(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace foundation
