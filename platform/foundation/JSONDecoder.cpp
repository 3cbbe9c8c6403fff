/*
 * Parses JSON text once, when a session is constructed, and then answers typed lookups by key from
 * the parsed document. The session owns the document through its Record and hands it out as keyed
 * storage only if the top level is an object. Lookups convert strictly: a missing key, a value of
 * another type and a number that does not fit end in different DecodingErrors.
 */
#include "platform/foundation/JSONDecoder.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include "platform/foundation/JSONReading.h"

namespace foundation {
namespace {

using nlohmann::json;

std::string_view typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "Boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    default: return "non-JSON value";
  }
}

}  // namespace

class JSONDecoder::Session::Record final : public KeyedDecodingStorage {
 public:
  explicit Record(json document) : document_(std::move(document)) {}

  const json& document() const { return document_; }

  // True also for a key whose value is null; decoding such a key then fails with a type mismatch,
  // not with keyNotFound.
  bool contains(std::string_view key) const override { return document_.find(key) != document_.end(); }

  std::string decodeString(std::string_view key) const override {
    const json& value = lookup(key);
    if (!value.is_string()) throw mismatch(key, "string", value);
    return value.get_ref<const std::string&>();
  }

  bool decodeBool(std::string_view key) const override {
    const json& value = lookup(key);
    if (!value.is_boolean()) throw mismatch(key, "Boolean", value);
    return value.get<bool>();
  }

  // Accepts integers too, rounded to the nearest double: 9007199254740993 reads as
  // 9007199254740992.
  double decodeDouble(std::string_view key) const override {
    const json& value = lookup(key);
    if (!value.is_number()) throw mismatch(key, "number", value);
    return value.get<double>();
  }

  std::int64_t decodeInt64(std::string_view key) const override {
    const json& value = lookup(key);
    // The library's is_number_integer is true for unsigned values as well, and its parser stores
    // non-negative integers as unsigned, so this branch takes the negative ones.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(number);
    } else if (value.is_number_float()) {
      // 2^63 is exact in a double; anything below it and whole fits.
      const double number = value.get<double>();
      // A number written as 42.0 or 1e3 is accepted as an integer; 1.5 falls through to the
      // dataCorrupted error below.
      if (std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63)
        return static_cast<std::int64_t>(number);
    } else {
      throw mismatch(key, "integer", value);
    }
    throw DecodingError::dataCorrupted(std::string(key), "number " + value.dump() + " does not fit in Int64");
  }

 private:
  const json& lookup(std::string_view key) const {
    const auto found = document_.find(key);
    if (found == document_.end()) throw DecodingError::keyNotFound(std::string(key));
    return *found;
  }

  static DecodingError mismatch(std::string_view key, std::string_view expected, const json& found) {
    return DecodingError::typeMismatch(std::string(key), expected, typeName(found));
  }

  json document_;
};

JSONDecoder::Session::Session(std::string_view json) {
  bool tooDeep = false;
  try {
    // On excessive depth the callback drops values without throwing, so the flag has to be checked
    // after parsing. Text that is too deep and also malformed further on is reported as invalid
    // JSON, since the parser still reads to the end.
    record_ =
        std::make_unique<Record>(nlohmann::json::parse(json.begin(), json.end(), depthBound<nlohmann::json>(tooDeep)));
  } catch (const nlohmann::json::exception& error) {  // parse_error, or out_of_range for 1e999
    throw DecodingError::dataCorrupted({}, std::string("the data is not valid JSON (") + error.what() + ")");
  }
  if (tooDeep)
    throw DecodingError::dataCorrupted(
        {}, "the data nests deeper than " + std::to_string(maximumJSONDepth) + " levels of arrays and objects");
}

// Defined here because destroying the unique_ptr needs the complete Record, which the header only
// declares.
JSONDecoder::Session::~Session() = default;

const KeyedDecodingStorage& JSONDecoder::Session::keyedStorage() const {
  if (!record_->document().is_object())
    throw DecodingError::typeMismatch({}, "keyed container (object)", typeName(record_->document()));
  return *record_;
}

}  // namespace foundation
