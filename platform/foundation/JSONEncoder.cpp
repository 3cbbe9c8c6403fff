/*
 * Collects the fields a value writes into an ordered JSON object and returns it as text. The first
 * request for keyed storage creates the Record, later requests share it, and finish prints it.
 * Values the library could not print faithfully are refused as they are written, so the error
 * names their key.
 */
#include "platform/foundation/JSONEncoder.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace foundation {
namespace {

// U8_NEXT advances `i` past one code point and sets `c` negative for an ill-formed sequence; empty
// text passes.
bool isWellFormedUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

class JSONEncoder::Session::Record final : public KeyedEncodingStorage {
 public:
  void encode(std::string_view key, std::string_view value) override {
    if (!isWellFormedUTF8(value)) throw EncodingError::invalidValue(std::string(key), "text is not valid UTF-8");
    object_[std::string(key)] = value;
  }
  void encode(std::string_view key, bool value) override { object_[std::string(key)] = value; }
  void encode(std::string_view key, double value) override {
    // The library would print NaN and infinity as null, silently losing the number.
    if (!std::isfinite(value)) throw EncodingError::invalidValue(std::string(key), "number is not finite");
    object_[std::string(key)] = value;
  }
  void encode(std::string_view key, std::int64_t value) override { object_[std::string(key)] = value; }

  std::string dump() const { return object_.dump(); }

 private:
  // Starts as an object, not null, so a value that asks for storage but writes no field gives {}.
  // Writing a key again replaces its value in its first position.
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

JSONEncoder::Session::Session() = default;
JSONEncoder::Session::~Session() = default;

KeyedEncodingStorage& JSONEncoder::Session::keyedStorage() {
  if (!record_) record_ = std::make_unique<Record>();
  return *record_;
}

std::string JSONEncoder::Session::finish() const {
  if (!record_) throw EncodingError::invalidValue({}, "top-level value did not encode any values");
  return record_->dump();
}

}  // namespace foundation
